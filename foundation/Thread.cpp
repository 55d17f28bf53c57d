#include "foundation/Thread.h"

#include <system_error>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {
constexpr int kStopPollMs = 2;
// Stop() gives the loop this long before it kills the thread.
constexpr uint32_t kStopWaitMs = 4999;
// DeleteThread() waits this long for a thread that was asked to stop (a woken idle
// thread leaves its loop within microseconds).
constexpr uint32_t kDeleteGraceMs = 200;
}  // namespace

// The thread is started by the first Resume(), never here: the subclass is not
// constructed yet, and its Run() must not be reachable before it is.
CThread::CThread(bool createSuspended) : suspended_(true) {
  (void)createSuspended;
  uint32_t now = Platform::GetTickCount();
  suspendTime_ = resumeTime_ = now;
  lastRun_.store(now, std::memory_order_relaxed);
}

CThread::~CThread() {
  RequestStop();
  {
    std::lock_guard<std::mutex> g(stateLock_);
    suspended_ = false;
  }
  gate_.notify_all();
  if (!thread_.joinable()) return;
  if (IsCurrentThread()) {
    thread_.detach();
    return;
  }
  if (!HasExited() && !abandoned_.load(std::memory_order_acquire)) {
    // The loop sees the stop after at most one pause; anything longer is the owner's
    // fault (Stop() was not called).
    uint32_t start = Platform::GetTickCount();
    while (!HasExited() && Platform::GetTickCount() - start <= kStopWaitMs) Platform::Sleep(kStopPollMs);
  }
  if (HasExited()) {
    thread_.join();
  } else {
    // Owners delete through DeleteThread(), which never gets here.
    Platform::DebugOutput("CThread: deleted while its thread runs; thread abandoned");
    thread_.detach();
  }
}

bool CThread::IsCurrentThread() const {
  return started_.load(std::memory_order_acquire) && thread_.get_id() == std::this_thread::get_id();
}

void CThread::Resume() {
  bool failed = false;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    suspended_ = false;
    resumeTime_ = Platform::GetTickCount();
    if (!started_.load(std::memory_order_relaxed)) {
      try {
        thread_ = std::thread(&CThread::ThreadMain, this);
        started_.store(true, std::memory_order_release);
      } catch (const std::system_error&) {
        failed = true;
      }
    }
  }
  gate_.notify_all();
  if (failed) {
    Platform::DebugOutput("CThread::Resume: the thread could not be created");
    LogPrintf("hbxlog", "CThread::Resume index=%d: the thread could not be created", GetIndex());
  }
}

void CThread::Suspend() {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    suspended_ = true;
    suspendTime_ = Platform::GetTickCount();
  }
  if (IsCurrentThread()) WaitWhileSuspended();
}

bool CThread::IsSuspended() {
  std::lock_guard<std::mutex> g(stateLock_);
  return suspended_;
}

uint32_t CThread::SuspendedForMs() {
  std::lock_guard<std::mutex> g(stateLock_);
  return suspended_ ? Platform::GetTickCount() - suspendTime_ : 0;
}

void CThread::WaitWhileSuspended() {
  std::unique_lock<std::mutex> g(stateLock_);
  gate_.wait(g, [this] { return !suspended_ || IsStopRequested(); });
}

void CThread::Pause(int ms) {
  std::unique_lock<std::mutex> g(stateLock_);
  gate_.wait_for(g, std::chrono::milliseconds(ms), [this] { return nudged_ || IsStopRequested(); });
  nudged_ = false;
}

void CThread::Nudge() {
  std::lock_guard<std::mutex> g(stateLock_);
  nudged_ = true;
  gate_.notify_all();
}

void CThread::Wake() {
  std::lock_guard<std::mutex> g(stateLock_);
  gate_.notify_all();
}

void CThread::RequestStopAndWake() {
  if (IsSuspended() && !IsCurrentThread()) Resume();
  RequestStop();
  Wake();
  OnWakeForStop();
}

bool CThread::Stop() {
  if (IsCurrentThread()) {
    // A thread cannot wait for its own loop to end.
    RequestStop();
    return false;
  }
  RequestStopAndWake();
  if (!started_.load(std::memory_order_acquire)) return true;
  uint32_t start = Platform::GetTickCount();
  while (!HasExited()) {
    if (Platform::GetTickCount() - start > kStopWaitMs) {
      Kill();
      return false;
    }
    Platform::Sleep(kStopPollMs);
  }
  return true;
}

bool CThread::Kill() {
  RequestStop();
  Wake();
  if (!started_.load(std::memory_order_acquire) || HasExited()) return true;
  // Its OnStop() would race the pass still running: the thread runs it when it returns.
  if (!abandoned_.exchange(true, std::memory_order_acq_rel)) {
    LogPrintf("hbxlog", "CThread index=%d did not stop in time: given up", GetIndex());
    // The thread runs this library's code until it returns: an unload must not unmap it.
    Platform::KeepMapped(reinterpret_cast<const void*>(&CThread::StopTogether));
  }
  return false;
}

void CThread::StopTogether(const std::vector<CThread*>& threads) {
  for (CThread* t : threads) {
    if (t != nullptr) t->RequestStopAndWake();
  }
  uint32_t start = Platform::GetTickCount();
  for (CThread* t : threads) {
    if (t == nullptr || t->IsCurrentThread() || !t->started_.load(std::memory_order_acquire)) continue;
    while (!t->HasExited() && Platform::GetTickCount() - start <= kStopWaitMs) Platform::Sleep(kStopPollMs);
    if (!t->HasExited()) t->Kill();
  }
}

void CThread::DeleteThread(CThread* thread) {
  if (thread == nullptr) return;
  if (thread->started_.load(std::memory_order_acquire) && !thread->HasExited() && thread->IsStopRequested()) {
    uint32_t start = Platform::GetTickCount();
    while (!thread->HasExited() && Platform::GetTickCount() - start <= kDeleteGraceMs) Platform::Sleep(1);
  }
  if (!thread->started_.load(std::memory_order_acquire) || thread->HasExited()) {
    delete thread;
    return;
  }
  LogPrintf("hbxlog", "CThread index=%d still running: object leaked", thread->GetIndex());
  Platform::DebugOutput("CThread: object of a running thread leaked");
}

void CThread::ThreadMain() {
  {
    // Everything this thread does happens after the Resume() that created it.
    std::lock_guard<std::mutex> g(stateLock_);
  }
  try {
    Loop();
  } catch (...) {
  }
  exited_.store(true, std::memory_order_release);
}

void CThread::Loop() {
  OnStart();
  for (;;) {
    int pause = GetInterval();
    if (pause > 0) Pause(pause);
    if (IsStopRequested()) break;
    WaitWhileSuspended();
    if (IsStopRequested()) break;
    lastRun_.store(Platform::GetTickCount(), std::memory_order_relaxed);
    try {
      Run();
    } catch (...) {
    }
  }
  OnStop();
}

}  // namespace HBX2
