// CVODPlay: a playback view, one recording in one host window. The thread logic and the
// state live here; a kind of recording source implements the operations (Start, Stop,
// Feed, Snapshot, Control, OpenAudio, CloseAudio). CVODPlay_Server_DVR is the one for
// recordings served by a media server.
//
// Threads: the view's own thread runs Start, Feed and Stop; host threads call Control,
// OpenAudio, CloseAudio and Snapshot while the pool pins the view (std::shared_ptr in the
// pool's handle table). The view's messages reach the host on the view's thread, never
// under a lock of ours.
//
// The view's thread waits on events only (WaitAwake, the receiver's WaitReady, the
// queue's WaitEntry): controls wake it (WakeFeed), and so does its stop, which also
// closes the receiver's queue, since nothing reads it after the view.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "client/WorkState.h"
#include "foundation/Thread.h"

namespace MX {

class CPlayerLibrary;
class CTask;
class CUserContext;
class CVODStream;

class CVODPlay : public HBX2::CThread {
 public:
  // `task` is referenced for the life of the view; `library` may be null (no player).
  CVODPlay(CTask* task, CUserContext* session, std::shared_ptr<CVODStream> stream, CPlayerLibrary* library);
  ~CVODPlay() override;

  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Feed() = 0;
  // Writes a JPEG picture to `path` (a file reserved by the pool); true when the capture
  // succeeded.
  virtual bool Snapshot(const std::string& path) = 0;
  // Control codes: 3 pause, 4 resume, 7 normal play, 12 reposition to `value`
  // (thousandths); any other code is accepted and changes nothing. True for every code.
  virtual bool Control(int code, int value) = 0;
  virtual bool OpenAudio() = 0;
  virtual bool CloseAudio() = 0;

  CTask* const task;
  CUserContext* const session;
  const std::shared_ptr<CVODStream> stream;
  std::atomic<int> handle{0};  // the pool's handle; set right after the table took the view

  std::atomic<int> workState{kWorkCreated};  // kWorkRunning once its player plays
  std::atomic<int> player{-1};
  std::atomic<bool> playerCreated{false};

  // Any thread: the view's waits look at their conditions again (a control changed them).
  void WakeFeed();
  // Any thread (the pool): the view is to be removed; its waits give up.
  void MarkEnded() { workState.store(kWorkEnded, std::memory_order_release); }

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;
  void OnWakeForStop() override;

  // View thread: waits until `done()` holds or a stop is requested, at most `timeoutMs`
  // (none when negative). True when `done()` holds.
  template <class Pred>
  bool WaitAwake(Pred done, int timeoutMs = -1) {
    std::unique_lock<std::mutex> g(wakeLock);
    auto awake = [&] { return IsStopRequested() || done(); };
    if (timeoutMs < 0) {
      wakeChanged.wait(g, awake);
    } else {
      wakeChanged.wait_for(g, std::chrono::milliseconds(timeoutMs), awake);
    }
    return done();
  }

  CPlayerLibrary* const library;
  const std::string logName = "VODPlay";

 private:
  // A state change is stored first, then announced under wakeLock (WakeFeed).
  std::mutex wakeLock;
  std::condition_variable wakeChanged;
};

}  // namespace MX
