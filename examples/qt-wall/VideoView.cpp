/*
 * Shows one live channel, which the SDK draws into the view's own native window, through an SDK
 * session of the view's own so that only this view receives its messages. play() sends a live
 * request naming winId() and keeps the task. The stream message that follows emits started or
 * failed, and stream-state messages show or hide the notice label. stop() ends the task and resets
 * task_ to -1, which every action checks first. A new native window restarts play() through a
 * queued call.
 */
#include "VideoView.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <mx_video.h>

namespace {
const char kStreamApi[] = "/tbox/video/getrealstream.htm";
const char kStreamStateApi[] = "/tbox/video/streamstate.htm";
// Pan-tilt-zoom command codes are the camera's media server's own; these are examples.
struct PtzMove {
  // Text of the move's entry in the context menu.
  const char* name;
  // Handed to ptz() and on to mx_rtv_ptzControl.
  int command;
};
const PtzMove kPtzMoves[] = {{"Up", 1}, {"Down", 2}, {"Left", 3}, {"Right", 4}};
// Passed as the last argument of both mx_rtv_ptzControl calls.
constexpr int kPtzStep = 5;
// The pause between the call with 0 and the call with 1.
constexpr int kPtzMoveMs = 500;
}  // namespace

// The session key, for example "CAM1/1#" followed by this view's address in hex, differs for each
// view, so two views of one channel open separate sessions instead of joining one.
VideoView::VideoView(const QString& host, int port, const QString& device, int channelIndex, QWidget* parent)
    : NativeSurface(parent),
      session_(host, port, QStringLiteral("%1/%2#%3").arg(device).arg(channelIndex).arg(quintptr(this), 0, 16)),
      device_(device),
      channelIndex_(channelIndex),
      notice_(new QLabel(tr("reconnecting"), this)),
      title_(QStringLiteral("%1/%2").arg(device).arg(channelIndex)) {
  // A native window of its own: the SDK's drawing into the view's window is clipped
  // around it, so the label stays over the picture.
  notice_->setAttribute(Qt::WA_NativeWindow);
  notice_->setStyleSheet(QStringLiteral("QLabel { background: #202020; color: white; padding: 4px 8px; }"));
  notice_->adjustSize();
  notice_->move(8, 8);
  // Hidden until a stream-state message reports a stall or a reconnection.
  notice_->hide();
  // Clicks give the view focus, so keyPressEvent receives the keys.
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(title_);
  connect(&session_, &SdkSession::message, this, &VideoView::onMessage);
}

VideoView::~VideoView() { stop(); }

void VideoView::play() {
  stop();
  if (!session_.isOpen()) {
    emit failed(QStringLiteral("no SDK session (see the log \"Init\")"));
    return;
  }
  // winId() creates the native window when it does not exist yet.
  QString request = QStringLiteral(R"({"streamCode":0,"hostid":"%1","channelIndex":%2,"hWnd":%3,"playMode":0})")
                        .arg(device_)
                        .arg(channelIndex_)
                        .arg(static_cast<qulonglong>(winId()));
  // -1 and -2 are refusals; any other value is the live task that later messages refer to.
  task_ = mx_rtv_play(session_.handle(), request.toLocal8Bit().constData());
  if (task_ == -1 || task_ == -2) {
    emit logLine(QStringLiteral("%1: mx_rtv_play refused the request (%2)").arg(title_).arg(task_));
    task_ = -1;
  }
}

void VideoView::stop() {
  if (task_ == -1) return;
  mx_rtv_stop(task_);
  task_ = -1;
  // playing_ becomes true again only after the next stream message with code 1.
  playing_ = false;
  notice_->hide();
}

QString VideoView::snapshot(const QString& folder) {
  QDir().mkpath(folder);
  // The SDK writes into the session's path, so it is set just before each snapshot; with no task,
  // or a result other than 1, no picture is taken.
  if (task_ == -1 || mx_setpath(session_.handle(), QDir(folder).absolutePath().toLocal8Bit().constData()) != 1) {
    return QString();
  }
  // Zeroed, so the path reads empty if nothing is written into it.
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  int result = mx_rtv_snaphost(task_, path);
  emit logLine(QStringLiteral("%1: snapshot %2 (%3)").arg(title_, QString::fromLocal8Bit(path)).arg(result));
  return result == 1 ? QString::fromLocal8Bit(path) : QString();
}

