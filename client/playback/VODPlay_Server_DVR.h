// CVODPlay_Server_DVR: the playback view of a recording served by a media server. It
// waits for its receiver, creates a pacing player (kind 1) for the task's window, and
// feeds it the queued frames with their time stamps, dropping frames of an earlier
// position (their control flag differs from the repositioning counter). Positions
// (thousandths) go to the host whenever the video frames' position changes, and so does
// the recording's flow (StreamWatch.h): stalled after 3 s without a frame while it plays,
// resumed, and ended once the server closed it or its position reached 1000 and all that
// was queued was played. A view waits for a frame at most until a stall is due.
//
// Controls: pause, resume and normal play act on the player and the reading at once, on
// the host's thread; what the media server must hear ("/kbox/video/replaycontrol.htm", a
// connection per command, no answer) goes to the view's command sender, in the order of
// the host's calls, so the host never waits for the network. A reposition runs whole on
// the sender: it connects first (a server that cannot be reached leaves playback where
// it was), then, with the feed held off (seeking), empties the ring, clears the player
// and counts the reposition up, then sends. When the send fails the count goes back, so
// the frames of the old position play on. Either failure reaches the host as the
// playback failure message. Stop ends the control in progress and the sender's thread.
//
// Locks: feedLock covers one frame from the queue to the player, and the clearing part of
// a reposition, so that no frame of the old position reaches the cleared player.
// controlLock covers the player's pause state (host pause/resume, the end of a
// reposition). Order: feedLock, then controlLock. Neither is held over network I/O or
// host code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/CommandSender.h"
#include "client/live/StreamWatch.h"
#include "client/playback/PlaybackFrame.h"
#include "client/playback/VODPlay.h"

namespace HBX2 {
namespace QV {
class CNetTcpClient;
}
}  // namespace HBX2

namespace MX {

class CVODPlay_Server_DVR : public CVODPlay {
 public:
  // Bytes of the view's frame buffer: the largest queued entry fits.
  static constexpr int kFrameBufferBytes = 1048576;
  static constexpr int kQueueFullRetryMs = 100;
  static constexpr int kControlSendTimeoutMs = 3000;
  // The host's messages of a failure (msg of the playback failure message).
  static constexpr const char* kStreamFailedText = "获取流媒体信息失败";
  static constexpr const char* kPlayerFailedText = "创建回放播放句柄失败";
  static constexpr const char* kRepositionFailedText = "回放定位失败";

  CVODPlay_Server_DVR(CTask* task, CUserContext* session, std::shared_ptr<CVODStream> stream,
                      CPlayerLibrary* library);
  ~CVODPlay_Server_DVR() override;

  bool Start() override;
  bool Stop() override;
  bool Feed() override;
  bool Snapshot(const std::string& path) override;
  bool Control(int code, int value) override;
  bool OpenAudio() override;
  bool CloseAudio() override;

  // The repositioning counter ("controlFlag").
  int SeekCount() const { return seekCount.load(std::memory_order_acquire); }

 private:
  // One queued frame to the player; its length, or 0 when none was played. A full player
  // is offered the frame again every kQueueFullRetryMs, a paused one on the resume.
  int FeedOne();
  void NotifyPosition(int position);
  // View thread, no lock held: tells the host what changed in the recording's flow;
  // `drained`: the queue was found empty.
  void WatchStream(bool drained);
  // The playback failure message (code -1, `text` as msg); the calling thread, no lock held.
  void NotifyFailure(const std::string& text);
  // Host thread: queues `command` for the sender; logged when refused.
  void PostControl(CCommandSender::Command command);
  // Sender thread: connects `connection` to the media server; false (logged) when it cannot.
  bool ConnectControl(HBX2::QV::CNetTcpClient& connection, int kind);
  // Sender thread: sends one replaycontrol command on the connected `connection`.
  bool SendControl(HBX2::QV::CNetTcpClient& connection, int kind, int progress, int flag);
  // Sender thread: pause or resume as the media server hears it; a failure is logged.
  void ReplayControl(HBX2::QV::CNetTcpClient& connection, int kind);
  // Sender thread: the whole reposition to `position` (thousandths).
  void Reposition(HBX2::QV::CNetTcpClient& connection, int position);

  std::vector<uint8_t> frameBuffer;  // view thread, under feedLock
  CPlaybackPosition lastPosition;    // view thread
  CStreamWatch watch;                // view thread
  uint32_t lastFrameTick = 0;        // view thread: when a frame of the position was handed on (ms)
  std::atomic<int> seekCount{0};
  std::atomic<bool> seeking{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> soundFlag{false};

  std::mutex feedLock;
  std::mutex controlLock;

  // The media server's share of the controls, in order; ended by Stop and the destructor.
  CCommandSender controls{"mx-vodctl"};
};

}  // namespace MX
