// CWindowWatcher: whether host windows are viewable (mapped, and every ancestor up to the
// root mapped too), learned from the X server of $DISPLAY on a connection of its own
// (XCB: errors come back per request, no process-wide handler is involved).
//
// Watch(window) selects StructureNotify on the window and on each of its ancestors. Event
// masks are per client: this connection's selection leaves the host's own (its input
// events among them) untouched. On Map, Unmap, Reparent (the ancestors are walked again)
// and Destroy the watcher's thread asks the server for the window's map state and stores
// the answer in the window's CWindowState, waking whoever waits on it.
//
// Without a display, before the first answer, or for an id the server does not know, a
// window counts as viewable: views draw as they always did. A destroyed window is not
// viewable. Window 0 is never watched.
//
// Threads: Watch from any thread (never blocks on the server: the watcher's thread does
// every X request); the states from any thread. A stop ends the thread's round trip to a
// stalled server at once (its socket is shut); only its connect, which happens once, is
// waited for within the stop bound, and given up after it (CThread). Lock order: lock_ only, or a state's lock
// only; nothing is called under either.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Thread.h"

struct xcb_connection_t;

namespace HBX2 {

class CWindowState {
 public:
  bool Viewable() const { return viewable_.load(std::memory_order_acquire); }
  // Sleeps until the window is viewable, `done()` holds or `timeoutMs` passed; true when
  // viewable. Whoever changes what `done` reads calls Wake() afterwards.
  template <class Done>
  bool WaitViewable(Done done, int timeoutMs) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return Viewable() || done(); });
    return Viewable();
  }
  void Wake();
  // Watcher thread (and tests): stores the state and wakes the waiters on a change.
  void Set(bool viewable);

 private:
  // Release/acquire: a view that reads true after a map sees nothing else of ours, but the
  // order keeps a reader from seeing a value older than the wake-up that woke it.
  std::atomic<bool> viewable_{true};
  // Orders the waiters' checks with Set and Wake (guards no data).
  std::mutex lock_;
  std::condition_variable changed_;
};

class CWindowWatcher : public CThread {
 public:
  // The thread starts at once and connects to $DISPLAY.
  CWindowWatcher();
  ~CWindowWatcher() override;

  // The state of `window`, shared by every caller that watches it; null for window 0.
  std::shared_ptr<CWindowState> Watch(uint32_t window);
  // True once the thread gave up on the X server (no $DISPLAY, no connection, the
  // connection lost): every window counts as viewable from then on.
  bool NoServer() const { return noServer_.load(std::memory_order_acquire); }

 protected:
  void Run() override;
  // The thread sleeps in poll(): the wake-up descriptor ends it, and a shut socket ends a
  // round trip to a stalled server.
  void OnWakeForStop() override;

 private:
  struct Watched {
    std::weak_ptr<CWindowState> state;
    std::vector<uint32_t> ancestors;  // parent first, the root left out
    bool destroyed = false;
  };
  // Watcher thread: the X work of each pass.
  bool Connect();
  void TakeNew();
  // Notes in `changed` the watched windows whose state an event may have changed.
  void Handle(uint8_t type, uint32_t window, std::vector<uint32_t>& changed);
  // Selects the events on the window and its ancestors (noted in `w`); false for an id
  // the server does not know.
  bool Walk(uint32_t window, Watched& w);
  // Reads the map states of `windows` and stores them.
  void Update(const std::vector<uint32_t>& windows);
  void LoseServer();

  const int wakeFd_;  // eventfd: new windows or a stop
  std::atomic<int> socketFd_{-1};  // the X connection's socket once connected (shut at a stop)
  std::atomic<bool> noServer_{false};

  // -- protected by lock_
  std::mutex lock_;
  std::map<uint32_t, std::weak_ptr<CWindowState>> states_;
  std::vector<uint32_t> new_;

  // -- watcher thread only
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  std::map<uint32_t, Watched> watched_;
};

}  // namespace HBX2
