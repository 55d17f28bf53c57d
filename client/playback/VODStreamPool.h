// CVODStreamPool: the playback stream receivers, one per playback view. Removal is
// two-phased and never waits: once the view pool has killed a receiver (KillChannel), the
// pool's thread asks its thread to stop and aborts its connection, and lets go of it on a
// later pass once the thread has left its loop.
//
// Lock: lock_ guards streams_ only; no thread is waited for while it is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CTask;
class CUserContext;
class CVODStream;

class CVODStreamPool : public HBX2::CThread {
 public:
  CVODStreamPool();
  ~CVODStreamPool() override;

  // Worker thread: a new receiver for the task's recording, started; null when it cannot
  // be made.
  std::shared_ptr<CVODStream> Create(CTask* task, CUserContext* session);
  int Count();
  // Host thread: ends every receiver of `session` (all with null), waits a bounded time
  // for their threads outside the lock and lets go of those that ended; the rest go on a
  // later pass.
  void DeleteBySession(const CUserContext* session);
  void DeleteAll() { DeleteBySession(nullptr); }

  // Time DeleteBySession waits for the receivers' threads, ms.
  static constexpr uint32_t kDeleteWaitMs = 2000;

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<std::shared_ptr<CVODStream>> streams_;

  uint32_t lastReport_;  // pool thread only
  const std::string logName_ = "VODStreamPool";
};

}  // namespace MX
