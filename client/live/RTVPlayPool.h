// CRTVPlayPool: the live views. Creates them for the live-view task, reuses a view that
// already shows the same receiver in the same window, finds running views for the
// exports, and its thread removes views marked for removal and writes a status report
// every 30 s. The pool never calls into the stream pool (see RTVStreamPool.h).
//
// Views are reached by id, a number given at creation and never reused, which the task
// keeps; a lookup pins the view for the caller. Views are stopped only outside lock_:
// removing takes them out of the list under it, then stops them together (Retiring.h).
//
// Lock order: lock_, then a view's PTZ lock (StopView aborts its command); the stream
// pool may hold its own lock when it calls in (RTVStreamPool.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/live/RTVPlay.h"
#include "client/Retiring.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CRTVStream;
class CRtvTask;
class CUserContext;

class CRTVPlayPool : public HBX2::CThread {
 public:
  using ViewPtr = std::shared_ptr<CRTVPlay>;

  CRTVPlayPool();
  ~CRTVPlayPool() override;

  // Worker thread: the id of the view of `stream` in `window`, existing or new (started);
  // 0 when the task was abandoned meanwhile (its session closed) or the pool is closed.
  int AddPlay(CRtvTask* task, CUserContext* session, const std::shared_ptr<CRTVStream>& stream, int window);
  // Marks the view for removal. False for an unknown id.
  bool StopView(int id);
  // The view of `id` when it is running, pinned for the caller; else null.
  ViewPtr FindRunning(int id);
  // Number of views of `stream` still in the list.
  int CountByStream(const CRTVStream* stream);
  // Marks every view of `stream` for removal.
  void MarkByStream(const CRTVStream* stream);
  // Takes every view of `session` out of the list, marks it and requests its stop; the
  // caller stops them (StopTogether) and hands them back to Keep.
  std::vector<ViewPtr> TakeBySession(const CUserContext* session);
  // Keeps the views among `views` whose threads still run until they end.
  void Keep(std::vector<ViewPtr> views) { retiring_.Keep(std::move(views), logName_.c_str()); }
  // Stops every view (one stop bound), then the pool's thread; later AddPlay gets 0.
  void DeleteAll();
  int Count();
  // Views given up at their stop whose threads still run.
  int GivenUpCount() { return retiring_.Count(); }
  // Unload: waits one more stop bound for the views given up (CRetiring::WaitKept).
  void WaitGivenUp() { retiring_.WaitKept(); }

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();
  void DumpStatus();
  // Takes the views for which pred(view) holds out of the list, marked for removal.
  template <class Pred>
  std::vector<ViewPtr> Take(Pred pred);

  // The views' turns at giving up work in an overload; views that outlive the pool keep it.
  const std::shared_ptr<CFeedArbiter> arbiter_ = std::make_shared<CFeedArbiter>();

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<ViewPtr> views_;
  int nextId_ = 1;
  bool closed_ = false;

  CRetiring<CRTVPlay> retiring_;
  uint32_t lastDump_;  // pool thread only
  const std::string logName_ = "RTVPlayPool";
};

}  // namespace MX
