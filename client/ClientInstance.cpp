#include "client/ClientInstance.h"

#include <memory>
#include <vector>

#include "client/PlayerLibrary.h"
#include "client/UserContextList.h"
#include "client/live/RTVPlayPool.h"
#include "client/live/RTVStream.h"
#include "client/live/RTVStreamPool.h"
#include "client/playback/VODPlayPool.h"
#include "client/playback/VODStream.h"
#include "client/playback/VODStreamPool.h"
#include "client/tasks/Task.h"
#include "client/tasks/TaskList.h"
#include "client/tasks/WorkerPool.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
std::atomic<CClientInstance*> currentInstance{nullptr};
}  // namespace

template <class Pool>
void CClientInstance::StopPool(ThreadPtr<Pool>& pool) {
  if (pool == nullptr) return;
  pool->Stop();
  pool.reset();
}

CClientInstance* CClientInstance::Current() { return currentInstance.load(std::memory_order_acquire); }

void CClientInstance::SetCurrent(CClientInstance* instance) {
  currentInstance.store(instance, std::memory_order_release);
}

CClientInstance::CClientInstance(const void* moduleAddress) : moduleHandle_(moduleAddress) {
  lastTick_.store(HBX2::Platform::GetTickCount(), std::memory_order_relaxed);
}

int LapMs(CClientInstance* instance) {
  if (instance == nullptr) return 0;
  uint32_t now = HBX2::Platform::GetTickCount();
  return static_cast<int>(now - instance->lastTick_.exchange(now, std::memory_order_relaxed));
}

CClientInstance::~CClientInstance() = default;

bool CClientInstance::Initialize() {
  HBX2::CAutoLock g(lock_);
  if (initialised_.load(std::memory_order_acquire)) return true;
  playerLibrary_.reset(new CPlayerLibrary(moduleHandle_));
  if (playerLibrary_->Load() != 1) return false;
  HBX2::LogPrintf(logName_.c_str(), "Load UserLibrary OK!");
  // Without a working player the views fail to start; sessions and searches still work.
  playerLibrary_->Initialize();
  HBX2::LogPrintf(logName_.c_str(), "Init UserLibrary OK!");

  liveStreams_.reset(new CRTVStreamPool());
  liveViews_.reset(new CRTVPlayPool());
  liveStreams_->SetViewPool(liveViews_.get());
  sessions_.reset(new CUserContextList());
  workerPool_.reset(new CWorkerPool());
  tasks_.reset(new CTaskList());
  playbackViews_.reset(new CVODPlayPool());
  playbackStreams_.reset(new CVODStreamPool());
  playbackViews_->SetStreamPool(playbackStreams_.get());

  running_.store(true, std::memory_order_release);
  initialised_.store(true, std::memory_order_release);

  liveViews_->Resume();
  workerPool_->Resume();
  liveStreams_->Resume();
  playbackViews_->Resume();
  playbackStreams_->Resume();
  return true;
}

void CClientInstance::Shutdown() {
  running_.store(false, std::memory_order_release);
  // Running tasks end their platform waits at once; queued ones never start.
  if (tasks_ != nullptr) tasks_->AbandonAll();
  if (workerPool_ != nullptr) workerPool_->StopAll(kStopWaitMs);
  // A view of either kind given up at its stop still runs our code and may call the
  // player library when it returns: the binding is then kept. The unload still takes the
  // code away (glibc has decided to unmap it before our unload hook runs), so given-up
  // views get one more stop bound to return: a view waiting for the player's set-up lock,
  // for one, does.
  if (playbackViews_ != nullptr) playbackViews_->DeleteAll();  // views and their receivers together
  if (liveStreams_ != nullptr) liveStreams_->SetViewPool(nullptr);
  if (liveViews_ != nullptr) liveViews_->DeleteAll();
  int givenUp = 0;
  if (playbackViews_ != nullptr) {
    if (playbackViews_->GivenUpCount() > 0) playbackViews_->WaitGivenUp();
    givenUp += playbackViews_->GivenUpCount();
  }
  if (liveViews_ != nullptr) {
    if (liveViews_->GivenUpCount() > 0) liveViews_->WaitGivenUp();
    givenUp += liveViews_->GivenUpCount();
  }
  StopPool(playbackViews_);
  StopPool(liveViews_);
  {
    // Out under the lock, stopped outside it.
    ThreadPtr<HBX2::CWindowWatcher> windows;
    {
      HBX2::CAutoLock g(windowsLock_);
      windows = std::move(windows_);
    }
    StopPool(windows);
  }
  StopPool(playbackStreams_);
  StopPool(liveStreams_);
  sessions_.reset();
  workerPool_.reset();
  tasks_.reset();
  if (playerLibrary_ != nullptr) {
    if (givenUp == 0) {
      playerLibrary_->Unload();
      playerLibrary_.reset();
    } else {
      HBX2::LogPrintf(logName_.c_str(), "%d views still running at shutdown: player library kept", givenUp);
      // Left to the given-up views, which may still call it: never deleted.
      (void)playerLibrary_.release();
    }
  }
  initialised_.store(false, std::memory_order_release);
}

