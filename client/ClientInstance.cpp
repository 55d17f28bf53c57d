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
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
std::atomic<CClientInstance*> currentInstance{nullptr};

template <class Pool>
void StopPool(Pool*& pool) {
  if (pool == nullptr) return;
  pool->Stop();
  HBX2::CThread::DeleteThread(pool);
  pool = nullptr;
}
}  // namespace

CClientInstance* CClientInstance::Current() { return currentInstance.load(std::memory_order_acquire); }

void CClientInstance::SetCurrent(CClientInstance* instance) {
  currentInstance.store(instance, std::memory_order_release);
}

CClientInstance::CClientInstance(const void* moduleAddress) : moduleHandle(moduleAddress) {
  lastTick_.store(HBX2::Platform::GetTickCount(), std::memory_order_relaxed);
}

int LapMs(CClientInstance* instance) {
  if (instance == nullptr) return 0;
  uint32_t now = HBX2::Platform::GetTickCount();
  return static_cast<int>(now - instance->lastTick_.exchange(now, std::memory_order_relaxed));
}

CClientInstance::~CClientInstance() = default;

bool CClientInstance::Initialize() {
  HBX2::CAutoLock g(lock);
  if (initialised.load(std::memory_order_acquire)) return true;
  playerLibrary = new CPlayerLibrary(moduleHandle);
  if (playerLibrary->Load() != 1) return false;
  HBX2::LogPrintf(logName.c_str(), "Load UserLibrary OK!");
  // Without a working player the views fail to start; sessions and searches still work.
  playerLibrary->Initialize();
  HBX2::LogPrintf(logName.c_str(), "Init UserLibrary OK!");

  liveStreams = new CRTVStreamPool();
  liveViews = new CRTVPlayPool();
  liveStreams->SetViewPool(liveViews);
  sessions = new CUserContextList();
  workerPool = new CWorkerPool();
  tasks = new CTaskList();
  playbackViews = new CVODPlayPool();
  playbackStreams = new CVODStreamPool();
  playbackViews->SetStreamPool(playbackStreams);

  running.store(true, std::memory_order_release);
  initialised.store(true, std::memory_order_release);

  liveViews->Resume();
  workerPool->Resume();
  liveStreams->Resume();
  playbackViews->Resume();
  playbackStreams->Resume();
  return true;
}

void CClientInstance::Shutdown() {
  running.store(false, std::memory_order_release);
  // Running tasks end their platform waits at once; queued ones never start.
  if (tasks != nullptr) tasks->AbandonAll();
  if (workerPool != nullptr) workerPool->StopAll(kStopWaitMs);
  // A view of either kind given up at its stop still runs our code and may call the
  // player library when it returns: the binding is then kept. The unload still takes the
  // code away (glibc has decided to unmap it before our unload hook runs), so given-up
  // views get one more stop bound to return: a view waiting for the player's set-up lock,
  // for one, does.
  if (playbackViews != nullptr) playbackViews->DeleteAll();  // views and their receivers together
  if (liveStreams != nullptr) liveStreams->SetViewPool(nullptr);
  if (liveViews != nullptr) liveViews->DeleteAll();
  int givenUp = 0;
  if (playbackViews != nullptr) {
    if (playbackViews->GivenUpCount() > 0) playbackViews->WaitGivenUp();
    givenUp += playbackViews->GivenUpCount();
  }
  if (liveViews != nullptr) {
    if (liveViews->GivenUpCount() > 0) liveViews->WaitGivenUp();
    givenUp += liveViews->GivenUpCount();
  }
  StopPool(playbackViews);
  StopPool(liveViews);
  StopPool(playbackStreams);
  StopPool(liveStreams);
  delete sessions;
  sessions = nullptr;
  if (workerPool != nullptr) HBX2::CThread::DeleteThread(workerPool);
  workerPool = nullptr;
  delete tasks;
  tasks = nullptr;
  if (playerLibrary != nullptr) {
    if (givenUp == 0) {
      playerLibrary->Unload();
      delete playerLibrary;
    } else {
      HBX2::LogPrintf(logName.c_str(), "%d views still running at shutdown: player library kept", givenUp);
    }
    playerLibrary = nullptr;
  }
  initialised.store(false, std::memory_order_release);
}

int CClientInstance::CreateSession(const char* serverIp, int serverPort, const char* keyA, const char* keyB) {
  if (serverIp == nullptr || keyA == nullptr || keyB == nullptr || sessions == nullptr) return -1;
  int handle = sessions->Create(serverIp, serverPort, keyA, keyB);
  return handle > 0 ? handle : -1;
}

void CClientInstance::DestroySession(int handle) {
  if (sessions == nullptr) return;
  // Out of the list first: from here on no export finds it and no task can join it.
  CRef<CUserContext> session = sessions->Detach(handle);
  if (!session) return;
  // Tasks first: a view task (live or playback) that is starting sees this before it
  // creates a view or a receiver (the pools check again under their locks).
  tasks->RemoveBySession(session.get());
  // Every stop is requested before any is awaited, and no pool lock is held while
  // waiting: the call takes one stop bound, and other sessions' calls go on meanwhile.
  std::vector<CRTVPlayPool::ViewPtr> views = liveViews->TakeBySession(session.get());
  std::vector<CRTVStreamPool::StreamPtr> streams = liveStreams->TakeBySession(session.get());
  std::vector<CVODPlayPool::ViewPtr> playbacks = playbackViews->TakeBySession(session.get());
  std::vector<CVODStreamPool::StreamPtr> receivers = playbackStreams->TakeBySession(session.get());
  std::vector<HBX2::CThread*> threads;
  for (const auto& v : views) threads.push_back(v.get());
  for (const auto& s : streams) threads.push_back(s.get());
  for (const auto& v : playbacks) threads.push_back(v.get());
  for (const auto& s : receivers) threads.push_back(s.get());
  HBX2::CThread::StopTogether(threads);
  liveViews->Keep(std::move(views));
  liveStreams->Keep(std::move(streams));
  playbackViews->Keep(std::move(playbacks));
  playbackStreams->Keep(std::move(receivers));
}

int CClientInstance::StartTask(int sessionHandle, CTask* created, const char* request) {
  CRef<CTask> task(created);
  if (sessions == nullptr || tasks == nullptr) return -2;
  CRef<CUserContext> session = sessions->FindByHandle(sessionHandle);
  if (!session || request == nullptr) return -2;
  if (!task->LoadJson(request)) return -2;
  task->SetSession(session.get());
  int handle = tasks->Add(task.Detach());
  if (handle <= 0) return -2;
  // A reference for the worker. The session may have been closed since Add: the task
  // is then gone and nothing runs.
  CRef<CTask> forWorker = tasks->Find(handle);
  if (!forWorker) return -2;
  workerPool->Assign(forWorker.Detach());
  return handle;
}

}  // namespace MX
