// VideoView: one live channel of the wall. The SDK draws the channel into this widget's
// native window; the widget keeps its own input, and its context menu offers snapshot,
// sound, pan-tilt-zoom and stop. Messages of its session arrive on the GUI thread. While
// the stream is stalled or reconnecting a "reconnecting" label lies over the picture.
#pragma once

#include <QSize>
#include <QString>

#include "NativeSurface.h"
#include "SdkSession.h"

class QLabel;

class VideoView : public NativeSurface {
  Q_OBJECT

 public:
  VideoView(const QString& host, int port, const QString& device, int channelIndex, QWidget* parent = nullptr);
  // Stops the live view, then closes the view's session.
  ~VideoView() override;

  // Starts (or restarts) the live view into this widget's window.
  void play();
  void stop();
  // Writes a snapshot into `folder`; returns the picture's path, or an empty text.
  QString snapshot(const QString& folder);
  void setSound(bool on);
  // A short pan-tilt-zoom move; `command` is the camera's own command code.
  void ptz(int command);

  int task() const { return task_; }
  bool isPlaying() const { return playing_; }
  QString title() const { return title_; }

 signals:
  void started(const QSize& pictureSize);
  void failed(const QString& reason);
  void logLine(const QString& line);
  void mousePressed(Qt::MouseButton button);
  void keyPressed(int key);

 protected:
  bool event(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void onMessage(const QJsonObject& json, const QString& text);

  SdkSession session_;
  QString device_;
  int channelIndex_;
  QLabel* notice_;  // child: "reconnecting"
  QString title_;
  int task_ = -1;
  bool playing_ = false;
};
