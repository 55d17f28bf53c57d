/*
 * Keeps the live views in one list under lock_. It creates a view for a receiver and window, or
 * reuses the one already there, and marks views for removal by id or by receiver. It also lends
 * running views to callers. Every removal goes through Take, which pulls matching views out of the
 * list under the lock and marks them, so they are stopped through retiring_ with no lock held. The
 * pool's thread runs Run every kPassMs: each pass stops the views whose workState reached
 * kWorkEnded and, every kDumpIntervalMs, logs a line per view.
 */
#include "client/live/RTVPlayPool.h"

#include <algorithm>

#include "client/ClientInstance.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
// Run writes a status report once more than this many ms have passed since lastDump_.
constexpr uint32_t kDumpIntervalMs = 30000;
// Pause between two housekeeping passes (ms).
constexpr int kPassMs = 100;

// Word for a view's workState in the status report; any other value reads "unknown".
const char* StateWord(int state) {
  switch (state) {
    case kWorkCreated:
      return "isclosed";
    case kWorkRunning:
      return "isworking";
    case kWorkEnded:
      return "istobeclosed";
    default:
      return "unknown";
  }
}
}  // namespace

// lastDump_ starts at construction, so the first report comes one interval later.
CRTVPlayPool::CRTVPlayPool() : CThread(true), lastDump_(HBX2::Platform::GetTickCount()) {
  // Housekeeping only; a view marked for removal nudges the pass.
  SetInterval(kPassMs);
}

// Any views still listed are taken and stopped here; after DeleteAll or OnStop, Take finds none.
CRTVPlayPool::~CRTVPlayPool() {
  retiring_.Stop(Take([](const CRTVPlay&) { return true; }), logName_.c_str());
}

int CRTVPlayPool::AddPlay(CRtvTask* task, CUserContext* session, const std::shared_ptr<CRTVStream>& stream,
                          int window) {
  ViewPtr created;
  {
    HBX2::CAutoLock g(lock_);
    // mx_destory abandons the task before it takes the session's views: a view made
    // after that would outlive the session.
    if (closed_ || stream == nullptr || (task != nullptr && task->IsAbandoned())) return 0;
    // A view of the same receiver in the same window is reused only while neither it nor the
    // receiver is marked ended. A second AddPlay for window 5 on a live receiver gets the first
    // view's id; one on its way out is never handed back.
    for (const ViewPtr& view : views_) {
      if (view->stream == stream && view->window == window &&
          stream->workState.load(std::memory_order_acquire) != kWorkEnded &&
          view->workState.load(std::memory_order_acquire) != kWorkEnded) {
        return view->id;
      }
    }
    CClientInstance* instance = CClientInstance::Current();
    // nextId_ starts at 1 and only grows, so no view ever gets 0, the refusal answer.
    created = ViewPtr(new CRTVPlay(nextId_++, task, session, stream, window,
                                   instance != nullptr ? instance->PlayerLibrary() : nullptr, instance, arbiter_),
                      CThreadDeleter());
    views_.push_back(created);
  }
  // The view's thread starts after lock_ is released, so its start never runs under the pool's
  // lock.
  created->Resume();
  return created->id;
}

bool CRTVPlayPool::StopView(int id) {
  HBX2::CAutoLock g(lock_);
  for (const ViewPtr& view : views_) {
    if (view->id == id) {
      // MarkStop and AbortPtz run under lock_, keeping the lock order of lock_ before the view's
      // PTZ lock; Nudge has the pool's thread take the view out soon.
      view->MarkStop();
      view->AbortPtz();
      Nudge();
      return true;
    }
  }
  return false;
}

CRTVPlayPool::ViewPtr CRTVPlayPool::FindRunning(int id) {
  HBX2::CAutoLock g(lock_);
  for (const ViewPtr& view : views_) {
    // Ids are unique, so the first match decides: a view still being created or already ended
    // gives null.
    if (view->id == id) return view->workState.load(std::memory_order_acquire) == kWorkRunning ? view : nullptr;
  }
  return nullptr;
}