void VideoView::setSound(bool on) {
  if (task_ == -1) return;
  int result = on ? mx_rtv_openaudio(task_) : mx_rtv_closeauddio(task_);
  emit logLine(QStringLiteral("%1: sound %2 (%3)").arg(title_, on ? "on" : "off").arg(result));
}

void VideoView::ptz(int command) {
  if (task_ == -1) return;
  // The command travels to the media server and waits for its answer: off the GUI thread.
  int task = task_;
  QThreadPool::globalInstance()->start([task, command] {
    // Each move blocks a pool thread for kPtzMoveMs, 500 ms, between its two calls.
    mx_rtv_ptzControl(task, command, 0, kPtzStep);
    QThread::msleep(kPtzMoveMs);
    mx_rtv_ptzControl(task, command, 1, kPtzStep);
  });
}

bool VideoView::event(QEvent* e) {
  // Should Qt give the widget a new native window, the live view follows it. (Hiding and
  // re-parenting keep the window.)
  if (e->type() == QEvent::WinIdChange && task_ != -1) {
    emit logLine(QStringLiteral("%1: new window %2, restarting").arg(title_).arg(static_cast<qulonglong>(winId())));
    // Queued so that play(), which stops and restarts, runs after this event is handled; tied to
    // this object, so it is dropped if the view goes first.
    QTimer::singleShot(0, this, &VideoView::play);
  }
  return NativeSurface::event(e);
}

void VideoView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  emit mousePressed(e->button());
  NativeSurface::mousePressEvent(e);
}

void VideoView::keyPressEvent(QKeyEvent* e) {
  emit keyPressed(e->key());
  NativeSurface::keyPressEvent(e);
}

void VideoView::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(tr("Snapshot"), this, [this] { snapshot(QDir::temp().filePath("qt-wall-snapshots")); });
  menu.addAction(tr("Sound on"), this, [this] { setSound(true); });
  menu.addAction(tr("Sound off"), this, [this] { setSound(false); });
  QMenu* ptzMenu = menu.addMenu(tr("Pan-tilt-zoom"));
  // Each entry keeps its own copy of the move.
  for (const PtzMove& move : kPtzMoves) ptzMenu->addAction(tr(move.name), this, [this, move] { ptz(move.command); });
  menu.addSeparator();
  if (task_ == -1) {
    menu.addAction(tr("Play"), this, &VideoView::play);
  } else {
    menu.addAction(tr("Stop"), this, &VideoView::stop);
  }
  // Blocks in a nested event loop until an entry is chosen or the menu closes.
  menu.exec(e->globalPos());
}

void VideoView::onMessage(const QJsonObject& json, const QString& text) {
  emit logLine(QStringLiteral("%1: %2").arg(title_, text.trimmed()));
  const QString api = json.value("api").toString();
  // Every message is logged; only stream and stream-state messages act, and only while a task
  // runs.
  if (task_ == -1 || (api != kStreamApi && api != kStreamStateApi)) return;
  QJsonObject params = json.value("params").toObject();
  // A missing data array gives an empty object, so width and height then read 0.
  QJsonObject data = params.value("data").toArray().at(0).toObject();
  if (api == kStreamStateApi) {
    const QString state = data.value("state").toString();
    // Other states leave the label as it is.
    if (state == "stalled" || state == "reconnecting") notice_->show();
    if (state == "resumed") notice_->hide();
    return;
  }
  // For example code 1 with width 320 and height 240 emits started(QSize(320, 240)).
  if (params.value("code").toInt() == 1) {
    playing_ = true;
    emit started(QSize(data.value("width").toInt(), data.value("height").toInt()));
  } else {
    emit failed(params.value("msg").toString());
  }
}
