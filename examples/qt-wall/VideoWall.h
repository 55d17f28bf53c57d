// VideoWall: the main window: a grid of live views, a playback pane and the log of host
// messages.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QStringList>

class PlaybackPane;
class QGridLayout;
class QPlainTextEdit;
class VideoView;

class VideoWall : public QMainWindow {
  Q_OBJECT

 public:
  // `channels`: DEVICE/INDEX texts, laid out `columns` wide.
  VideoWall(const QString& host, int port, const QStringList& channels, int columns, QWidget* parent = nullptr);

  // Starts every view.
  void playAll();
  const QList<VideoView*>& views() const { return views_; }
  PlaybackPane* playback() const { return playback_; }
  void appendLog(const QString& line);

 private:
  QList<VideoView*> views_;
  PlaybackPane* playback_;
  QPlainTextEdit* log_;
};
