#include "client/tasks/ReplayTask.h"

#include "client/ClientInstance.h"
#include "client/playback/VODPlayPool.h"
#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/json/Response.h"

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
  // The recording to play; a JSON null for an empty array.
  hostRequest.Parse(TaskJson::ToText(data.empty() ? Json::Value() : data[0]));
  HBX2::LogPrintf(LogName(), "收到taskStr = %s", text.c_str());
  return true;
}

bool CReplayTask::Run() {
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", hostId);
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
    streamSvrIp = TaskJson::AsString(reply.Get("mediaSvrIP"));
    streamSvrPort = TaskJson::AsInt(reply.Get("mediaSvrPort"));
  } else {
    SplitAddress(TaskJson::AsString(reply.Get("turnAddress")), streamSvrIp, streamSvrPort);
  }
  reply.SetParamsData(0, "channelIndex", channelIndex);
  reply.SetParamsData(0, "taskId", taskId);
  std::string text;
  reply.ToString(text);
  channelMessage.Parse(text);

  // The pool checks again under its lock: mx_destory abandons the task before it takes
  // the session's views, so a view is either taken by it or never made.
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr || instance->IsStopping() || IsAbandoned()) return false;
  int play = instance->playbackViews->AddPlay(this, session);
  view.store(play > 0 ? play : -1, std::memory_order_release);
  // The hand-over to the playback views: without a view the playback exports on this
  // task answer that none runs.
  HBX2::LogPrintf(LogName(), "AddPlay taskId=%s hostId=%s channelIndex=%d hWnd=%d streamSvrIp=%s streamSvrPort=%d: %s",
                  taskId.c_str(), hostId.c_str(), channelIndex, hWnd, streamSvrIp.c_str(), streamSvrPort,
                  play > 0 ? "playback view started" : "no playback view");
  return true;
}

}  // namespace MX
