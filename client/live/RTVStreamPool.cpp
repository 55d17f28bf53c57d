#include "client/live/RTVStreamPool.h"

namespace MX {

CRTVStream* CRTVStreamPool::GetStream(CTask* task, CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)task;
  (void)session;
  return nullptr;
}

void CRTVStreamPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)session;
}

}  // namespace MX
