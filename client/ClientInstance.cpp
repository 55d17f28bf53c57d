#include "client/ClientInstance.h"

#include <memory>

#include "client/PlayerLibrary.h"
#include "client/UserContextList.h"
#include "client/live/RTVPlayPool.h"
#include "client/live/RTVStreamPool.h"
#include "client/playback/VODPlayPool.h"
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
  lastTick.store(HBX2::Platform::GetTickCount(), std::memory_order_relaxed);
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
  StopPool(playbackViews);
  if (liveStreams != nullptr) liveStreams->SetViewPool(nullptr);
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
    playerLibrary->Unload();
    delete playerLibrary;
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
  liveViews->DeleteBySession(session.get());
  liveStreams->DeleteBySession(session.get());
  playbackViews->DeleteBySession(session.get());
  playbackStreams->DeleteBySession(session.get());
  tasks->RemoveBySession(session.get());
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
