// CVODStream: the playback stream receiver of one recording for exactly one playback
// view. Its thread sends the recording request to the media server and queues every
// received media frame, copied, in its CRingBuffer; it never reconnects. A full queue
// throttles the server (the thread waits for room and stops reading) instead of losing
// frames; SetPaused stops the reading altogether and `dropping` throws frames away while
// the view repositions. A frame above the queue's entry limit is never buffered: the
// connection's body limit is that limit, and such a frame ends the recording.
//
// Every wait is on an event: the receiver's thread waits in its read, for room in the
// queue, for the resume, or (its work ended) for its stop; the view's thread waits in
// WaitReady. Stops (CThread::StopTogether) and Abort wake all of them.
//
// Threads: the receiver's own (request, reads, pushes); the view's thread pops the queue
// and waits in WaitReady; host threads (through the view) switch paused and dropping;
// pools and the view's stop call KillChannel, Abort and WakeWaiters. Lifetime: shared by
// the pool and the view (std::shared_ptr), deleted by whichever lets go last, after its
// thread has exited.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "client/StreamParams.h"
#include "client/WorkState.h"
#include "client/playback/RingBuffer.h"
#include "foundation/Thread.h"

namespace HBX2 {
namespace QV {
class CNetTcpClient;
}
}  // namespace HBX2

namespace MX {

class CClientInstance;
class CTask;
class CUserContext;

class CVODStream : public HBX2::CThread {
 public:
  static constexpr int kSlotCount = 300;
  static constexpr int kBlockBytes = 204800;           // slot capacity; entries up to twice this
  static constexpr int kRecvBufferBytes = 5242880;
  static constexpr int kRequestTimeoutMs = 60000;
  static constexpr int kReadTimeoutMs = 30000;

  // `task` is referenced for the life of the receiver; `instance` may be null (tests).
  CVODStream(CTask* task, CUserContext* session, CClientInstance* instance);
  ~CVODStream() override;

  // Any thread: the view is gone; the pool stops and deletes the receiver.
  void KillChannel();
  // Any thread: ends a blocking connect, request, read or push at once and closes the
  // queue. A stop of the receiver's thread does this too.
  void Abort();
  // Any thread: WaitReady and the receiver's own waits look at their conditions again.
  void WakeWaiters();

  // Host threads (through the view): stops or resumes the reading.
  void SetPaused(bool value);
  bool Paused() const { return paused.load(std::memory_order_acquire); }
  // The view's thread, around a reposition: while set, frames read are thrown away.
  void SetDropping(bool value) { dropping.store(value, std::memory_order_release); }

  // View thread: true once the recording was accepted; false after `timeoutMs`, when the
  // instance stops, the receiver ended, the view is removed (*viewState == kWorkEnded), `waiter`
  // (the view) is asked to stop, or the request was refused. Woken by each of these.
  bool WaitReady(const std::atomic<int>* viewState, bool useTimeout, uint32_t timeoutMs,
                 const HBX2::CThread* waiter = nullptr);

  int Width() { return params.Width(); }
  int Height() { return params.Height(); }
  std::string AudioCodec() { return params.AudioCodec(); }
  std::string ErrorText();

  CTask* Task() const { return task; }

  // Builds the recording request from the task's message document and its chosen
  // recording (a fresh document; the task's own stays untouched).
  static std::string BuildRequest(const CTask& task);

  CUserContext* const session;
  CTask* const task;
  CClientInstance* const instance;

  CRingBuffer queue{kSlotCount, kBlockBytes};
  std::atomic<int> workState{kWorkCreated};      // kWorkEnded after KillChannel
  std::atomic<bool> stopped{false};   // the receiver ended its work
  std::atomic<bool> failed{false};    // request refused; cleared by the WaitReady that sees it
  std::atomic<int> videoSocket{0};    // non-zero: ready
  // Frames taken from the socket (tests and reports).
  std::atomic<uint64_t> framesRead{0};

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;
  void OnWakeForStop() override;

 private:
  bool OpenStream();
  bool ReadFrame();
  bool Stopping() const;
  // Receiver thread: sleeps until `done()` holds or a stop is requested.
  template <class Pred>
  void Idle(Pred done);

  std::atomic<bool> paused{false};  // the view paused: nothing is read
  // Release/acquire: the queue's reset is done before the receiver queues again.
  std::atomic<bool> dropping{false};

  // Wakes WaitReady and Idle; a state change is stored first, then announced under
  // waitLock, so that no waiter misses it.
  std::mutex waitLock;
  std::condition_variable waitChanged;

  HBX2::QV::CNetTcpClient* client;  // receiver thread; Abort() from others
  std::string body;                 // receiver thread: the frame being read

  CStreamParams params;
  // -- protected by errorLock
  std::mutex errorLock;
  std::string errorText;

  const std::string logName = "VODStream";
};

}  // namespace MX
