#include "client/live/RTVPlayPool.h"

namespace MX {

bool CRTVPlayPool::StopView(intptr_t view) {
  HBX2::CAutoLock g(lock_);
  (void)view;
  return false;
}

CRTVPlay* CRTVPlayPool::FindRunning(intptr_t view) {
  HBX2::CAutoLock g(lock_);
  (void)view;
  return nullptr;
}

void CRTVPlayPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)session;
}

}  // namespace MX
