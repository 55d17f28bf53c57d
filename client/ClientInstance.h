// CClientInstance: the process-wide client instance behind every export. It owns the
// player binding, the pools, the session list, the worker pool and the task list. The
// first mx_create builds it; the library's unload hook tears it down.
//
// Lock order: session list, then task list (StartTask holds neither while it calls the
// worker pool); pools take only their own locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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
  bool IsStopping() const { return !running.load(std::memory_order_acquire); }

  // The instance the exports use (null when there is none).
  static CClientInstance* Current();
  static void SetCurrent(CClientInstance* instance);

  static constexpr int kStopWaitMs = 3000;

  CPlayerLibrary* playerLibrary = nullptr;
  CWorkerPool* workerPool = nullptr;
  CUserContextList* sessions = nullptr;
  CRTVPlayPool* liveViews = nullptr;
  CRTVStreamPool* liveStreams = nullptr;
  CVODPlayPool* playbackViews = nullptr;
  CVODStreamPool* playbackStreams = nullptr;
  CTaskList* tasks = nullptr;
  const void* moduleHandle;
  HBX2::CCriticalSection lock;  // serialises Initialize
  const std::string logName = "Init";
  std::atomic<bool> running{false};
  std::atomic<bool> initialised{false};

 private:
  friend int LapMs(CClientInstance* instance);
  // Time stamp (ms) of the last lap; relaxed: a log figure, ordered with nothing else.
  std::atomic<uint32_t> lastTick_{0};
};

// Milliseconds since the last lap of any thread (the live-view tasks' timing log lines),
// and a new lap starts; 0 without an instance. Any thread.
int LapMs(CClientInstance* instance);

}  // namespace MX
