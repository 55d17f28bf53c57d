// CWorkerPool: runs each task once on a worker thread. Workers are created on demand and
// reused; at most 30 idle workers are kept (Worker.h), none of them longer than 5 s. The
// pool's own thread retires those, removes the workers that exited and reports every
// 10 s that it is alive.
//
// Lock order: the pool's lock_, then a worker's own state lock (inside CThread).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "client/tasks/Worker.h"
#include "foundation/Thread.h"

namespace MX {

class CTask;

class CWorkerPool : public HBX2::CThread {
 public:
  CWorkerPool();
  ~CWorkerPool() override;

  // Hands `task` (with the caller's reference) to an idle worker, or to a new one. Host
  // threads. After StopAll the task is dropped.
  void Assign(CTask* task);

  // Asks every worker to stop, waits up to `waitMs` ms in all for running tasks to end,
  // deletes the workers that ended and abandons (leaks) the others, then stops the
  // pool's thread.
  void StopAll(int waitMs);

  int Count();
  // Workers waiting for a task.
  int IdleCount();

 protected:
  void Run() override;

 private:
  static constexpr uint32_t kReportIntervalMs = 10000;
  // A worker waiting this long for a task exits (ms).
  static constexpr uint32_t kIdleRetireMs = 5000;

  std::shared_ptr<CWorkerShared> shared_;
  uint32_t lastReport_;  // pool thread only

  // -- protected by lock_
  std::mutex lock_;
  std::vector<CWorker*> workers_;
  bool stopping_ = false;
};

}  // namespace MX
