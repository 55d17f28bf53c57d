// CRTVPlayPool: the live views. Creates them for the live-view task, reuses a view that
// already shows the same receiver in the same window, finds running views for the
// exports, and its thread removes views marked for removal and writes a status report
// every 30 s. The pool never calls into the stream pool (see RTVStreamPool.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/live/RTVPlay.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CRTVStream;
class CRtvTask;
class CUserContext;

class CRTVPlayPool : public HBX2::CThread {
 public:
  CRTVPlayPool();
  ~CRTVPlayPool() override;

  // Worker thread: the view of `stream` in `window`, existing or new (started). Never
  // null.
  CRTVPlay* AddPlay(CRtvTask* task, CUserContext* session, CRTVStream* stream, int window);
  // Marks the view `view` (a value kept in a task; -1 or an unknown value is ignored) for
  // removal. True when the view was found.
  bool StopView(intptr_t view);
  // The view `view` when the pool holds it and it is running, else null. A view found is
  // pinned: the pool does not delete it until the caller passes it to Release.
  CRTVPlay* FindRunning(intptr_t view);
  void Release(CRTVPlay* view);
  // Number of views of `stream`.
  int CountByStream(const CRTVStream* stream);
  // Marks every view of `stream` for removal; stop: also stops their threads.
  void MarkByStream(const CRTVStream* stream, bool stop);
  // Stops and deletes every view of `session`.
  void DeleteBySession(const CUserContext* session);
  // Stops and deletes every view, then stops the pool's thread.
  void DeleteAll();
  int Count();

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();
  void DumpStatus();
  void StopAndDeleteLocked(size_t index);

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<CRTVPlay*> views_;

  uint32_t lastDump_;  // pool thread only
  const std::string logName_ = "RTVPlayPool";
};

}  // namespace MX
