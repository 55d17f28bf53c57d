#include "client/tasks/SearchDeviceTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

bool CSearchDeviceTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf("CSearchTask", "loadJson=%s", text.c_str());
  if (!TaskJson::Parse(text, deviceRequest)) deviceRequest = Json::Value();
  HBX2::LogWrite(LogName(), text);
  return true;
}

bool CSearchDeviceTask::Run() {
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  return true;
}

}  // namespace MX
