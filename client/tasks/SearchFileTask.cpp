#include "client/tasks/SearchFileTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"
#include "foundation/json/ProtocalJson.h"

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
  static const char* const kCommand = "/kbox/video/retrieverecord.htm";
  if (session == nullptr || !Connect(session->serverIp, session->serverPort)) return false;
  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", hostId);
  HBX2::CProtocalJson reply;
  if (!AskPlatform(request, reply, "getChannelById")) return false;
  if (HBX2::AsString(reply.Get("kboxMessage")).empty()) {
    streamSvrIp = HBX2::AsString(reply.Get("mediaSvrIP"));
    streamSvrPort = HBX2::AsInt(reply.Get("mediaSvrPort"));
  } else {
    SplitAddress(HBX2::AsString(reply.Get("turnAddress")), streamSvrIp, streamSvrPort);
  }
  reply.SetData("channelIndex", channelIndex);

  HBX2::QV::CNetTcpClient* media = OpenMedia(streamSvrIp, streamSvrPort);
  if (!media->IsConnected()) {
    CloseMedia(media);
    HBX2::CProtocalJson failure;
    failure.SetApi(kCommand);
    failure.SetCode(-1);
    failure.SetMsg("无法连接到服务器");
    failure.SetData("taskId", taskId);
    std::string text;
    NotifyHost(failure.ToString(text));
    return false;
  }
  // The platform's reply, with every member it carried, becomes the search request; the
  // emptied request document receives the media server's answer.
  request.Clear();
  reply.SetApi(kCommand);
  reply.SetData("channelIndex", channelIndex);
  reply.SetData("hostId", hostId);
  reply.SetData("startTime", startTime);
  reply.SetData("endTime", endTime);
  reply.SetData("fileLocation", fileLocation);
  RelayMediaAnswer(media, reply, request);
  return true;
}

}  // namespace MX
