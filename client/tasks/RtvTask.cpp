#include "client/tasks/RtvTask.h"

#include "client/ClientInstance.h"
#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
// Milliseconds since the instance's shared time stamp (log use only); restarts it.
int LapMs() {
  uint32_t now = HBX2::Platform::GetTickCount();
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr) return 0;
  uint32_t last = instance->lastTick.exchange(now, std::memory_order_relaxed);
  return static_cast<int>(now - last);
}
}  // namespace

bool CRtvTask::LoadJson(const std::string& text) {
  LapMs();
  HBX2::LogPrintf(LogName(), "loadJson=%s，time:%d", text.c_str(), static_cast<int>(HBX2::Platform::GetTickCount()));
  Json::Value root;
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadInt(root, "streamCode", streamCode) ||
      !TaskJson::ReadText(root, "channelId", channelId) || !TaskJson::ReadText(root, "hostid", hostId) ||
      !TaskJson::ReadInt(root, "channelIndex", channelIndex) || !TaskJson::ReadWindow(root, "hWnd", hWnd) ||
      !TaskJson::ReadInt(root, "playMode", playMode)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  hostRequest = root;
  HBX2::LogPrintf(LogName(), "收到task =%s,time:%d", text.c_str(), LapMs());
  return true;
}

bool CRtvTask::Run() {
  HBX2::LogPrintf(LogName(), "time:%d", LapMs());
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  return true;
}

}  // namespace MX
