#include "client/tasks/Worker.h"

#include "client/tasks/Task.h"
#include "foundation/log/Logging.h"

namespace MX {

bool CWorkerShared::TryRetire() {
  int n = liveWorkers.load(std::memory_order_relaxed);
  while (n > kMaxIdleWorkers) {
    if (liveWorkers.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

CWorker::CWorker(std::shared_ptr<CWorkerShared> shared, int index) : CThread(true), shared_(std::move(shared)) {
  SetIndex(index);
}

CWorker::~CWorker() {
  // A task handed over but never run (the pool stopped first).
  CTask* task = task_.exchange(nullptr, std::memory_order_acq_rel);
  if (task != nullptr) task->Release();
}

void CWorker::Give(CTask* task) {
  CTask* previous = task_.exchange(task, std::memory_order_acq_rel);
  if (previous != nullptr) previous->Release();
}

void CWorker::Run() {
  CTask* task = task_.exchange(nullptr, std::memory_order_acq_rel);
  if (task != nullptr && !task->IsAbandoned()) {
    try {
      task->Run();
    } catch (...) {
      // Run once, whatever happens: a task that throws is not started again.
      HBX2::LogPrintf("CActor", "task %d: Run threw; dropped", task->Handle());
    }
  }
  if (task != nullptr) task->Release();
  if (IsStopRequested()) return;
  if (shared_->TryRetire()) {
    RequestStop();
    return;
  }
  // The pool hands the next task over only while this worker counts as suspended, and
  // Resume() opens the gate even when it comes before the wait: no hand-over is lost.
  Suspend();
}

}  // namespace MX
