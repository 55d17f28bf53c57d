// CRTVStreamPool: the live stream receivers, one per device channel, stream and media
// server, shared by every view that shows it; its thread removes unused receivers.
#pragma once

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CUserContext;
class CTask;
class CRTVStream;

class CRTVStreamPool : public HBX2::CThread {
 public:
  CRTVStreamPool() : CThread(true) {}

  // The receiver for the task's device, channel index, stream code and media server,
  // shared with the views that show the same; null when none could be made.
  CRTVStream* GetStream(CTask* task, CUserContext* session);
  // Stops and deletes every receiver of `session`.
  void DeleteBySession(const CUserContext* session);

 protected:
  void Run() override {}

 private:
  HBX2::CCriticalSection lock_;
};

}  // namespace MX
