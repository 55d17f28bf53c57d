#include "client/tasks/ReplayTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

bool CReplayTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf(LogName(), "loadJson=%s", text.c_str());
  Json::Value root;
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadText(root, "taskId", taskId) ||
      !TaskJson::ReadText(root, "channelId", channelId) || !TaskJson::ReadText(root, "hostId", hostId) ||
      !TaskJson::ReadInt(root, "channelIndex", channelIndex) || !TaskJson::ReadWindow(root, "hWnd", hWnd)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  const Json::Value& data = root["data"];
  if (!data.isArray()) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  // The recording to play; null for an empty array.
  hostRequest = data.empty() ? Json::Value() : data[0];
  HBX2::LogPrintf(LogName(), "收到taskStr = %s", text.c_str());
  return true;
}

bool CReplayTask::Run() {
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  return true;
}

}  // namespace MX
