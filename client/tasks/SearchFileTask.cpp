/*
 * Reads one recording search from the host, asks the platform server for the device's record,
 * picks the media server from it and relays that server's search answer to the host. If the media
 * server cannot be reached, the host gets a failure document with code -1 and the task id instead.
 */
#include "client/tasks/SearchFileTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"

namespace MX {

bool CSearchFileTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf(LogName(), "loadJson=%s", text.c_str());
  Json::Value root;
  // Every field goes through the TaskJson coercions, so a missing one reads 0 or "": a request
  // without channelIndex searches channel 0, not the default 1. A field of the wrong kind, or a
  // text that is not an object, refuses the task.
  if (!TaskJson::ParseObject(text, root) || !TaskJson::ReadText(root, "taskId", request_.taskId) ||
      !TaskJson::ReadText(root, "hostId", request_.hostId) || !TaskJson::ReadText(root, "channelId", request_.channelId) ||
      !TaskJson::ReadInt(root, "channelIndex", request_.channelIndex) || !TaskJson::ReadInt(root, "fileLocation", request_.fileLocation) ||
      !TaskJson::ReadText(root, "startTime", request_.startTime) || !TaskJson::ReadText(root, "endTime", request_.endTime)) {
    HBX2::LogPrintf(LogName(), "parse error!");
    return false;
  }
  HBX2::LogPrintf(LogName(),
                  "taskId=%s,streamSvrIp=%s,streamSvrPort=%d,hostId=%s,channelIndex=%d,fileLocation=%d,startTime=%s,"
                  "endTime=%s",
                  request_.taskId.c_str(), route_.streamSvrIp.c_str(), route_.streamSvrPort, request_.hostId.c_str(), request_.channelIndex, request_.fileLocation,
                  request_.startTime.c_str(), request_.endTime.c_str());
  return true;
}

bool CSearchFileTask::Run() {
  static const char* const kCommand = "/kbox/video/retrieverecord.htm";
  if (!ConnectPlatform()) return false;
  HBX2::CProtocalJson request;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", request_.hostId);
  HBX2::CProtocalJson reply;
  if (!AskPlatform(request, reply, "getChannelById")) return false;
  // An empty kboxMessage means the media server is reached directly at mediaSvrIP/mediaSvrPort;
  // otherwise the turn server's "host:port" text is split into the route.
  if (HBX2::AsString(reply.Get("kboxMessage")).empty()) {
    route_.streamSvrIp = HBX2::AsString(reply.Get("mediaSvrIP"));
    route_.streamSvrPort = HBX2::AsInt(reply.Get("mediaSvrPort"));
  } else {
    SplitAddress(HBX2::AsString(reply.Get("turnAddress")), route_.streamSvrIp, route_.streamSvrPort);
  }
  reply.SetData("channelIndex", request_.channelIndex);

  HBX2::QV::CNetTcpClient* media = OpenMedia(route_.streamSvrIp, route_.streamSvrPort);
  if (!media->IsConnected()) {
    CloseMedia(media);
    HBX2::CProtocalJson failure;
    failure.SetApi(kCommand);
    failure.SetCode(-1);
    failure.SetMsg("无法连接到服务器");
    failure.SetData("taskId", request_.taskId);
    std::string text;
    // NotifyHost drops this notice if the task was abandoned meanwhile.
    NotifyHost(failure.ToString(text));
    return false;
  }
  // The platform's reply, with every member it carried, becomes the search request; the
  // emptied request document receives the media server's answer.
  request.Clear();
  reply.SetApi(kCommand);
  reply.SetData("channelIndex", request_.channelIndex);
  reply.SetData("hostId", request_.hostId);
  reply.SetData("startTime", request_.startTime);
  reply.SetData("endTime", request_.endTime);
  reply.SetData("fileLocation", request_.fileLocation);
  RelayMediaAnswer(media, reply, request);
  return true;
}

}  // namespace MX
