/*
 * Holds the steps every task shares: a platform connection kept for the task's life and
 * reconnected on demand, single-exchange media connections that Abandon can interrupt, and
 * forwarding of answers to the session's host callback. The abandoned flag and the media_ pointer
 * tie Abandon, called on any thread, to the worker's OpenMedia and CloseMedia.
 */
#include "client/tasks/Task.h"

#include <cstdlib>

#include "foundation/log/Logging.h"
#include "foundation/Number.h"

namespace MX {

CTask::CTask() : connection(new HBX2::QV::CNetTcpClient()) {}

CTask::~CTask() {
  connection->Disconnect();
  if (session_ != nullptr) session_->Release();
}

void CTask::SetRoute(const std::string& ip, int port, const std::string& channelMessage) {
  route_.streamSvrIp = ip;
  route_.streamSvrPort = port;
  if (!channelMessage.empty()) route_.channelMessage.Parse(channelMessage);
}

void CTask::SetSession(CUserContext* owner) {
  // The new owner gains its reference before the old one is released, so passing the current
  // session again never drops its count to zero in between.
  if (owner != nullptr) owner->AddRef();
  if (session_ != nullptr) session_->Release();
  session_ = owner;
}

bool CTask::ConnectPlatform() {
  return session_ != nullptr && Connect(session_->ServerIp(), session_->ServerPort());
}

bool CTask::Connect(const std::string& ip, int port) {
  if (connection->IsConnected()) return true;
  if (!connection->Connect(ip, port, true)) {
    HBX2::LogPrintf("Connect", "连接服务器失败 IP:%s Port:%d", ip.c_str(), port);
    connection->Disconnect();
    return false;
  }
  HBX2::LogPrintf("Connect", "连接服务器成功 IP:%s Port:%d", ip.c_str(), port);
  return true;
}

bool CTask::AskPlatform(HBX2::CProtocalJson& request, HBX2::CProtocalJson& reply, const char* failedApi) {
  int result = connection->Request(reply, request, kPlatformTimeoutMs);
  // The connection is closed whatever the result, so every later platform exchange must call
  // ConnectPlatform first.
  connection->Disconnect();
  int code = HBX2::AsInt(reply.Get("code"));
  if (result == 1 && code == 0) return true;
  HBX2::LogPrintf("GetHostMsg", "%s失败:%d Code:%d Msg:%s", failedApi, result, code,
                  HBX2::AsString(reply.Get("msg")).c_str());
  return false;
}

void CTask::Abandon() {
  // The flag is set before the media lock is taken. An OpenMedia that publishes its socket
  // afterwards sees the flag under the same lock and aborts the socket itself, and one that
  // published earlier is aborted here, so no media wait escapes the abandon.
  abandoned_.store(true, std::memory_order_release);
  connection->Abort();
  std::lock_guard<std::mutex> g(mediaLock_);
  if (media_ != nullptr) media_->Abort();
}

HBX2::QV::CNetTcpClient* CTask::OpenMedia(const std::string& ip, int port) {
  auto* media = new HBX2::QV::CNetTcpClient();
  {
    std::lock_guard<std::mutex> g(mediaLock_);
    media_ = media;
    // An abandoned task connects nowhere (the abort is sticky).
    if (IsAbandoned()) media->Abort();
  }
  media->Connect(ip, port, true);
  return media;
}

void CTask::CloseMedia(HBX2::QV::CNetTcpClient* media) {
  if (media == nullptr) return;
  {
    std::lock_guard<std::mutex> g(mediaLock_);
    // media_ is cleared under the lock before the socket is deleted, so Abandon never aborts a
    // deleted socket.
    if (media_ == media) media_ = nullptr;
  }
  media->Disconnect();
  delete media;
}

void CTask::RelayMediaAnswer(HBX2::QV::CNetTcpClient* media, HBX2::CProtocalJson& command,
                             HBX2::CProtocalJson& answer) {
  std::string text;
  HBX2::LogPrintf(LogName(), "Request=%s", command.ToString(text).c_str());
  media->RequestRaw(answer, command, kMediaTimeoutMs);
  CloseMedia(media);
  answer.ToString(text);
  HBX2::LogPrintf(LogName(), "Response=%s", text.c_str());
  NotifyHost(text);
}

void CTask::NotifyHost(const std::string& text) {
  if (session_ != nullptr && !IsAbandoned()) session_->Notify(text);
}

void CTask::SplitAddress(const std::string& address, std::string& ip, int& port) {
  size_t first = address.find(':');
  if (first == std::string::npos) {
    ip.clear();
    port = 0;
    return;
  }
  ip = address.substr(0, first);
  port = HBX2::ParseInt(address.c_str() + address.rfind(':') + 1);
}

}  // namespace MX
