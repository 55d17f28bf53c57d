// CRTVStreamPool: the live stream receivers, one per device channel, stream code and
// media server, shared by every view that shows it. Its thread writes a status report
// once a minute and removes receivers that no view uses any more.
//
// Lock order: the pool's lock, then the live view pool's lock (Cleanup asks the view
// pool for counts while holding its own); the view pool never calls back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
  CRTVStreamPool() : CThread(true) {}
  ~CRTVStreamPool() override;

  // Worker thread: the receiver for the task's hostId, channelIndex, streamCode,
  // streamSvrIp and streamSvrPort (and channelId for requests by channel id); a running
  // one is shared, else a new one is started.
  // The result holds a claim that keeps the pool from removing it before the task's view
  // exists: the caller ends it with ReleaseClaim. Never null.
  CRTVStream* GetStream(CRtvTask* task, CUserContext* session);
  void ReleaseClaim(CRTVStream* stream);

  // Host thread: stops and deletes every receiver of `session` that no other view uses
  // and no task has claimed; any other stays, without session.
  void DeleteBySession(const CUserContext* session);
  // Stops and deletes every receiver, then stops the pool's thread.
  void DeleteAll();

  // Number of receivers (tests, reports).
  int Count();

  // The live view pool that Cleanup and DeleteBySession ask for view counts; the
  // instance sets it after creating both pools and clears it before the view pool goes.
  void SetViewPool(CRTVPlayPool* views);

 protected:
  void OnStop() override;
  void Run() override;

 private:
  void Cleanup();
  void DumpStatus();
  // Under lock_: stops and deletes streams_[index].
  void RemoveLocked(size_t index);
  void StopAllLocked();
  CClientInstance* Instance() const;

  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<CRTVStream*> streams_;
  CRTVPlayPool* views_ = nullptr;

  uint32_t lastDump_ = 0;  // pool thread only
  const std::string logName_ = "RTVStreamPool";
};

}  // namespace MX
