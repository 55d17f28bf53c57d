/*
 * Runs requests on one dedicated thread. Execute stores a pointer to the caller's function,
 * signals requestEvent and blocks on doneEvent. Run waits for that signal, calls the function,
 * stores its result and signals back. requestLock serialises requesters, and Stop sets the stopped
 * flag under it, so no request starts once Stop has taken the lock.
 */
#include "player/D3DFactory.h"

#include "player/VXAContext.h"

namespace VXA {

namespace {
// The thread and the requester look at the stop flag at least this often (ms).
constexpr int kPollMs = 100;
}  // namespace

CD3DFactory::CD3DFactory() : HBX2::CThread(true) { SetInterval(0); }

CD3DFactory::~CD3DFactory() { Stop(); }

void CD3DFactory::OnStart() { RegisterThreadName("CD3DFactory"); }

void CD3DFactory::Run() {
  if (!requestEvent.Wait(kPollMs)) return;
  if (pending != nullptr) {
    result = (*pending)();
    pending = nullptr;
  }
  doneEvent.Set();
}

int CD3DFactory::Execute(const std::function<int()>& request) {
  // On the factory thread itself, waiting for its own Run would never end, so the request runs
  // directly.
  if (IsCurrentThread()) return request();
  HBX2::CAutoLock g(requestLock);
  if (stopped.load(std::memory_order_acquire)) return -1;
  // Points at the caller's own object; it stays valid because the caller blocks below.
  pending = &request;
  result = -1;
  doneEvent.Reset();
  requestEvent.Set();
  while (!doneEvent.Wait(kPollMs)) {
    // If the thread ended without serving the request, returns -1 instead of waiting forever.
    if (HasExited()) {
      pending = nullptr;
      return -1;
    }
  }
  return result;
}

void CD3DFactory::Stop() {
  {
    HBX2::CAutoLock g(requestLock);
    stopped.store(true, std::memory_order_release);
  }
  if (!IsSuspended()) HBX2::CThread::Stop();
}

}  // namespace VXA
