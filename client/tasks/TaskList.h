// CTaskList: every task created through the exports, in creation order, reachable by
// handle. The list holds one reference on each task (Task.h).
//
// Lock order: the list's lock, then the handle table's, then a task's media lock and its
// sockets' locks (Abandon).
#pragma once

#include "client/RefCounted.h"
#include "client/UserContextList.h"
#include "client/tasks/Task.h"
#include "foundation/Entity.h"
#include "foundation/HandleTable.h"

namespace MX {

class CTaskList : public HBX2::CVectorEntity {
 public:
  CTaskList() = default;
  ~CTaskList() override;

  // Takes over the caller's reference and returns the task's handle. Refuses (0, the
  // reference is dropped) when the task's session has been removed meanwhile or no
  // handle is left.
  int Add(CTask* task);
  // Handle lookup; the value is compared, never dereferenced.
  bool Contains(int handle);
  // The task of `handle`, pinned for the holder; empty when unknown.
  CRef<CTask> Find(int handle);
  // Takes every task of `session` out of the list and abandons it (Task.h); a task whose
  // Run is in progress is deleted by its worker when Run returns.
  void RemoveBySession(const CUserContext* session);
  void Clear();
  // Abandons every task (tear-down), leaving them in the list.
  void AbandonAll();

 private:
  HBX2::CHandleTable<CTask*> handles_{kTaskHandleBase};
};

}  // namespace MX
