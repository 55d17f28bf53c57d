/*
 * Keeps the playback views in a handle table and removes them without waiting under any lock.
 * AddPlay makes a receiver and a view, lists the view under lock_, and starts both threads after
 * the lock is released; if listing fails, the receiver goes back to the receiver pool to be
 * stopped. StopVODPlay only marks a view ended. Each pass of the pool's thread takes the marked
 * views through Take, which unlists them under lock_ and requests their stops. Retire then takes
 * their receivers, stops views and receivers together, and keeps what still runs. DeleteAll,
 * OnStop and the destructor run the same path for every listed view.
 */
#include "client/playback/VODPlayPool.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "client/ClientInstance.h"
#include "client/SnapshotFile.h"
#include "client/playback/VODPlay_Server_DVR.h"
#include "client/playback/VODStream.h"
#include "client/playback/VODStreamPool.h"
#include "client/tasks/Task.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
// Run writes the view count at most once per this many milliseconds.
constexpr uint32_t kReportIntervalMs = 10000;

// A view without a task logs empty ids and channel 0.
void LogView(const char* what, const CVODPlay& view) {
  const CTask* t = view.task;
  HBX2::LogPrintf("VODPlayPool", "%s taskId=%s, hostId=%s, channelIndex=%d", what, t ? t->Request().taskId.c_str() : "",
                  t ? t->Request().hostId.c_str() : "", t ? t->Request().channelIndex : 0);
}
}  // namespace

// lastReport_ starts at the construction tick, so the first count report comes one interval after
// the pool is made.
CVODPlayPool::CVODPlayPool() : CThread(true), lastReport_(HBX2::Platform::GetTickCount()) {
  // Housekeeping only; mx_vod_stop nudges the pass.
  SetInterval(kPassMs);
}

CVODPlayPool::~CVODPlayPool() { Retire(Take([](const CVODPlay&) { return true; })); }

int CVODPlayPool::AddPlay(CTask* task, CUserContext* session) {
  if (streams_ == nullptr || task == nullptr) return -1;
  CClientInstance* instance = CClientInstance::Current();
  std::shared_ptr<CVODStream> stream;
  ViewPtr view;
  int handle = 0;
  {
    HBX2::CAutoLock g(lock_);
    // mx_destory abandons the task before it takes the session's views and receivers: a
    // view listed after that would outlive the session.
    if (closed_ || task->IsAbandoned()) return -1;
    stream = streams_->Create(task, session);
    if (!stream) return -1;
    try {
      view = ViewPtr(new CVODPlay_Server_DVR(task, session, stream,
                                             instance != nullptr ? instance->PlayerLibrary() : nullptr),
                     CThreadDeleter());
      // A throw from the view's construction or from Add leaves handle 0, which takes the failure
      // path below.
      handle = views_.Add(view);
    } catch (...) {
      handle = 0;
    }
    // The handle is stored while lock_ is still held. Take holds lock_ as well and removes views
    // by this handle, so it never sees a listed view whose handle is still 0.
    if (handle > 0) view->handle.store(handle, std::memory_order_release);
  }
  if (handle <= 0) {
    // The receiver never started: its stop request starts it only to end it.
    const CVODStream* made = stream.get();
    // Takes back only the receiver made above, matched by address.
    std::vector<std::shared_ptr<CVODStream>> taken = streams_->Take([made](const CVODStream& s) { return &s == made; });
    std::vector<HBX2::CThread*> threads;
    for (const auto& t : taken) threads.push_back(t.get());
    HBX2::CThread::StopTogether(threads);
    streams_->Keep(std::move(taken));
    return -1;
  }
  // Started outside the lock. A session closed meanwhile has taken both and requested
  // their stops, which started them: these calls then change nothing.
  stream->Resume();
  view->Resume();
  return handle;
}

CVODPlayPool::ViewPtr CVODPlayPool::Find(intptr_t handle) {
  // Handles are positive ints. A wider value is refused rather than narrowed: 2^32+5 would
  // otherwise become 5 and find another view.
  if (handle <= 0 || handle > INT32_MAX) return nullptr;
  return views_.Find(static_cast<int>(handle));
}

int CVODPlayPool::StopVODPlay(intptr_t handle) {
  ViewPtr view = Find(handle);
  if (!view) return -2;
  const CTask* t = view->task;
  HBX2::LogPrintf(logName_.c_str(), "StopVODPlay lVODHandle=%d taskId=%s, hostId=%s, channelIndex=%d",
                  view->handle.load(), t ? t->Request().taskId.c_str() : "", t ? t->Request().hostId.c_str() : "", t ? t->Request().channelIndex : 0);
  // The view is only marked here; the pool's thread unlists and stops it, so this call never waits
  // on the view's thread.
  view->MarkEnded();
  // A view waiting for its receiver gives up at once.
  if (view->stream) view->stream->KillChannel();
  Nudge();
  HBX2::Platform::DebugPrintf("StopVODPlay lVODHandle=%d", view->handle.load());
  return 1;
}