int CRTVPlayPool::CountByStream(const CRTVStream* stream) {
  HBX2::CAutoLock g(lock_);
  // Views already marked ended still count until a pass takes them out.
  return static_cast<int>(
      std::count_if(views_.begin(), views_.end(), [stream](const ViewPtr& v) { return v->stream.get() == stream; }));
}

void CRTVPlayPool::MarkByStream(const CRTVStream* stream) {
  HBX2::CAutoLock g(lock_);
  for (const ViewPtr& view : views_) {
    if (view->stream.get() == stream) view->MarkStop();
  }
  Nudge();
}

int CRTVPlayPool::Count() {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(views_.size());
}

template <class Pred>
std::vector<CRTVPlayPool::ViewPtr> CRTVPlayPool::Take(Pred pred) {
  std::vector<ViewPtr> taken;
  HBX2::CAutoLock g(lock_);
  for (auto it = views_.begin(); it != views_.end();) {
    // Erase returns the next element, so the loop skips nothing; each view is marked before it
    // leaves the list.
    if (pred(**it)) {
      (*it)->MarkStop();
      taken.push_back(std::move(*it));
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

std::vector<CRTVPlayPool::ViewPtr> CRTVPlayPool::TakeBySession(const CUserContext* session) {
  std::vector<ViewPtr> taken = Take([session](const CRTVPlay& v) { return v.session == session; });
  // Each view is asked to end and woken from its frame wait, without waiting here; the caller
  // stops them.
  for (const ViewPtr& view : taken) view->RequestStopAndWake();
  return taken;
}

void CRTVPlayPool::DeleteAll() {
  {
    HBX2::CAutoLock g(lock_);
    // AddPlay reads closed_ under the same lock, so once it is set no view is added and the Take
    // below catches every view.
    closed_ = true;
  }
  retiring_.Stop(Take([](const CRTVPlay&) { return true; }), logName_.c_str());
  Stop();
}

void CRTVPlayPool::OnStop() {
  retiring_.Stop(Take([](const CRTVPlay&) { return true; }), logName_.c_str());
}

void CRTVPlayPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr && instance->IsStopping()) return;
  uint32_t now = HBX2::Platform::GetTickCount();
  // Unsigned subtraction keeps the interval right when the tick count wraps.
  if (now - lastDump_ > kDumpIntervalMs) {
    DumpStatus();
    lastDump_ = now;
  }
  Cleanup();
}

void CRTVPlayPool::Cleanup() {
  std::vector<ViewPtr> marked =
      Take([](const CRTVPlay& v) { return v.workState.load(std::memory_order_acquire) == kWorkEnded; });
  if (!marked.empty()) retiring_.Stop(std::move(marked), logName_.c_str());
  retiring_.Sweep();
}

void CRTVPlayPool::DumpStatus() {
  // lock_ is held for the whole report, so no view leaves the list while it is written.
  HBX2::CAutoLock g(lock_);
  std::string text = "RTVPlay个数=" + std::to_string(views_.size()) +
                     " Tick:" + std::to_string(HBX2::Platform::GetTickCount());
  HBX2::LogWrite(logName_.c_str(), text + "\r\n打印开始-------------------------\r\n");
  int i = 1;
  for (const ViewPtr& view : views_) {
    const CRtvTask* t = view->stream->Task();
    text += "\r\n " + std::to_string(i++) + "[" + std::to_string(view->window) + "]" +
            " HWND=" + std::to_string(view->window) + " LastRun=" + std::to_string(view->GetLastRun()) +
            " HANDLE=" + std::to_string(view->player.load(std::memory_order_relaxed));
    if (t != nullptr) {
      text += " IP=" + t->Route().streamSvrIp + " PORT=" + std::to_string(t->Route().streamSvrPort) + " HostId=" + t->Request().hostId +
              " Channel=" + std::to_string(t->Request().channelIndex) + " CodeType=" + std::to_string(t->Request().streamCode);
    }
    text += std::string(" ") + StateWord(view->workState.load(std::memory_order_relaxed)) +
            " Skipped=" + std::to_string(view->skippedFrames.load(std::memory_order_relaxed));
  }
  HBX2::LogWrite(logName_.c_str(), text + "\r\n打印结束-------------------------\r\n");
}

}  // namespace MX