std::shared_ptr<HBX2::CWindowState> CClientInstance::WatchWindow(int window) {
  if (window == 0) return nullptr;
  HBX2::CAutoLock g(windowsLock_);
  // Checked under the lock: Shutdown takes the watcher under it after the flag changed.
  if (IsStopping()) return nullptr;
  if (windows_ == nullptr) windows_.reset(new HBX2::CWindowWatcher());
  // Window handles are X ids of 29 bits, passed as int by the host.
  return windows_->Watch(static_cast<uint32_t>(window));
}

int CClientInstance::CreateSession(const char* serverIp, int serverPort, const char* keyA, const char* keyB) {
  if (serverIp == nullptr || keyA == nullptr || keyB == nullptr || sessions_ == nullptr) return -1;
  int handle = sessions_->Create(serverIp, serverPort, keyA, keyB);
  return handle > 0 ? handle : -1;
}

void CClientInstance::DestroySession(int handle) {
  if (sessions_ == nullptr) return;
  // Out of the list first: from here on no export finds it and no task can join it.
  CRef<CUserContext> session = sessions_->Detach(handle);
  if (!session) return;
  // Tasks first: a view task (live or playback) that is starting sees this before it
  // creates a view or a receiver (the pools check again under their locks).
  tasks_->RemoveBySession(session.get());
  // Every stop is requested before any is awaited, and no pool lock is held while
  // waiting: the call takes one stop bound, and other sessions' calls go on meanwhile.
  std::vector<CRTVPlayPool::ViewPtr> views = liveViews_->TakeBySession(session.get());
  std::vector<CRTVStreamPool::StreamPtr> streams = liveStreams_->TakeBySession(session.get());
  std::vector<CVODPlayPool::ViewPtr> playbacks = playbackViews_->TakeBySession(session.get());
  std::vector<CVODStreamPool::StreamPtr> receivers = playbackStreams_->TakeBySession(session.get());
  std::vector<HBX2::CThread*> threads;
  for (const auto& v : views) threads.push_back(v.get());
  for (const auto& s : streams) threads.push_back(s.get());
  for (const auto& v : playbacks) threads.push_back(v.get());
  for (const auto& s : receivers) threads.push_back(s.get());
  HBX2::CThread::StopTogether(threads);
  liveViews_->Keep(std::move(views));
  liveStreams_->Keep(std::move(streams));
  playbackViews_->Keep(std::move(playbacks));
  playbackStreams_->Keep(std::move(receivers));
}

int CClientInstance::StartTask(int sessionHandle, CTask* created, const char* request) {
  CRef<CTask> task(created);
  if (sessions_ == nullptr || tasks_ == nullptr) return -2;
  CRef<CUserContext> session = sessions_->FindByHandle(sessionHandle);
  if (!session || request == nullptr) return -2;
  if (!task->LoadJson(request)) return -2;
  task->SetSession(session.get());
  int handle = tasks_->Add(task.Detach());
  if (handle <= 0) return -2;
  // A reference for the worker. The session may have been closed since Add: the task
  // is then gone and nothing runs.
  CRef<CTask> forWorker = tasks_->Find(handle);
  if (!forWorker) return -2;
  workerPool_->Assign(forWorker.Detach());
  return handle;
}

}  // namespace MX
