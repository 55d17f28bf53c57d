/*
 * Holds CThread pointers in insertion order under lock_ and owns them: threads leave the list only
 * through KillAll, StopAll or RemoveExited, and each of those deletes the object (DeleteThread
 * leaks one whose thread still runs). FindIdle and LastIndex only read the list under the same
 * lock.
 */
#include "foundation/ThreadList.h"

#include "foundation/Thread.h"

namespace HBX2 {

// Kill() never blocks, but DeleteThread may wait up to 200 ms for each thread still leaving its
// loop.
CThreadList::~CThreadList() { KillAll(); }

void CThreadList::Add(CThread* thread) {
  CAutoLock g(lock_);
  threads_.push_back(thread);
}

int CThreadList::Count() {
  CAutoLock g(lock_);
  return static_cast<int>(threads_.size());
}

CThread* CThreadList::FindIdle() {
  CAutoLock g(lock_);
  for (CThread* t : threads_) {
    // A suspended thread that was asked to stop is skipped, since it is about to leave its loop.
    if (t->IsSuspended() && !t->IsStopRequested()) return t;
  }
  return nullptr;
}

int CThreadList::LastIndex() {
  CAutoLock g(lock_);
  // An empty list answers -1.
  return threads_.empty() ? -1 : threads_.back()->GetIndex();
}

void CThreadList::KillAll() {
  CAutoLock g(lock_);
  while (!threads_.empty()) {
    CThread* t = threads_.front();
    t->Kill();
    CThread::DeleteThread(t);
    threads_.erase(threads_.begin());
  }
}

void CThreadList::StopAll() {
  CAutoLock g(lock_);
  while (!threads_.empty()) {
    CThread* t = threads_.front();
    t->Stop();
    CThread::DeleteThread(t);
    threads_.erase(threads_.begin());
  }
}

void CThreadList::RemoveExited() {
  CAutoLock g(lock_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if ((*it)->HasExited()) {
      delete *it;
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace HBX2
