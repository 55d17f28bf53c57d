/*
 * Handles a live-view task. LoadJson checks the task's members and keeps its whole text. Run asks
 * the platform for the channel or device record, picks the media server, adds the task's fields to
 * the reply and keeps that as the channel message. It passes that message to the host, then gets a
 * stream receiver and a live view for the window. Each creating step checks first that the
 * instance and task still want it.
 */
#include "client/tasks/RtvTask.h"

#include <cstdlib>
#include <memory>

#include "client/ClientInstance.h"
#include "client/live/RTVPlayPool.h"
#include "client/live/RTVStream.h"
#include "client/live/RTVStreamPool.h"
#include "client/tasks/TaskJson.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/json/Response.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"

namespace MX {

bool CRtvTask::LoadJson(const std::string& text) {
  LapMs(CClientInstance::Current());
  HBX2::LogPrintf(LogName(), "loadJson=%s，time:%d", text.c_str(), static_cast<int>(HBX2::Platform::GetTickCount()));
  Json::Value root;
  // All eight members must be present and read; the first failure ends parsing. The device key
  // here is "hostid" in lower case.
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadInt(root, "streamCode", request_.streamCode) ||
      !TaskJson::ReadText(root, "channelId", request_.channelId) || !TaskJson::ReadText(root, "hostid", request_.hostId) ||
      !TaskJson::ReadInt(root, "channelIndex", request_.channelIndex) || !TaskJson::ReadWindow(root, "hWnd", request_.hWnd) ||
      !TaskJson::ReadInt(root, "playMode", request_.playMode) || !TaskJson::ReadText(root, "taskId", request_.taskId)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  request_.hostRequest.Parse(text);
  HBX2::LogPrintf(LogName(), "收到task =%s,time:%d", text.c_str(), LapMs(CClientInstance::Current()));
  return true;
}

bool CRtvTask::Run() {
  HBX2::LogPrintf(LogName(), "time:%d", LapMs(CClientInstance::Current()));
  if (!ConnectPlatform()) return false;

  HBX2::CProtocalJson request;
  // playMode 1 asks by channel id; every other value asks by device id.
  if (request_.playMode == 1) {
    request.SetApi("getChannelById");
    request.SetData(0, "deviceChannelId", request_.channelId);
  } else {
    request.SetApi("getDeviceById");
    request.SetData(0, "deviceId", request_.hostId);
  }
  request.SetKind(connection->Handle());

  // The reply is a jsoncpp document: the host's first message and the channel message
  // that later requests start from are its compact text (members by name, a newline at
  // the end).
  HBX2::QV::CResponse reply;
  int result = connection->Request(reply, request, kPlatformTimeoutMs);
  // The platform connection is closed right after the one exchange, whether or not it succeeded.
  connection->Disconnect();
  int code = TaskJson::AsInt(reply.Get("code"));
  // Success needs transport result 1 and reply code 0.
  if (result != 1 || code != 0) {
    // The failure line names getDeviceById for both request kinds.
    HBX2::LogPrintf("GetHostMsg", "getDeviceById失败:%d Code:%d Msg:%s", result, code,
                    TaskJson::AsString(reply.Get("msg")).c_str());
    return false;
  }
  route_.kboxMessage = TaskJson::AsString(reply.Get("kboxMessage"));
  if (route_.kboxMessage.empty()) {
    // Without kboxMessage, the outward media server address is used; otherwise turnAddress gives
    // host and port.
    route_.streamSvrIp = TaskJson::AsString(reply.Get("mediaSvrOutIP"));
    route_.streamSvrPort = TaskJson::AsInt(reply.Get("mediaSvrOutPort"));
  } else {
    SplitAddress(TaskJson::AsString(reply.Get("turnAddress")), route_.streamSvrIp, route_.streamSvrPort);
  }

  reply.SetParamsData(0, "taskId", request_.taskId);
  // Only the device request gets channelIndex; a channel request already names the channel.
  if (request_.playMode == 0) reply.SetParamsData(0, "channelIndex", request_.channelIndex);
  std::string text;
  reply.ToString(text);
  route_.channelMessage.Parse(text);
  // The host hears the channel message before any stream or view exists, even if the later steps
  // fail.
  NotifyHost(text);

  // Each step that creates something first checks that the session still wants it;
  // the pools check again under their locks.
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr || instance->LiveStreams() == nullptr || instance->LiveViews() == nullptr) return false;
  if (IsAbandoned()) return false;
  std::shared_ptr<CRTVStream> stream = instance->LiveStreams()->GetStream(this, Session());
  if (stream == nullptr) return false;
  int play = instance->LiveViews()->AddPlay(this, Session(), stream, request_.hWnd);
  // The receiver's claim is released whatever AddPlay returned.
  instance->LiveStreams()->ReleaseClaim(stream.get());
  // With no view, Run fails and no view number is recorded.
  if (play <= 0) return false;
  SetView(play);

  HBX2::LogPrintf(LogName(), "Request2Javatime:%d", LapMs(CClientInstance::Current()));
  return true;
}

}  // namespace MX
