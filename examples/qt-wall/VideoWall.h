// VideoWall: the main window: pages of live views (a tab each, a grid on each page), a
// playback pane and the log of host messages. The views of the pages not shown cost next
// to nothing: their windows are unmapped with the page, and the SDK stops decoding them
// until their page is shown again.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QStringList>

class PlaybackPane;
class QGridLayout;
class QPlainTextEdit;
class QTabWidget;
class VideoView;

class VideoWall : public QMainWindow {
  Q_OBJECT

 public:
  // `channels`: DEVICE/INDEX texts, laid out `columns` wide, in order over `pages` pages
  // (as many on each, the last one takes what is left).
  VideoWall(const QString& host, int port, const QStringList& channels, int columns, int pages = 1,
            QWidget* parent = nullptr);

  // Starts every view, on every page.
  void playAll();
  const QList<VideoView*>& views() const { return views_; }
  QTabWidget* pages() const { return pages_; }
  PlaybackPane* playback() const { return playback_; }
  void appendLog(const QString& line);

 private:
  QList<VideoView*> views_;
  QTabWidget* pages_;
  PlaybackPane* playback_;
  QPlainTextEdit* log_;
};
