// CRTVStream: the live stream receiver of one device channel on one media server. Its
// thread connects, sends the stream request, reads media frames into the frame store and
// reconnects after any failure, until its pool removes it. Every live view of the same
// device, channel index, stream code, server and port reads the same store.
//
// The frames go to a CFrameStore, which the views read (FrameStore.h).
//
// Lock order: the store's wait lock, then the parameter block's lock (WaitReady looks at
// the picture size while it waits); that lock and errorLock are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/StreamParams.h"
#include "client/WorkState.h"
#include "client/live/FrameStore.h"
#include "client/live/StreamWatch.h"
#include "foundation/Thread.h"

namespace HBX2 {
namespace QV {
class CNetTcpClient;
}
}  // namespace HBX2

namespace MX {

class CClientInstance;
class CRtvTask;
class CUserContext;

class CRTVStream : public HBX2::CThread {
 public:
  static constexpr int kMediaHeaderBytes = 12;
  static constexpr int kRetryDelayMs = 10000;  // between failed connection attempts
  static constexpr int kRequestTimeoutMs = 60000;
  static constexpr int kReadTimeoutMs = 30000;
  static constexpr int kRecvBufferBytes = 102400;
  // Pause before reconnecting after a failed read: kReconnectPauseMs after a stored frame,
  // doubled after every further failure without one, at most kReconnectPauseMaxMs.
  static constexpr uint32_t kReconnectPauseMs = 100;
  // Longest sleep of WaitReady between two looks at what nobody wakes it for (ms).
  static constexpr uint32_t kReadyCheckMs = 1000;
  static constexpr uint32_t kReconnectPauseMaxMs = 10000;
  static uint32_t NextReconnectPauseMs(uint32_t pauseMs);

  // `task` (may be null in tests) is referenced for the life of the receiver; `instance`
  // (may be null) gives the stop flag and the timing stamp of the log lines.
  CRTVStream(CRtvTask* task, CUserContext* session, CClientInstance* instance);
  ~CRTVStream() override;

  // Any thread: marks the receiver for removal and ends a blocking connect, request or
  // read at once, so that Stop() does not wait out a 30 s read.
  void MarkRemove();

  // View thread: waits until the stream is usable (true), or until the time-out, the
  // instance stops, the receiver or the view (*viewState == kWorkEnded) is removed, or a stream
  // request failed (false).
  bool WaitReady(const std::atomic<int>* viewState, bool useTimeout, uint32_t timeoutMs);

  // Receiver thread (tests call it directly): publishes one frame with its time stamp in
  // the store. False when the frame cannot fit the area (logged, nothing written).
  bool StoreFrame(int type, const void* data, int length, uint32_t mediaMs = 0);
  // Receiver thread (tests call it directly): one media frame body; false when dropped.
  bool HandleBody(const std::string& body);

  // Parameter block members, any thread.
  int Width() { return params.Width(); }
  int Height() { return params.Height(); }
  std::string AudioCodec() { return params.AudioCodec(); }
  std::string ErrorText();
  // Copies `bytes` into the parameter block (CStreamParams::Set).
  void SetParams(const std::string& bytes) { params.Set(bytes); }

  // Decodes standard Base64 (RFC 4648): CR and LF before a group are skipped, '=' in the
  // third or fourth place ends the group, anything else ends the text.
  static std::string Base64Decode(const std::string& text);

  CRtvTask* Task() const { return task; }

  // The stream pool's bookkeeping, under the stream pool's lock: the session that owns
  // the receiver (cleared when it closed while other sessions' views still read it), and
  // the tasks that took it from GetStream and have not yet added their view (the pool
  // removes no receiver while there are any).
  CUserContext* SessionLocked() const { return session; }
  void OrphanLocked() { session = nullptr; }
  void ClaimLocked() { ++pendingViews; }
  void ReleaseClaimLocked() {
    if (pendingViews > 0) --pendingViews;
  }
  bool ClaimedLocked() const { return pendingViews > 0; }

  // -- set before the thread starts, read-only afterwards
  CRtvTask* const task;
  CClientInstance* const instance;

  std::atomic<int> workState{kWorkCreated};

  // Written by the receiver's thread, read by the views.
  CFrameStore store;
  std::atomic<bool> bufFill{false};
  std::atomic<bool> failed{false};
  // The stream's flow, for the views' watches (StreamWatch.h): when the newest frame was
  // stored (tick, ms), and the reconnection word (odd from a lost connection to the first
  // frame after it). Relaxed: a view takes them as news and reads no data by them.
  std::atomic<uint32_t> lastFrameTick{0};
  std::atomic<uint32_t> reconnects{0};
  CStreamWatch::Facts Facts() const {
    CStreamWatch::Facts facts;
    facts.frameTick = lastFrameTick.load(std::memory_order_relaxed);
    facts.reconnects = reconnects.load(std::memory_order_relaxed);
    return facts;
  }

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;

 private:
  CUserContext* session;  // -- guarded by the stream pool's lock
  int pendingViews = 0;   // -- guarded by the stream pool's lock
  bool OpenStream();
  bool CloseStream();
  bool ReadFrame();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Stopping() const;
  // `ms` shortened by MX_TEST_RECONNECT_PERCENT (tests only), at least 1.
  static uint32_t ScaledMs(uint32_t ms);

  // -- receiver thread only
  bool connected = false;
  bool needConnect = true;
  bool needClose = false;
  int videoSocket = -1;
  uint32_t reconnectPauseMs = kReconnectPauseMs;
  HBX2::QV::CNetTcpClient* client = nullptr;  // Abort() from other threads only
  std::string frameBody;  // the frame being read: kept, so that reading a frame allocates nothing

  CStreamParams params;
  // -- protected by errorLock
  std::mutex errorLock;
  std::string errorText;

  const std::string logName = "RTVStream";
};

}  // namespace MX
