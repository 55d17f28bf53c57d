/*
 * Keeps the tasks both in the entity vector, for ordered walks by session, and in a handle table,
 * for lookup; both are changed together under lock_.
 */
#include "client/tasks/TaskList.h"

namespace MX {

CTaskList::~CTaskList() { Clear(); }

int CTaskList::Add(CTask* task) {
  if (task == nullptr) return 0;
  HBX2::CAutoLock g(lock_);
  // mx_destory marks the session removed before it takes this lock in RemoveBySession:
  // a task that arrives later would outlive its session's clean-up.
  if (task->Session() != nullptr && task->Session()->IsRemoved()) {
    task->Release();
    return 0;
  }
  int handle = handles_.Add(task);
  if (handle == 0) {
    task->Release();
    return 0;
  }
  task->handle_ = handle;
  entities_.push_back(task);
  return handle;
}

bool CTaskList::Contains(int handle) { return handles_.Find(handle) != nullptr; }

CRef<CTask> CTaskList::Find(int handle) {
  HBX2::CAutoLock g(lock_);
  CTask* task = handles_.Find(handle);
  if (task == nullptr) return CRef<CTask>();
  // The reference is taken under the list lock, so RemoveBySession cannot drop the list's last
  // reference between the lookup and AddRef.
  task->AddRef();
  return CRef<CTask>(task);
}

void CTaskList::RemoveBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  for (auto it = entities_.begin(); it != entities_.end();) {
    auto* task = static_cast<CTask*>(*it);
    if (task->Session() != session) {
      ++it;
      continue;
    }
    // The handle goes first so that Find can no longer pin the task; the list's reference is
    // dropped last, after Abandon, while a worker running the task still holds its own.
    handles_.Remove(task->Handle());
    it = entities_.erase(it);
    task->Abandon();
    task->Release();
  }
}

void CTaskList::Clear() {
  HBX2::CAutoLock g(lock_);
  handles_.RemoveAll();
  while (!entities_.empty()) {
    auto* task = static_cast<CTask*>(entities_.front());
    entities_.erase(entities_.begin());
    task->Abandon();
    task->Release();
  }
}

void CTaskList::AbandonAll() {
  HBX2::CAutoLock g(lock_);
  for (HBX2::CEntity* entity : entities_) static_cast<CTask*>(entity)->Abandon();
}

}  // namespace MX
