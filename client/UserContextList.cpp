/*
 * Keeps one session per "serverIp|keyA|keyB" key, each also reachable by a handle in a table whose
 * handles start at kSessionHandleBase. Create finds or makes a session under the list's lock.
 * FindByHandle pins a session for its caller. Detach hands the list's own reference out, and Clear
 * drops every session.
 */
#include "client/UserContextList.h"

namespace MX {

CUserContextList::~CUserContextList() { Clear(); }

int CUserContextList::Create(const std::string& serverIp, int serverPort, const std::string& keyA,
                             const std::string& keyB) {
  // No length limit on the key: longer texts simply make longer keys.
  std::string key = serverIp + "|" + keyA + "|" + keyB;
  HBX2::CAutoLock g(lock_);
  auto it = entities_.find(key);
  // A second Create with the same key returns the existing handle, and its port is not used.
  if (it != entities_.end()) return static_cast<CUserContext*>(it->second)->Handle();
  auto* session = new CUserContext(serverIp, serverPort);
  session->key = key;
  int handle = handles_.Add(session);
  // A handle of 0 or at or above kTaskHandleBase could be taken for a task handle. It is given
  // back, the new session's only reference is dropped, and 0 is returned.
  if (handle == 0 || handle >= kTaskHandleBase) {
    handles_.Remove(handle);
    session->Release();
    return 0;
  }
  session->SetHandle(handle);
  entities_.emplace(key, session);
  return handle;
}

CRef<CUserContext> CUserContextList::FindByHandle(int handle) {
  HBX2::CAutoLock g(lock_);
  CUserContext* session = handles_.Find(handle);
  if (session == nullptr) return CRef<CUserContext>();
  session->AddRef();
  return CRef<CUserContext>(session);
}

CRef<CUserContext> CUserContextList::Detach(int handle) {
  HBX2::CAutoLock g(lock_);
  CUserContext* session = handles_.Remove(handle);
  if (session == nullptr) return CRef<CUserContext>();
  entities_.erase(session->key);
  session->MarkRemoved();
  return CRef<CUserContext>(session);
}

void CUserContextList::Clear() {
  HBX2::CAutoLock g(lock_);
  handles_.RemoveAll();
  while (!entities_.empty()) {
    auto* session = static_cast<CUserContext*>(entities_.begin()->second);
    entities_.erase(entities_.begin());
    session->MarkRemoved();
    session->Release();
  }
}

}  // namespace MX
