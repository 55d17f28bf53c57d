// Critical sections are re-entrant: a recursive mutex.
#pragma once

#include <mutex>

namespace HBX2 {

class CCriticalSection {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  bool TryLock() { return mutex_.try_lock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCriticalSection& cs) : cs_(cs) { cs_.Lock(); }
  ~CAutoLock() { cs_.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCriticalSection& cs_;
};

}  // namespace HBX2
