// Waiting in tests for something another thread or process does on its own schedule.
#pragma once

#include <chrono>
#include <thread>

namespace mxtest {

// Polls `condition` every 2 ms until it holds or `ms` pass; whether it held.
template <class Condition>
bool WaitFor(Condition condition, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mxtest
