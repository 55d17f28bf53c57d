// Auto- and manual-reset events on a mutex and a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace HBX2 {

class CEvent {
 public:
  // manualReset: Set releases every waiter and stays set until Reset; otherwise Set
  // releases one waiter and the event resets itself.
  explicit CEvent(bool manualReset = false, bool initialState = false)
      : manual_(manualReset), signalled_(initialState) {}

  void Set() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = true;
    if (manual_) cv_.notify_all(); else cv_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
  }
  // Waits at most `ms` milliseconds (negative: no limit). True when signalled.
  bool Wait(int ms = -1) {
    std::unique_lock<std::mutex> g(m_);
    auto ready = [this] { return signalled_; };
    if (ms < 0) cv_.wait(g, ready);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(ms), ready)) return false;
    if (!manual_) signalled_ = false;
    return true;
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(m_);
    return signalled_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool signalled_;
};

}  // namespace HBX2
