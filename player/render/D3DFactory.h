// CD3DFactory: the one thread that opens, resets and closes drawing devices (X
// connections). Requests come from any thread; each waits until the factory thread has
// carried it out, at most kRequestWaitMs: a request still running then (a stalled X
// server) is given up by its caller and fails, later requests fail at once until it
// returns, and the factory thread closes a device that such a request opened.
//
// Lock order: requestLock, then stateLock.
#pragma once

#include <mutex>
#include <string>

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"
#include "foundation/platform/Event.h"

namespace VXA {

class CRenderDevice;

class CD3DFactory : public HBX2::CThread {
 public:
  CD3DFactory();
  ~CD3DFactory() override;

  // Null when no display server answers.
  CRenderDevice* CreateDevice(const std::string& displayName);
  // Closes the device; the remaining reference count (always 0), -1 for null.
  int ReleaseDevice(CRenderDevice* device);
  // 1, or -1 when the connection cannot be re-established.
  int ResetDevice(CRenderDevice* device);
  // Ends the thread; later requests fail at once.
  void Stop();

  static constexpr int kRequestWaitMs = 5000;

  // Held by a renderer's set-up so that set-ups do not interleave; the renderer's own
  // device requests re-enter it on the same thread.
  HBX2::CCriticalSection& RequestLock() { return requestLock; }

 protected:
  void Run() override;

 private:
  enum Request { kNone = 0, kCreate = 1, kRelease = 2, kReset = 3 };
  // Caller's side of a request; returns the result. Holds requestLock.
  long Execute(Request code, CRenderDevice* device, const std::string& displayName,
               CRenderDevice** created);

  HBX2::CCriticalSection requestLock;
  HBX2::CEvent requestEvent{true, false};
  HBX2::CEvent doneEvent{true, false};
  // -- written by the requester under requestLock before requestEvent, read by the
  //    factory thread after it; results written before doneEvent.
  Request request = kNone;
  // -- protected by stateLock: a request is with the factory thread; its caller gave up
  std::mutex stateLock;
  bool busy = false;
  bool givenUp = false;
  CRenderDevice* argDevice = nullptr;
  std::string argDisplay;
  CRenderDevice* resultDevice = nullptr;
  long result = 1;
  bool stopped = false;  // under requestLock
};

}  // namespace VXA
