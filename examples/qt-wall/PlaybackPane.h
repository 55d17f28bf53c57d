// PlaybackPane: plays one recording into a native surface, with a position slider fed by
// the SDK's position messages, pause and resume, a speed control and seeking (drag the
// slider). searchAndPlay() asks the media server for a channel's recordings and plays the
// first one found.
#pragma once

#include <QJsonObject>
#include <QWidget>

#include "SdkSession.h"

class NativeSurface;
class QLabel;
class QSlider;
class QSpinBox;

class PlaybackPane : public QWidget {
  Q_OBJECT

 public:
  PlaybackPane(const QString& host, int port, QWidget* parent = nullptr);
  ~PlaybackPane() override;

  // Record search over all time, then play() of the first recording in the answer.
  void searchAndPlay(const QString& device, int channelIndex);
  // Plays `record` (one element of a record search answer).
  void play(const QString& device, int channelIndex, const QJsonObject& record);
  void stop();

  QSlider* slider() const { return slider_; }
  int task() const { return task_; }

 signals:
  void positionChanged(int thousandths);
  void logLine(const QString& line);

 private:
  void onMessage(const QJsonObject& json, const QString& text);
  void control(const char* what, int result);

  SdkSession session_;
  NativeSurface* surface_;
  QSlider* slider_;
  QSpinBox* speed_;
  QLabel* status_;
  int task_ = -1;
  QString device_;
  int channelIndex_ = 0;
};
