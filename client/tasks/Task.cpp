#include "client/tasks/Task.h"

#include "foundation/Log.h"

namespace MX {

CTask::CTask() : connection(new HBX2::QV::CNetTcpClient()) {}

CTask::~CTask() {
  if (connection != nullptr) {
    connection->Disconnect();
    delete connection;
  }
  if (session != nullptr) session->Release();
}

void CTask::SetSession(CUserContext* owner) {
  if (owner != nullptr) owner->AddRef();
  if (session != nullptr) session->Release();
  session = owner;
}

bool CTask::Connect(const std::string& ip, int port) {
  if (connection == nullptr) return false;
  if (connection->IsConnected()) return true;
  if (!connection->Connect(ip, port, true)) {
    HBX2::LogPrintf("Connect", "连接服务器失败 IP:%s Port:%d", ip.c_str(), port);
    connection->Disconnect();
    return false;
  }
  HBX2::LogPrintf("Connect", "连接服务器成功 IP:%s Port:%d", ip.c_str(), port);
  return true;
}

void CTask::Abandon() {
  abandoned_.store(true, std::memory_order_release);
  if (connection != nullptr) connection->Abort();
}

}  // namespace MX
