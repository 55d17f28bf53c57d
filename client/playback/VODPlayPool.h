// CVODPlayPool: the playback views, kept in a handle table. A task keeps its view's
// handle; the exports look the view up by it, which pins the view (std::shared_ptr) for
// the length of the call, so a stopped and deleted view can never be confused with a
// later one.
//
// Removal never waits under a lock: StopVODPlay marks the view and nudges the pool's
// thread, which takes it and its receiver out of their lists and stops both threads
// together (Retiring.h); mx_destory takes a session's views and receivers the same way
// and stops them together with its live ones. A view that does not stop in time is given
// up whole and kept, with its receiver, until its thread returns.
//
// Lock order: lock_ (closing, and each view's check for abandonment and listing), then
// the receiver pool's lock (CVODStreamPool). The table locks itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Retiring.h"
#include "client/playback/VODPlay.h"
#include "foundation/HandleTable.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CUserContext;
class CTask;
class CVODStream;
class CVODStreamPool;

class CVODPlayPool : public HBX2::CThread {
 public:
  using ViewPtr = std::shared_ptr<CVODPlay>;

  CVODPlayPool();
  ~CVODPlayPool() override;

  // The receiver pool that AddPlay asks for receivers; set by the instance before the
  // first task runs.
  void SetStreamPool(CVODStreamPool* streams) { streams_ = streams; }

  // Worker thread: starts a view and its receiver for the task's recording; the view's
  // handle, or -1 when none could be made, the task was abandoned meanwhile (its session
  // closed) or the pool is closed.
  int AddPlay(CTask* task, CUserContext* session);
  // The view of `handle`, pinned while the caller holds it; null when unknown.
  ViewPtr Find(intptr_t handle);
  // Marks the view for removal; 1, or -2 when the handle is unknown.
  int StopVODPlay(intptr_t handle);
  // A JPEG snapshot of the view below the user's data folder ("Ferrow/Capture"); `path`
  // gets the file. False when the view is unknown or no picture was written.
  bool SnapshotOf(intptr_t handle, std::string& path);
  int Count();
  // Takes every view of `session` out of the table, marked and asked to stop; the caller
  // takes their receivers too, stops all of them together (StopTogether) and hands the
  // views back to Keep.
  std::vector<ViewPtr> TakeBySession(const CUserContext* session);
  // Keeps the views among `views` whose threads still run until they end.
  void Keep(std::vector<ViewPtr> views) { retiring_.Keep(std::move(views), logName_.c_str()); }
  // Stops every view and receiver (one stop bound), then the pool's thread; later AddPlay
  // gets -1.
  void DeleteAll();
  // Views given up at their stop whose threads still run.
  int GivenUpCount() { return retiring_.Count(); }
  // Unload: waits one more stop bound for the views given up (CRetiring::WaitKept).
  void WaitGivenUp() { retiring_.WaitKept(); }

  // Pause between two housekeeping passes when nothing nudges the pool (ms): mx_vod_stop
  // nudges, a view that ends itself (its player could not be created) waits for the pass.
  static constexpr int kPassMs = 1000;

 protected:
  void OnStop() override;
  void Run() override;

 private:
  // Takes the views for which pred(view) holds out of the table, marked and asked to stop.
  template <class Pred>
  std::vector<ViewPtr> Take(Pred pred);
  // Takes the views' receivers, stops views and receivers together, keeps what still runs.
  void Retire(std::vector<ViewPtr> views);

  HBX2::CHandleTable<ViewPtr> views_;  // locks itself
  CVODStreamPool* streams_ = nullptr;

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  bool closed_ = false;

  CRetiring<CVODPlay> retiring_;
  uint32_t lastReport_;  // pool thread only
  const std::string logName_ = "VODPlayPool";
};

}  // namespace MX
