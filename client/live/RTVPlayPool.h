// CRTVPlayPool: the live views and the thread that removes stopped ones.
#pragma once

#include <cstdint>

#include "client/live/RTVPlay.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CUserContext;
class CTask;
class CRTVStream;

class CRTVPlayPool : public HBX2::CThread {
 public:
  CRTVPlayPool() : CThread(true) {}

  // The view of `stream` in window `hWnd` (reused when one exists), or null.
  CRTVPlay* AddPlay(CTask* task, CUserContext* session, CRTVStream* stream, int hWnd);
  // Stops the view `view` (a value kept in a task; -1 or an unknown value is ignored).
  // True when the view was found.
  bool StopView(intptr_t view);
  // The view `view` when the pool holds it and it is running, else null.
  CRTVPlay* FindRunning(intptr_t view);
  // Stops and deletes every view of `session`.
  void DeleteBySession(const CUserContext* session);

 protected:
  void Run() override {}

 private:
  HBX2::CCriticalSection lock_;
};

}  // namespace MX
