// CWorker: a thread of the worker pool that runs one task at a time and then waits,
// suspended, for the next (WorkerPool.h).
#pragma once

#include <atomic>
#include <memory>

#include "foundation/Thread.h"

namespace MX {

class CTask;

// What the pool shares with its workers; outlives the pool while an abandoned worker
// still runs.
struct CWorkerShared {
  // Workers not yet retired. A worker that finishes a task retires (exits) only while
  // more than kMaxIdleWorkers are counted; the count is taken with a compare-exchange so
  // that workers finishing together never retire below the limit.
  std::atomic<int> liveWorkers{0};
  static constexpr int kMaxIdleWorkers = 30;
  bool TryRetire();
};

class CWorker : public HBX2::CThread {
 public:
  CWorker(std::shared_ptr<CWorkerShared> shared, int index);
  ~CWorker() override;

  // Hands a task over (with the caller's reference). Called by the pool under its lock,
  // only while the worker is idle (suspended, or created and not yet started).
  void Give(CTask* task);

 protected:
  void Run() override;

 private:
  std::shared_ptr<CWorkerShared> shared_;
  // The task to run; set by the pool's thread of Assign, taken by this worker.
  // release/acquire: the task's fields written by LoadJson are seen by Run.
  std::atomic<CTask*> task_{nullptr};
};

}  // namespace MX
