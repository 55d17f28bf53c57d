#include "foundation/Thread.h"

#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {
constexpr int kStopPollMs = 2;
// Stop() gives the loop this long before it kills the thread.
constexpr uint32_t kStopWaitMs = 4999;
}  // namespace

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
  if (IsCurrentThread() || abandoned_.load(std::memory_order_acquire)) {
    thread_.detach();
    return;
  }
  // The loop sees the stop after at most one pause; anything longer is the owner's
  // fault (Stop() was not called) and the thread is left behind.
  uint32_t start = Platform::GetTickCount();
  while (!HasExited() && Platform::GetTickCount() - start <= kStopWaitMs) Platform::Sleep(kStopPollMs);
  if (HasExited()) {
    thread_.join();
  } else {
    Platform::DebugOutput("CThread: deleted while its thread runs; thread abandoned");
    thread_.detach();
  }
}

bool CThread::IsCurrentThread() const {
  return started_.load(std::memory_order_acquire) && thread_.get_id() == std::this_thread::get_id();
}

void CThread::Resume() {
  std::lock_guard<std::mutex> g(stateLock_);
  suspended_ = false;
  resumeTime_ = Platform::GetTickCount();
  if (!started_.load(std::memory_order_relaxed)) {
    thread_ = std::thread(&CThread::ThreadMain, this);
    started_.store(true, std::memory_order_release);
  }
  gate_.notify_all();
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

void CThread::WaitWhileSuspended() {
  std::unique_lock<std::mutex> g(stateLock_);
  gate_.wait(g, [this] { return !suspended_ || IsStopRequested(); });
}

bool CThread::Stop() {
  if (IsSuspended()) Resume();
  RequestStop();
  {
    // Wake a thread that is waiting in Suspend().
    std::lock_guard<std::mutex> g(stateLock_);
    gate_.notify_all();
  }
  if (!started_.load(std::memory_order_acquire)) return true;
  uint32_t start = Platform::GetTickCount();
  while (!HasExited()) {
    if (Platform::GetTickCount() - start > kStopWaitMs) return Kill();
    Platform::Sleep(kStopPollMs);
  }
  return true;
}

bool CThread::Kill() {
  try {
    OnStop();
  } catch (...) {
    return false;
  }
  RequestStop();
  if (!HasExited()) {
    abandoned_.store(true, std::memory_order_release);
    LogPrintf("hbxlog", "CThread::Kill index=%d: thread did not stop, abandoned", GetIndex());
  }
  return true;
}

void CThread::DeleteThread(CThread* thread) {
  if (thread == nullptr) return;
  if (!thread->started_.load(std::memory_order_acquire) || thread->HasExited()) {
    delete thread;
    return;
  }
  LogPrintf("hbxlog", "CThread index=%d still running: object leaked", thread->GetIndex());
  Platform::DebugOutput("CThread: object of a running thread leaked");
}

void CThread::ThreadMain() {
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
    if (pause > 0) Platform::Sleep(pause);
    if (IsStopRequested()) break;
    WaitWhileSuspended();
    if (IsStopRequested()) break;
    lastRun_.store(Platform::GetTickCount(), std::memory_order_relaxed);
    try {
      Run();
    } catch (...) {
    }
  }
  // A killed thread already had OnStop() run by its killer.
  if (!abandoned_.load(std::memory_order_acquire)) OnStop();
}

}  // namespace HBX2
