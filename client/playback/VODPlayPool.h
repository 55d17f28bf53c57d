// CVODPlayPool: the playback views, kept in a handle table. A task keeps its view's
// handle; the exports look the view up by it, which pins the view (std::shared_ptr) for
// the length of the call, so a stopped and deleted view can never be confused with a
// later one. Removal is two-phased and never waits: StopView marks the view; the pool's
// thread kills its receiver and asks the view's thread to stop, and drops the view from
// the table on a later pass once its thread has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/playback/VODPlay.h"
#include "foundation/HandleTable.h"
#include "foundation/Thread.h"

namespace MX {

class CUserContext;
class CTask;
class CVODStreamPool;

class CVODPlayPool : public HBX2::CThread {
 public:
  CVODPlayPool();
  ~CVODPlayPool() override;

  // The receiver pool that AddPlay asks for receivers; set by the instance before the
  // first task runs.
  void SetStreamPool(CVODStreamPool* streams) { streams_ = streams; }

  // Worker thread: starts a view and its receiver for the task's recording; the view's
  // handle, or -1 when none could be made.
  int AddPlay(CTask* task, CUserContext* session);
  // The view of `handle`, pinned while the caller holds it; null when unknown.
  std::shared_ptr<CVODPlay> Find(intptr_t handle);
  // Marks the view for removal; 1, or -2 when the handle is unknown.
  int StopVODPlay(intptr_t handle);
  // A JPEG snapshot of the view below the user's data folder ("Ferrow/Capture"); `path`
  // gets the file. False when the view is unknown or no picture was written.
  bool SnapshotOf(intptr_t handle, std::string& path);
  int Count();
  // Host thread: stops every view of `session` (all with null) and waits a bounded time
  // for their threads, never under a lock; views still running go on a later pass.
  void DeleteBySession(const CUserContext* session);
  void DeleteAll() { DeleteBySession(nullptr); }

  static constexpr uint32_t kDeleteWaitMs = 2000;

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();

  HBX2::CHandleTable<std::shared_ptr<CVODPlay>> views_;  // locks itself
  CVODStreamPool* streams_ = nullptr;
  uint32_t lastReport_;  // pool thread only
  const std::string logName_ = "VODPlayPool";
};

}  // namespace MX
