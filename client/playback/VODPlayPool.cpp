#include "client/playback/VODPlayPool.h"

#include <cstdio>
#include <ctime>

#include "client/ClientInstance.h"
#include "client/SnapshotFile.h"
#include "client/playback/VODPlay_Server_DVR.h"
#include "client/playback/VODStream.h"
#include "client/playback/VODStreamPool.h"
#include "client/tasks/Task.h"
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr uint32_t kReportIntervalMs = 10000;
// Pause between two housekeeping passes (ms).
constexpr int kPassMs = 100;

void LogView(const char* what, const CVODPlay& view) {
  const CTask* t = view.task;
  HBX2::LogPrintf("VODPlayPool", "%s taskId=%s, hostId=%s, channelIndex=%d", what, t ? t->taskId.c_str() : "",
                  t ? t->hostId.c_str() : "", t ? t->channelIndex : 0);
}

// Views die with their last holder (the table or a pinning export), after their thread.
void DeleteView(CVODPlay* view) { HBX2::CThread::DeleteThread(view); }
}  // namespace

CVODPlayPool::CVODPlayPool() : CThread(true), lastReport_(HBX2::Platform::GetTickCount()) {
  // Housekeeping only; a view marked for removal nudges the pass.
  SetInterval(kPassMs);
}

CVODPlayPool::~CVODPlayPool() { DeleteAll(); }

int CVODPlayPool::AddPlay(CTask* task, CUserContext* session) {
  if (streams_ == nullptr || task == nullptr) return -1;
  std::shared_ptr<CVODStream> stream = streams_->Create(task, session);
  if (!stream) return -1;
  CClientInstance* instance = CClientInstance::Current();
  std::shared_ptr<CVODPlay> view;
  try {
    view.reset(new CVODPlay_Server_DVR(task, session, stream,
                                       instance != nullptr ? instance->playerLibrary : nullptr),
               DeleteView);
  } catch (...) {
    stream->KillChannel();
    return -1;
  }
  int handle = views_.Add(view);
  if (handle <= 0) {
    stream->KillChannel();
    return -1;
  }
  view->handle.store(handle, std::memory_order_release);
  view->Resume();
  return handle;
}

std::shared_ptr<CVODPlay> CVODPlayPool::Find(intptr_t handle) {
  if (handle <= 0 || handle > INT32_MAX) return nullptr;
  return views_.Find(static_cast<int>(handle));
}

int CVODPlayPool::StopVODPlay(intptr_t handle) {
  std::shared_ptr<CVODPlay> view = Find(handle);
  if (!view) return -2;
  const CTask* t = view->task;
  HBX2::LogPrintf(logName_.c_str(), "StopVODPlay lVODHandle=%d taskId=%s, hostId=%s, channelIndex=%d",
                  view->handle.load(), t ? t->taskId.c_str() : "", t ? t->hostId.c_str() : "", t ? t->channelIndex : 0);
  view->workState.store(3, std::memory_order_release);
  Nudge();
  HBX2::Platform::DebugPrintf("StopVODPlay lVODHandle=%d", view->handle.load());
  return 1;
}

bool CVODPlayPool::SnapshotOf(intptr_t handle, std::string& path) {
  std::shared_ptr<CVODPlay> view = Find(handle);
  if (!view) return false;
  // Playback pictures always go below the user's data folder, whatever mx_setpath set.
  std::string folder = HBX2::Platform::UserDataFolder() + "/Ferrow/Capture/";
  std::string file = ReserveSnapshotFile(folder, std::time(nullptr), kMaxSnapshotPath);
  if (file.empty()) return false;
  if (!FinishSnapshotFile(file, view->Snapshot(file))) return false;
  path = file;
  return true;
}

int CVODPlayPool::Count() { return static_cast<int>(views_.Count()); }

void CVODPlayPool::DeleteBySession(const CUserContext* session) {
  std::vector<std::shared_ptr<CVODPlay>> ending;
  for (const auto& view : views_.All()) {
    if (session != nullptr && view->session != session) continue;
    view->workState.store(3, std::memory_order_release);
    if (view->stream) {
      view->stream->KillChannel();
      view->stream->Abort();
    }
    view->RequestStop();
    ending.push_back(view);
  }
  uint32_t start = HBX2::Platform::GetTickCount();
  for (const auto& view : ending) {
    while (!view->HasExited() && HBX2::Platform::GetTickCount() - start < kDeleteWaitMs) HBX2::Platform::Sleep(2);
    if (view->HasExited()) views_.Remove(view->handle.load());
  }
}

void CVODPlayPool::OnStop() { DeleteAll(); }

void CVODPlayPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr && instance->IsStopping()) return;
  uint32_t now = HBX2::Platform::GetTickCount();
  if (now - lastReport_ > kReportIntervalMs) {
    HBX2::LogWrite(logName_.c_str(), "CVODObjectPool::Run     Count=" + std::to_string(Count()));
    HBX2::Platform::DebugPrintf("\n VODPlayPool::Run     Count=%d \n", Count());
    lastReport_ = now;
  }
  Cleanup();
}

void CVODPlayPool::Cleanup() {
  for (const auto& view : views_.All()) {
    if (view->workState.load(std::memory_order_acquire) != 3) continue;
    if (!view->IsStopRequested()) {
      if (view->stream) view->stream->KillChannel();
      view->RequestStop();
      HBX2::Platform::DebugPrintf("\n CVODPlay SetStopFlag=%d \n", view->handle.load());
      LogView("SetStopFlag", *view);
    }
    if (view->HasExited()) {
      LogView("SAFEDELETE", *view);
      HBX2::Platform::DebugPrintf("\n CVODPlay SAFEDELETE=%d \n", view->handle.load());
      views_.Remove(view->handle.load());
      break;
    }
  }
}

}  // namespace MX
