#include "client/tasks/ReplayTask.h"

#include "client/tasks/PlatformStep.h"
#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"
#include "foundation/json/Response.h"

namespace MX {

namespace {

// Hand-over to the playback view pool: it returns the view that plays the task's
// recording, or -1. The playback view pool of this build starts no views, so the task
// keeps -1 and the playback exports answer that no view runs.
intptr_t AddPlaybackView(CReplayTask& task) {
  HBX2::LogPrintf(
      task.LogName(),
      "AddPlay taskId=%s hostId=%s channelIndex=%d hWnd=%d streamSvrIp=%s streamSvrPort=%d: no playback view",
      task.taskId.c_str(), task.hostId.c_str(), task.channelIndex, task.hWnd, task.streamSvrIp.c_str(),
      task.streamSvrPort);
  return -1;
}

}  // namespace

CReplayTask::CReplayTask() : connection_(new HBX2::QV::CNetTcpClient()) {}

CReplayTask::~CReplayTask() { connection_->Disconnect(); }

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
  // An exception would make the worker run the task again: none leaves here.
  try {
    return RunSequence();
  } catch (...) {
    connection_->Disconnect();
    HBX2::LogPrintf(LogName(), "Run failed: internal error");
    return false;
  }
}

bool CReplayTask::RunSequence() {
  if (session == nullptr || !ConnectPlatform(*connection_, session->serverIp, session->serverPort)) return false;

  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", hostId);
  HBX2::QV::CResponse reply;
  int result = connection_->Request(reply, request, kPlatformTimeoutMs);
  connection_->Disconnect();
  int code = JsonAsInt(reply.Get("code"));
  if (result != 1 || code != 0) {
    LogPlatformFailure(result, code, reply.GetError());
    return false;
  }

  ChooseMediaServer(JsonAsString(reply.Get("kboxMessage")), JsonAsString(reply.Get("mediaSvrIP")),
                    JsonAsInt(reply.Get("mediaSvrPort")), JsonAsString(reply.Get("turnAddress")), streamSvrIp,
                    streamSvrPort);

  reply.SetParamsData(0, "channelIndex", channelIndex);
  reply.SetParamsData(0, "taskId", taskId);
  // The base document of the playback stream request.
  channelMessage = reply.Root();

  view.store(AddPlaybackView(*this), std::memory_order_release);
  return true;
}

}  // namespace MX
