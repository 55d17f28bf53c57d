// One queued log line (CLogContext) and one named log with its queue
// (CLogContextHandle).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace HBX2 {

struct CLogContext {
  char stamp[20];  // "YYYY-MM-DD HH:MM:SS", local time at queueing
  int day;         // YYYYMMDD of the same moment; a batch never spans two days
  std::string text;
};

class CLogContextHandle {
 public:
  explicit CLogContextHandle(std::string fullName) : name(std::move(fullName)) {}

  const std::string name;  // prefix + caller's name, or "LOG"

  // Any thread.
  void Push(CLogContext&& line) {
    std::lock_guard<std::mutex> g(queueLock);
    queue.push_back(std::move(line));
    queued.store(static_cast<int>(queue.size()), std::memory_order_release);
  }
  // Lines waiting; read without the queue lock to choose the next log.
  int Queued() const { return queued.load(std::memory_order_acquire); }

  std::mutex queueLock;
  std::deque<CLogContext> queue;  // -- protected by queueLock
  std::atomic<int> queued{0};     // queue.size(), written under queueLock

  // -- logger thread only (roundMark under the logger's map lock)
  uint64_t roundMark = 0;
  int failures = 0;            // consecutive failures to prepare the file
  bool zipFailed = false;      // the last archive attempt failed...
  uint32_t zipFailedTick = 0;  // ...at this tick (ms); retried a minute later
};

}  // namespace HBX2
