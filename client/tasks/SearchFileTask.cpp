#include "client/tasks/SearchFileTask.h"

#include "client/tasks/PlatformStep.h"
#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

namespace {

const char kRecordSearch[] = "/kbox/video/retrieverecord.htm";

}  // namespace

CSearchFileTask::CSearchFileTask() : connection_(new HBX2::QV::CNetTcpClient()) {}

CSearchFileTask::~CSearchFileTask() { connection_->Disconnect(); }

bool CSearchFileTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf(LogName(), "loadJson=%s", text.c_str());
  Json::Value root;
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadText(root, "taskId", taskId) ||
      !TaskJson::ReadText(root, "hostId", hostId) || !TaskJson::ReadText(root, "channelId", channelId) ||
      !TaskJson::ReadInt(root, "channelIndex", channelIndex) ||
      !TaskJson::ReadInt(root, "fileLocation", fileLocation) || !TaskJson::ReadText(root, "startTime", startTime) ||
      !TaskJson::ReadText(root, "endTime", endTime)) {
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
  // An exception would make the worker run the task again: none leaves here.
  try {
    return RunSequence();
  } catch (...) {
    connection_->Disconnect();
    HBX2::LogPrintf(LogName(), "Run failed: internal error");
    return false;
  }
}

bool CSearchFileTask::RunSequence() {
  if (session == nullptr || !ConnectPlatform(*connection_, session->serverIp, session->serverPort)) return false;

  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", hostId);
  HBX2::CProtocalJson reply;
  int result = connection_->Request(reply, request, kPlatformTimeoutMs);
  connection_->Disconnect();
  int code = HBX2::AsInt(reply.Get("code"));
  if (result != 1 || code != 0) {
    LogPlatformFailure(result, code, HBX2::AsString(reply.Get("msg")));
    return false;
  }

  ChooseMediaServer(HBX2::AsString(reply.Get("kboxMessage")), HBX2::AsString(reply.Get("mediaSvrIP")),
                    HBX2::AsInt(reply.Get("mediaSvrPort")), HBX2::AsString(reply.Get("turnAddress")), streamSvrIp,
                    streamSvrPort);
  reply.SetData("channelIndex", channelIndex);

  HBX2::QV::CNetTcpClient media;
  if (!media.Connect(streamSvrIp, streamSvrPort, true)) {
    HBX2::CProtocalJson failure;
    failure.SetApi(kRecordSearch);
    failure.SetCode(-1);
    failure.SetMsg("无法连接到服务器");
    failure.SetData("taskId", taskId);
    session->Notify(TextOf(failure));
    return false;
  }

  // The platform reply, with all its members, becomes the search request; the request
  // document receives the media server's answer.
  request.Clear();
  reply.SetApi(kRecordSearch);
  reply.SetData("channelIndex", channelIndex);
  reply.SetData("hostId", hostId);
  reply.SetData("startTime", startTime);
  reply.SetData("endTime", endTime);
  reply.SetData("fileLocation", fileLocation);
  HBX2::LogPrintf(LogName(), "Request=%s", TextOf(reply).c_str());
  media.RequestRaw(request, reply, kMediaTimeoutMs);
  std::string answer = TextOf(request);
  HBX2::LogPrintf(LogName(), "Response=%s", answer.c_str());
  media.Disconnect();
  session->Notify(answer);
  return true;
}

}  // namespace MX
