#include "client/live/RTVPlayPool.h"

namespace MX {

CRTVPlay* CRTVPlayPool::AddPlay(CTask* task, CUserContext* session, CRTVStream* stream, int hWnd) {
  HBX2::CAutoLock g(lock_);
  (void)task;
  (void)session;
  (void)stream;
  (void)hWnd;
  return nullptr;
}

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
