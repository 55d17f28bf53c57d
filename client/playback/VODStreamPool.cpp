#include "client/playback/VODStreamPool.h"

namespace MX {

void CVODStreamPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)session;
}

}  // namespace MX