bool CVODPlayPool::SnapshotOf(intptr_t handle, std::string& path) {
  ViewPtr view = Find(handle);
  if (!view) return false;
  // Playback pictures always go below the user's data folder, whatever mx_setpath set.
  std::string folder = HBX2::Platform::UserDataFolder() + "/Ferrow/Capture/";
  // An empty name means no file could be reserved, so no capture is tried.
  std::string file = ReserveSnapshotFile(folder, std::time(nullptr), kMaxSnapshotPath);
  if (file.empty()) return false;
  if (!FinishSnapshotFile(file, view->Snapshot(file))) return false;
  path = file;
  return true;
}

int CVODPlayPool::Count() { return static_cast<int>(views_.Count()); }

template <class Pred>
std::vector<CVODPlayPool::ViewPtr> CVODPlayPool::Take(Pred pred) {
  std::vector<ViewPtr> taken;
  {
    // Under lock_: an AddPlay that passed its check has listed its view before this scan.
    HBX2::CAutoLock g(lock_);
    for (const ViewPtr& view : views_.All()) {
      if (!pred(*view)) continue;
      ViewPtr removed = views_.Remove(view->handle.load(std::memory_order_acquire));
      // Only views this call removed are returned, so two takes never hand out the same view.
      if (removed) taken.push_back(std::move(removed));
    }
  }
  // Runs outside lock_, so waking a view and requesting its stop never happen under it.
  for (const ViewPtr& view : taken) {
    view->MarkEnded();
    LogView("SetStopFlag", *view);
    view->RequestStopAndWake();
  }
  return taken;
}

std::vector<CVODPlayPool::ViewPtr> CVODPlayPool::TakeBySession(const CUserContext* session) {
  return Take([session](const CVODPlay& v) { return v.session == session; });
}

void CVODPlayPool::Retire(std::vector<ViewPtr> views) {
  if (views.empty()) return;
  std::vector<std::shared_ptr<CVODStream>> streams;
  if (streams_ != nullptr) {
    // A receiver is taken when it is the stream of one of the retired views.
    streams = streams_->Take([&views](const CVODStream& s) {
      return std::any_of(views.begin(), views.end(), [&s](const ViewPtr& v) { return v->stream.get() == &s; });
    });
  }
  std::vector<HBX2::CThread*> threads;
  for (const ViewPtr& v : views) threads.push_back(v.get());
  for (const auto& s : streams) threads.push_back(s.get());
  // Views and receivers share one stop bound instead of one bound each.
  HBX2::CThread::StopTogether(threads);
  for (const ViewPtr& v : views) {
    if (v->HasExited()) LogView("SAFEDELETE", *v);
  }
  retiring_.Keep(std::move(views), logName_.c_str());
  if (streams_ != nullptr) streams_->Keep(std::move(streams));
}

void CVODPlayPool::DeleteAll() {
  {
    HBX2::CAutoLock g(lock_);
    // Once closed_ is set, a later AddPlay returns -1, and the Take below sees every view listed
    // before it.
    closed_ = true;
  }
  Retire(Take([](const CVODPlay&) { return true; }));
  // The pool's own thread stops last, and its OnStop finds nothing left to take.
  Stop();
}

void CVODPlayPool::OnStop() { Retire(Take([](const CVODPlay&) { return true; })); }

void CVODPlayPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr && instance->IsStopping()) return;
  uint32_t now = HBX2::Platform::GetTickCount();
  // Unsigned subtraction survives tick wrap-around: with now 5 and lastReport_ 0xFFFFFFF0, the
  // difference is 21.
  if (now - lastReport_ >= kReportIntervalMs) {
    HBX2::LogWrite(logName_.c_str(), "CVODObjectPool::Run     Count=" + std::to_string(Count()));
    HBX2::Platform::DebugPrintf("\n VODPlayPool::Run     Count=%d \n", Count());
    lastReport_ = now;
  }
  // Removes views that ended themselves or were marked by StopVODPlay. Sweep then lets retiring_
  // drop kept views whose threads have returned.
  Retire(Take([](const CVODPlay& v) { return v.workState.load(std::memory_order_acquire) == kWorkEnded; }));
  retiring_.Sweep();
}

}  // namespace MX
