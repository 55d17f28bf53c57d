/*
 * Builds the main window: live views spread over tabbed pages of grids, with the playback pane
 * above the log in a splitter on the right. The log lines and failures of every view and the
 * pane's log lines go to appendLog(), which stamps each with the time of day. playAll() starts the
 * views of all pages, shown or not.
 */
#include "VideoWall.h"

#include <QGridLayout>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTime>

#include "PlaybackPane.h"
#include "VideoView.h"

VideoWall::VideoWall(const QString& host, int port, const QStringList& channels, int columns, int pages,
                     QWidget* parent)
    : QMainWindow(parent), pages_(new QTabWidget) {
  setWindowTitle(tr("Video wall - %1:%2").arg(host).arg(port));
  // For example 5 channels over 2 pages gives 3 views per page, then 2; a pages value of 0 becomes
  // 1, and 10 pages for 4 channels become 4.
  pages = qBound(1, pages, qMax(1, int(channels.size())));
  const int perPage = (int(channels.size()) + pages - 1) / pages;
  for (int page = 0; page < pages; ++page) {
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < perPage && page * perPage + i < channels.size(); ++i) {
      const QString& channel = channels[page * perPage + i];
      // "CAM1/1" gives device CAM1 and index 1; a text without "/" gives index 0.
      auto* view = new VideoView(host, port, channel.section('/', 0, 0), channel.section('/', 1, 1).toInt(), grid);
      connect(view, &VideoView::logLine, this, &VideoWall::appendLog);
      connect(view, &VideoView::failed, this, [this, view](const QString& why) {
        appendLog(tr("%1 failed: %2").arg(view->title(), why));
      });
      // Row i / columns, column i % columns: with 2 columns, the fourth view (i = 3) goes to row
      // 1, column 1.
      layout->addWidget(view, i / columns, i % columns);
      views_.append(view);
    }
    pages_->addTab(grid, tr("Page %1").arg(page + 1));
  }

  playback_ = new PlaybackPane(host, port);
  connect(playback_, &PlaybackPane::logLine, this, &VideoWall::appendLog);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  // The oldest lines are dropped beyond 2000.
  log_->setMaximumBlockCount(2000);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* right = new QSplitter(Qt::Vertical);
  right->addWidget(playback_);
  right->addWidget(log_);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(pages_);
  split->addWidget(right);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  setCentralWidget(split);
}

void VideoWall::playAll() {
  for (VideoView* view : views_) view->play();
}

void VideoWall::appendLog(const QString& line) {
  // For example "08:00:01.250 CAM1/1: ...".
  log_->appendPlainText(QTime::currentTime().toString("HH:mm:ss.zzz ") + line);
}
