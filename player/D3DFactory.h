// CD3DFactory: the one thread on which every drawing device is created, reset and
// released. Other threads hand it a request and block until it ran; a request made on
// the factory thread itself (a request inside a request) runs at once.
#pragma once

#include <atomic>
#include <functional>

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"
#include "foundation/platform/Event.h"

namespace VXA {

class CD3DFactory : public HBX2::CThread {
 public:
  CD3DFactory();
  ~CD3DFactory() override;

  // Runs `request` on the factory thread and returns its result; -1 once the factory
  // is stopped. Requests are served one at a time in the order they take RequestLock().
  int Execute(const std::function<int()>& request);
  // Held by Execute for a whole request; a caller may hold it around several requests
  // (it is re-entrant) so that no other thread's request comes in between.
  HBX2::CCriticalSection& RequestLock() { return requestLock; }
  // Ends the thread; waits for a request in progress.
  void Stop();

 protected:
  void Run() override;
  void OnStart() override;

 private:
  HBX2::CCriticalSection requestLock;
  HBX2::CEvent requestEvent;
  HBX2::CEvent doneEvent;
  std::atomic<bool> stopped{false};
  // -- handed over through the events: written by the requester before requestEvent,
  //    result written by the thread before doneEvent
  const std::function<int()>* pending = nullptr;
  int result = -1;
};

}  // namespace VXA
