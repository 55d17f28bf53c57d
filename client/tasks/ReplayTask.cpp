#include "client/tasks/ReplayTask.h"

#include "client/ClientInstance.h"
#include "client/playback/VODPlayPool.h"
#include "client/tasks/TaskJson.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/json/Response.h"

namespace MX {

bool CReplayTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf(LogName(), "loadJson=%s", text.c_str());
  Json::Value root;
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadText(root, "taskId", request_.taskId) ||
      !TaskJson::ReadText(root, "channelId", request_.channelId) || !TaskJson::ReadText(root, "hostId", request_.hostId) ||
      !TaskJson::ReadInt(root, "channelIndex", request_.channelIndex) || !TaskJson::ReadWindow(root, "hWnd", request_.hWnd)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  const Json::Value& data = root["data"];
  if (!data.isArray()) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  // The recording to play; a JSON null for an empty array.
  request_.hostRequest.Parse(TaskJson::ToText(data.empty() ? Json::Value() : data[0]));
  HBX2::LogPrintf(LogName(), "收到taskStr = %s", text.c_str());
  return true;
}

bool CReplayTask::Run() {
  if (!ConnectPlatform()) return false;
  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", request_.hostId);
  HBX2::QV::CResponse reply;
  int result = connection->Request(reply, request, kPlatformTimeoutMs);
  connection->Disconnect();
  int code = TaskJson::AsInt(reply.Get("code"));
  if (result != 1 || code != 0) {
    HBX2::LogPrintf("GetHostMsg", "getChannelById失败:%d Code:%d Msg:%s", result, code, reply.GetError().c_str());
    return false;
  }
  std::string kbox = TaskJson::AsString(reply.Get("kboxMessage"));
  if (kbox.empty()) {
    route_.streamSvrIp = TaskJson::AsString(reply.Get("mediaSvrIP"));
    route_.streamSvrPort = TaskJson::AsInt(reply.Get("mediaSvrPort"));
  } else {
    SplitAddress(TaskJson::AsString(reply.Get("turnAddress")), route_.streamSvrIp, route_.streamSvrPort);
  }
  reply.SetParamsData(0, "channelIndex", request_.channelIndex);
  reply.SetParamsData(0, "taskId", request_.taskId);
  std::string text;
  reply.ToString(text);
  route_.channelMessage.Parse(text);

  // The pool checks again under its lock: mx_destory abandons the task before it takes
  // the session's views, so a view is either taken by it or never made.
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr || instance->IsStopping() || IsAbandoned()) return false;
  int play = instance->PlaybackViews()->AddPlay(this, Session());
  SetView(play > 0 ? play : -1);
  // The hand-over to the playback views: without a view the playback exports on this
  // task answer that none runs.
  HBX2::LogPrintf(LogName(), "AddPlay taskId=%s hostId=%s channelIndex=%d hWnd=%d streamSvrIp=%s streamSvrPort=%d: %s",
                  request_.taskId.c_str(), request_.hostId.c_str(), request_.channelIndex, request_.hWnd, route_.streamSvrIp.c_str(), route_.streamSvrPort,
                  play > 0 ? "playback view started" : "no playback view");
  return true;
}

}  // namespace MX
