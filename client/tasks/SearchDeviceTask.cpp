#include "client/tasks/SearchDeviceTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

bool CSearchDeviceTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf("CSearchTask", "loadJson=%s", text.c_str());
  // A text that does not parse leaves no "data": the task then searches nothing.
  if (!deviceRequest.Parse(text)) deviceRequest.Clear();
  HBX2::LogWrite(LogName(), text);
  return true;
}

bool CSearchDeviceTask::Run() {
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  connection->Disconnect();
  return true;
}

}  // namespace MX
