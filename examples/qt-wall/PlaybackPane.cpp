/*
 * Plays one recording into a native surface through the pane's own SDK session. searchAndPlay()
 * sends a record search; its answer comes back as a session message, and onMessage() plays the
 * first record through play(), which first stops any earlier playback. Position messages move the
 * slider without seeking, and letting the slider go sends a seek. Pause, resume and speed buttons
 * call the SDK with task_ and only log its result. task_ is -1 whenever nothing plays.
 */
#include "PlaybackPane.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <mx_video.h>

#include "NativeSurface.h"

namespace {
const char kPositionApi[] = "/tbox/video/vodplayposition.htm";
const char kRecordSearchApi[] = "/kbox/video/retrieverecord.htm";
const char kSearchTaskId[] = "qt-wall-search";
const char kPlayTaskId[] = "qt-wall-playback";
constexpr int kNormalSpeed = 7;  // the playback control code for normal speed
}  // namespace

PlaybackPane::PlaybackPane(const QString& host, int port, QWidget* parent)
    : QWidget(parent), session_(host, port, QStringLiteral("playback")) {
  surface_ = new NativeSurface(this);
  slider_ = new QSlider(Qt::Horizontal, this);
  // The slider's 0..1000 range is the scale of the position messages' fPosition and of the value
  // handed to mx_vod_setposition.
  slider_->setRange(0, 1000);
  slider_->setTracking(false);  // seek once, when the slider is let go
  auto* pause = new QPushButton(tr("Pause"), this);
  auto* resume = new QPushButton(tr("Resume"), this);
  speed_ = new QSpinBox(this);
  speed_->setRange(0, 12);
  speed_->setValue(kNormalSpeed);
  speed_->setPrefix(tr("speed code "));
  auto* setSpeed = new QPushButton(tr("Set"), this);
  status_ = new QLabel(tr("no recording"), this);

  auto* controls = new QHBoxLayout;
  controls->addWidget(pause);
  controls->addWidget(resume);
  controls->addStretch(1);
  controls->addWidget(speed_);
  controls->addWidget(setSpeed);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(surface_, 1);
  layout->addWidget(slider_);
  layout->addLayout(controls);
  layout->addWidget(status_);

  connect(&session_, &SdkSession::message, this, &PlaybackPane::onMessage);
  connect(pause, &QPushButton::clicked, this, [this] { control("pause", mx_vod_pause(task_)); });
  connect(resume, &QPushButton::clicked, this, [this] { control("resume", mx_vod_resume(task_)); });
  connect(setSpeed, &QPushButton::clicked, this, [this] { control("speed", mx_vod_setspeed(task_, speed_->value())); });
  // With tracking off this fires when the slider is released or on a programmatic setValue;
  // position reports never get here because onMessage blocks the slider's signals. With no task
  // there is nothing to seek.
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    if (slider_->isSliderDown() || task_ == -1) return;
    control("seek", mx_vod_setposition(task_, value));
  });
}

PlaybackPane::~PlaybackPane() { stop(); }

void PlaybackPane::searchAndPlay(const QString& device, int channelIndex) {
  // Kept for the search answer: onMessage plays its first record on this device and channel.
  device_ = device;
  channelIndex_ = channelIndex;
  // The time window from 2000 to 2099 asks for all recordings of the channel; the channel is named
  // by index, with an empty channelId.
  QJsonObject request{{"taskId", kSearchTaskId},           {"hostId", device},
                      {"channelId", ""},                   {"channelIndex", channelIndex},
                      {"fileLocation", 0},                 {"startTime", "2000-01-01 00:00:00"},
                      {"endTime", "2099-12-31 23:59:59"}};
  int task = mx_file_search(session_.handle(), QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
  // Only a positive task counts as an accepted search; 0 and negative results are shown as
  // refusals.
  status_->setText(task > 0 ? tr("searching recordings of %1/%2").arg(device).arg(channelIndex)
                            : tr("record search refused (%1)").arg(task));
}

void PlaybackPane::play(const QString& device, int channelIndex, const QJsonObject& record) {
  // Stopping first keeps a single playback task per pane.
  stop();
  QJsonObject request{{"taskId", kPlayTaskId},
                      {"hostId", device},
                      {"channelId", ""},
                      {"channelIndex", channelIndex},
                      {"hWnd", QString::number(static_cast<qulonglong>(surface_->winId()))},
                      {"data", QJsonArray{record}}};
  task_ = mx_vod_play(session_.handle(), QJsonDocument(request).toJson(QJsonDocument::Compact).constData());
  // -1 and -2 are the refusals; resetting task_ keeps stop() and the slider from using them.
  if (task_ == -1 || task_ == -2) {
    status_->setText(tr("mx_vod_play refused the request (%1)").arg(task_));
    task_ = -1;
    return;
  }
  status_->setText(tr("playing %1").arg(record.value("fileName").toString()));
}

void PlaybackPane::stop() {
  // Calling stop() twice, or with nothing playing, does nothing.
  if (task_ == -1) return;
  mx_vod_stop(task_);
  task_ = -1;
}

void PlaybackPane::control(const char* what, int result) {
  // For example "playback: pause (1)", with the SDK's result in brackets.
  emit logLine(QStringLiteral("playback: %1 (%2)").arg(what).arg(result));
}

void PlaybackPane::onMessage(const QJsonObject& json, const QString& text) {
  QString api = json.value("api").toString();
  if (api == kPositionApi) {
    // Positions come often: the slider shows them, the log does not.
    int position = json.value("fPosition").toInt();
    // While the user holds the slider, the report leaves it alone so it does not jump under the
    // pointer; positionChanged is still emitted.
    if (!slider_->isSliderDown()) {
      QSignalBlocker quiet(slider_);  // a position report is not a seek
      slider_->setValue(position);
    }
    emit positionChanged(position);
    return;
  }
  emit logLine(QStringLiteral("playback: %1").arg(text.trimmed()));
  if (api == kRecordSearchApi) {
    // A search answer lists its records in params.data; play() takes the first.
    QJsonArray records = json.value("params").toObject().value("data").toArray();
    if (records.isEmpty()) {
      status_->setText(tr("no recording found"));
    } else {
      play(device_, channelIndex_, records.at(0).toObject());
    }
  }
}
