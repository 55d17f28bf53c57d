#include "VideoWall.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTime>

#include "PlaybackPane.h"
#include "VideoView.h"

VideoWall::VideoWall(const QString& host, int port, const QStringList& channels, int columns, QWidget* parent)
    : QMainWindow(parent) {
  setWindowTitle(tr("Video wall - %1:%2").arg(host).arg(port));
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setSpacing(2);
  layout->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < channels.size(); ++i) {
    QString device = channels[i].section('/', 0, 0);
    int index = channels[i].section('/', 1, 1).toInt();
    auto* view = new VideoView(host, port, device, index, grid);
    connect(view, &VideoView::logLine, this, &VideoWall::appendLog);
    connect(view, &VideoView::failed, this, [this, view](const QString& why) {
      appendLog(tr("%1 failed: %2").arg(view->title(), why));
    });
    layout->addWidget(view, i / columns, i % columns);
    views_.append(view);
  }

  playback_ = new PlaybackPane(host, port);
  connect(playback_, &PlaybackPane::logLine, this, &VideoWall::appendLog);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(2000);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(playback_);
  right->addWidget(log_);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(grid);
  split->addWidget(right);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
}

void VideoWall::playAll() {
  for (VideoView* view : views_) view->play();
}

void VideoWall::appendLog(const QString& line) {
  log_->appendPlainText(QTime::currentTime().toString("HH:mm:ss.zzz ") + line);
}
