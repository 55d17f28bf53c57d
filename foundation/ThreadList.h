// CThreadList: threads in insertion order under one lock; owns them.
#pragma once

#include <vector>

#include "foundation/platform/CriticalSection.h"

namespace HBX2 {

class CThread;

class CThreadList {
 public:
  CThreadList() = default;
  ~CThreadList();  // KillAll()

  void Add(CThread* thread);
  int Count();
  // The first suspended thread whose stop was not requested, or null.
  CThread* FindIdle();
  // Index of the last thread; the list must not be empty.
  int LastIndex();
  // Kill() every thread in order and delete it (leaked when it still runs).
  void KillAll();
  // Stop() every thread in order and delete it (leaked when it still runs).
  void StopAll();
  // Deletes and erases every thread that has exited.
  void RemoveExited();

 private:
  CCriticalSection lock_;
  std::vector<CThread*> threads_;  // -- protected by lock_
};

}  // namespace HBX2
