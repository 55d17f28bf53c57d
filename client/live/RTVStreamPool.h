// CRTVStreamPool: the live stream receivers, one per device channel, stream code and
// media server, shared by every view that shows it. Its thread writes a status report
// once a minute and removes receivers that no view uses any more.
//
// Lock order: the pool's lock, then the live view pool's lock (Cleanup asks the view
// pool for counts while holding its own); the view pool never calls back. No receiver is
// stopped under the lock: removal takes it out of the list, then stops it (Retiring.h).
// Views hold their receiver, so a receiver leaves memory with its last view.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/Retiring.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CClientInstance;
class CRTVPlayPool;
class CRTVStream;
class CRtvTask;
class CUserContext;

class CRTVStreamPool : public HBX2::CThread {
 public:
  using StreamPtr = std::shared_ptr<CRTVStream>;

  CRTVStreamPool() : CThread(true) { SetInterval(100); }
  ~CRTVStreamPool() override;

  // Worker thread: the receiver for the task's hostId, channelIndex, streamCode,
  // streamSvrIp and streamSvrPort (and channelId for requests by channel id); a running
  // one is shared, else a new one is started. The result holds a claim that keeps the
  // pool from removing it before the task's view exists: the caller ends it with
  // ReleaseClaim. Null when the task was abandoned meanwhile or the pool is closed.
  StreamPtr GetStream(CRtvTask* task, CUserContext* session);
  void ReleaseClaim(const CRTVStream* stream);

  // Host thread: takes every receiver of `session` that no view uses and nobody claims
  // out of the list, marked for removal (its connection aborted); the caller stops them
  // (StopTogether) and hands them back to Keep. A receiver that others still use stays,
  // without session, until the pool removes it.
  std::vector<StreamPtr> TakeBySession(const CUserContext* session);
  void Keep(std::vector<StreamPtr> streams) { retiring_.Keep(std::move(streams), logName_.c_str()); }
  // Stops every receiver (one stop bound), then the pool's thread.
  void DeleteAll();

  // Number of receivers (tests, reports).
  int Count();
  int GivenUpCount() { return retiring_.Count(); }

  // The live view pool that Cleanup and TakeBySession ask for view counts; the
  // instance sets it after creating both pools and clears it before the view pool goes.
  void SetViewPool(CRTVPlayPool* views);

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();
  void DumpStatus();
  std::vector<StreamPtr> TakeAll();
  CClientInstance* Instance() const;

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<StreamPtr> streams_;
  CRTVPlayPool* views_ = nullptr;
  bool closed_ = false;

  CRetiring<CRTVStream> retiring_;
  uint32_t lastDump_ = 0;  // pool thread only
  const std::string logName_ = "RTVStreamPool";
};

}  // namespace MX
