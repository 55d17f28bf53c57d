#include "client/tasks/SearchFileTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

bool CSearchFileTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf(LogName(), "loadJson=%s", text.c_str());
  Json::Value root;
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadText(root, "taskId", taskId) ||
      !TaskJson::ReadText(root, "hostId", hostId) || !TaskJson::ReadText(root, "channelId", channelId) ||
      !TaskJson::ReadInt(root, "channelIndex", channelIndex) || !TaskJson::ReadInt(root, "fileLocation", fileLocation) ||
      !TaskJson::ReadText(root, "startTime", startTime) || !TaskJson::ReadText(root, "endTime", endTime)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  HBX2::LogPrintf(LogName(),
                  "taskId=%s,streamSvrIp=%s,streamSvrPort=%d,hostId=%s,channelIndex=%d,fileLocation=%d,startTime=%s,"
                  "endTime=%s",
                  taskId.c_str(), streamSvrIp.c_str(), streamSvrPort, hostId.c_str(), channelIndex, fileLocation,
                  startTime.c_str(), endTime.c_str());
  return true;
}

bool CSearchFileTask::Run() {
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  return true;
}

}  // namespace MX
