// CUserContextList: every session, keyed by "serverIp|keyA|keyB", reachable by handle.
// The list holds one reference on each session; tasks and export calls hold their own
// (see RefCounted.h), so a session leaves memory only when nothing uses it any more.
//
// Lock order: the list's lock, then the handle table's.
#pragma once

#include <string>

#include "client/RefCounted.h"
#include "client/UserContext.h"
#include "foundation/Entity.h"
#include "foundation/HandleTable.h"

namespace MX {

// Session handles lie below kTaskHandleBase and task handles above it, so that a task
// handle given where a session is expected (or the reverse) is never mistaken for one.
constexpr int kSessionHandleBase = 0x100;
constexpr int kTaskHandleBase = 0x40000000;

class CUserContextList : public HBX2::CMapEntity {
 public:
  CUserContextList() = default;
  ~CUserContextList() override;

  // The handle of the session with this key, created when there is none yet (the port
  // of a later call with the same key is ignored). 0 when no handle is left.
  int Create(const std::string& serverIp, int serverPort, const std::string& keyA, const std::string& keyB);

  // The session of `handle`, pinned for the holder; empty for an unknown handle. The
  // handle is compared, never dereferenced.
  CRef<CUserContext> FindByHandle(int handle);

  // Takes the session out of the list and its handle out of the table, marks it removed
  // and returns the list's reference to the caller; empty for an unknown handle.
  CRef<CUserContext> Detach(int handle);

  // Drops every session (each goes when its last holder lets it go).
  void Clear();

 private:
  HBX2::CHandleTable<CUserContext*> handles_{kSessionHandleBase};
};

}  // namespace MX
