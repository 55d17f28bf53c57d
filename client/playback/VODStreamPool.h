// CVODStreamPool: the playback stream receivers, one per playback view; its thread
// deletes stopped receivers once their threads have ended.
#pragma once

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CUserContext;

class CVODStreamPool : public HBX2::CThread {
 public:
  CVODStreamPool() : CThread(true) {}

  // Stops every receiver of `session`.
  void DeleteBySession(const CUserContext* session);

 protected:
  void Run() override {}

 private:
  HBX2::CCriticalSection lock_;
};

}  // namespace MX
