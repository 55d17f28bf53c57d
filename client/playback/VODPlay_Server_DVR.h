// CVODPlay_Server_DVR: the playback view of a recording served by a media server. It
// waits for its receiver, creates a pacing player (kind 1) for the task's window, and
// feeds it the queued frames with their time stamps, dropping frames of an earlier
// position (their control flag differs from the repositioning counter). Positions
// (thousandths) go to the host whenever the video frames' position changes. Pause,
// resume and repositioning are also sent to the media server, on a connection of their
// own ("/kbox/video/replaycontrol.htm", no answer).
//
// Locks: feedLock covers one frame from the queue to the player, and the clearing part of
// a reposition, so that no frame of the old position reaches the cleared player. No host
// callback runs under it. controlLock serialises host controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/playback/VODPlay.h"

namespace MX {

class CVODPlay_Server_DVR : public CVODPlay {
 public:
  // Bytes of the view's frame buffer: the largest queued entry fits.
  static constexpr int kFrameBufferBytes = 1048576;
  static constexpr int kFrameOverhead = 32;  // bytes around the payload of a queued frame
  static constexpr int kQueueFullRetryMs = 100;
  static constexpr int kControlSendTimeoutMs = 3000;

  CVODPlay_Server_DVR(CTask* task, CUserContext* session, std::shared_ptr<CVODStream> stream,
                      CPlayerLibrary* library);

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
  bool ReplayControl(int kind, int progress);

  std::vector<uint8_t> frameBuffer;  // view thread, under feedLock
  int lastPosition = 0;              // view thread
  std::atomic<int> seekCount{0};
  std::atomic<bool> seeking{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> soundFlag{false};

  std::mutex feedLock;
  std::mutex controlLock;
};

}  // namespace MX
