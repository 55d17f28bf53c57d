#include "client/playback/VODPlayPool.h"

namespace MX {

CVODPlay* CVODPlayPool::AddPlay(CTask* task, CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)task;
  (void)session;
  return nullptr;
}

CVODPlay* CVODPlayPool::FindByTaskId(const std::string& taskId) {
  HBX2::CAutoLock g(lock_);
  (void)taskId;
  return nullptr;
}

bool CVODPlayPool::StopView(intptr_t view) {
  HBX2::CAutoLock g(lock_);
  (void)view;
  return false;
}

bool CVODPlayPool::Snapshot(intptr_t view, std::string& path) {
  HBX2::CAutoLock g(lock_);
  (void)view;
  path.clear();
  return false;
}

void CVODPlayPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  (void)session;
}

}  // namespace MX
