#include "client/live/RTVStreamPool.h"

namespace MX {

void CRTVStreamPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)session;
}

}  // namespace MX
