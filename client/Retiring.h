// CRetiring: the threads of a pool on their way out (live and playback views, and their
// receivers). They are stopped together, outside every pool lock, so that a removal costs
// one stop bound however many threads go; one that does not end in time is given up whole
// and kept here, with everything it holds, until its thread returns.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "foundation/log/Logging.h"
#include "foundation/Thread.h"

namespace MX {

template <class T>
class CRetiring {
 public:
  using Ptr = std::shared_ptr<T>;

  // Requests every stop first, then waits for all of them together (CThread::StopTogether).
  // The caller holds no pool lock.
  void Stop(std::vector<Ptr> items, const char* logName) {
    std::vector<HBX2::CThread*> threads;
    for (const Ptr& item : items) threads.push_back(item.get());
    HBX2::CThread::StopTogether(threads);
    Keep(std::move(items), logName);
  }

  // Keeps the items whose threads still run (stopped elsewhere); drops the others.
  void Keep(std::vector<Ptr> items, const char* logName) {
    std::lock_guard<std::mutex> g(lock_);
    for (Ptr& item : items) {
      if (item->HasExited() || !item->IsStopRequested()) continue;
      HBX2::LogPrintf(logName, "thread %p did not stop in time: kept until it returns",
                      static_cast<void*>(item.get()));
      kept_.push_back(std::move(item));
    }
  }

  // Drops the kept items whose threads have ended since.
  void Sweep() {
    std::vector<Ptr> ended;
    {
      std::lock_guard<std::mutex> g(lock_);
      for (auto it = kept_.begin(); it != kept_.end();) {
        if ((*it)->HasExited()) {
          ended.push_back(std::move(*it));
          it = kept_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // `ended` goes here, outside the lock: the last reference deletes.
  }

  // Waits one more stop bound for the kept threads (StopTogether), then drops those that
  // ended. For an unload: the library's code goes with it, and a thread that returns
  // into it afterwards would run unmapped code. The caller holds no pool lock.
  void WaitKept() {
    std::vector<Ptr> items;
    {
      std::lock_guard<std::mutex> g(lock_);
      items = kept_;
    }
    if (items.empty()) return;
    std::vector<HBX2::CThread*> threads;
    for (const Ptr& item : items) threads.push_back(item.get());
    HBX2::CThread::StopTogether(threads);
    items.clear();
    Sweep();
  }

  template <class Pred>
  int CountIf(Pred pred) {
    std::lock_guard<std::mutex> g(lock_);
    int n = 0;
    for (const Ptr& item : kept_) n += pred(*item) ? 1 : 0;
    return n;
  }

  int Count() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(kept_.size());
  }

 private:
  std::mutex lock_;
  std::vector<Ptr> kept_;  // -- protected by lock_
};

// Deleter of pool members: deletes the object once its thread has ended, else leaves it
// (CThread::DeleteThread).
struct CThreadDeleter {
  void operator()(HBX2::CThread* thread) const { HBX2::CThread::DeleteThread(thread); }
};

}  // namespace MX
