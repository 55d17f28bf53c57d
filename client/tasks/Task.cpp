#include "client/tasks/Task.h"

#include "foundation/Log.h"

namespace MX {

CTask::CTask() = default;

CTask::~CTask() {
  if (session != nullptr) session->Release();
}

void CTask::SetSession(CUserContext* owner) {
  if (owner != nullptr) owner->AddRef();
  if (session != nullptr) session->Release();
  session = owner;
}

bool CTask::Connect(const std::string& ip, int port) {
  // The platform connection comes with the network layer; until then nothing connects.
  (void)ip;
  (void)port;
  return false;
}

}  // namespace MX
