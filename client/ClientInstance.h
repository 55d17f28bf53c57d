// CClientInstance: the process-wide client instance behind every export. It owns the
// player binding, the pools, the session list, the worker pool and the task list. The
// first mx_create builds it; the library's unload hook tears it down.
//
// Lock order: session list, then task list (StartTask holds neither while it calls the
// worker pool); pools take only their own locks. The window watcher's lock is taken last
// (a pool may hold its lock while a new view asks for its window's state).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Thread.h"
#include "foundation/platform/WindowWatcher.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CPlayerLibrary;
class CWorkerPool;
class CUserContextList;
class CRTVPlayPool;
class CRTVStreamPool;
class CVODPlayPool;
class CVODStreamPool;
class CTaskList;
class CTask;

class CClientInstance {
 public:
  // `moduleAddress`: any address inside the client library (where the player library is
  // looked for).
  explicit CClientInstance(const void* moduleAddress);
  ~CClientInstance();
  CClientInstance(const CClientInstance&) = delete;
  CClientInstance& operator=(const CClientInstance&) = delete;

  // Loads the player library and starts the pools; false when the player library cannot
  // be loaded (the objects made so far are left for Shutdown). A second call succeeds at
  // once.
  bool Initialize();
  // Stops the worker pool and the pools, deletes the lists and releases the player
  // library. Bounded: running tasks get kStopWaitMs to end, then they are abandoned.
  void Shutdown();

  // The session handle for this address and keys (existing or new); -1 when none could
  // be made.
  int CreateSession(const char* serverIp, int serverPort, const char* keyA, const char* keyB);
  void DestroySession(int session);

  // Runs one task-starting export: gives `task` (owned from here on) the request text,
  // adds it to the task list and hands it to a worker. The task's handle, or -2 when the
  // session is unknown, the request null or refused.
  int StartTask(int session, CTask* task, const char* request);

  // True while the instance is not (or no longer) running: pools stop their work.
  bool IsStopping() const { return !running_.load(std::memory_order_acquire); }

  // The instance the exports use (null when there is none).
  static CClientInstance* Current();
  static void SetCurrent(CClientInstance* instance);

  static constexpr int kStopWaitMs = 3000;

  // The instance's components, null before Initialize made them and after Shutdown (the first mx_create
  // and the library's unload).
  CPlayerLibrary* PlayerLibrary() const { return playerLibrary_.get(); }
  CUserContextList* Sessions() const { return sessions_.get(); }
  CTaskList* Tasks() const { return tasks_.get(); }
  CRTVPlayPool* LiveViews() const { return liveViews_.get(); }
  CRTVStreamPool* LiveStreams() const { return liveStreams_.get(); }
  CVODPlayPool* PlaybackViews() const { return playbackViews_.get(); }
  CVODStreamPool* PlaybackStreams() const { return playbackStreams_.get(); }
  // Any thread: the viewability of host window `window`, shared with the instance's window
  // watcher, which the first call starts (it never blocks on the X server). Null for
  // window 0 and once the instance stops: such a view is never hidden.
  std::shared_ptr<HBX2::CWindowState> WatchWindow(int window);

 private:
  friend int LapMs(CClientInstance* instance);

  // A thread object's owner: CThread::DeleteThread leaks, with a log line, one whose
  // thread still runs.
  template <class T>
  struct ThreadDeleter {
    void operator()(T* thread) const { HBX2::CThread::DeleteThread(thread); }
  };
  template <class T>
  using ThreadPtr = std::unique_ptr<T, ThreadDeleter<T>>;
  template <class Pool>
  static void StopPool(ThreadPtr<Pool>& pool);

  std::unique_ptr<CPlayerLibrary> playerLibrary_;
  ThreadPtr<CWorkerPool> workerPool_;
  std::unique_ptr<CUserContextList> sessions_;
  ThreadPtr<CRTVPlayPool> liveViews_;
  ThreadPtr<CRTVStreamPool> liveStreams_;
  ThreadPtr<CVODPlayPool> playbackViews_;
  ThreadPtr<CVODStreamPool> playbackStreams_;
  std::unique_ptr<CTaskList> tasks_;
  HBX2::CCriticalSection windowsLock_;  // guards windows_ (never held while calling out)
  ThreadPtr<HBX2::CWindowWatcher> windows_;
  const void* const moduleHandle_;
  HBX2::CCriticalSection lock_;  // serialises Initialize
  const std::string logName_ = "Init";
  std::atomic<bool> running_{false};
  std::atomic<bool> initialised_{false};
  // Time stamp (ms) of the last lap; relaxed: a log figure, ordered with nothing else.
  std::atomic<uint32_t> lastTick_{0};
};

// Milliseconds since the last lap of any thread (the live-view tasks' timing log lines),
// and a new lap starts; 0 without an instance. Any thread.
int LapMs(CClientInstance* instance);

}  // namespace MX
