#include "client/tasks/SearchDeviceTask.h"

#include "client/tasks/PlatformStep.h"
#include "client/tasks/TaskJson.h"
#include "foundation/Log.h"

namespace MX {

namespace {

const char kDeviceSearch[] = "/kbox/video/devicesearch.htm";

}  // namespace

CSearchDeviceTask::CSearchDeviceTask() : connection_(new HBX2::QV::CNetTcpClient()) {}

CSearchDeviceTask::~CSearchDeviceTask() { connection_->Disconnect(); }

bool CSearchDeviceTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf("CSearchTask", "loadJson=%s", text.c_str());
  if (!TaskJson::Parse(text, deviceRequest)) deviceRequest = Json::Value();
  HBX2::LogWrite(LogName(), text);
  return true;
}

bool CSearchDeviceTask::Run() {
  // An exception would make the worker run the task again: none leaves here.
  try {
    return RunSequence();
  } catch (...) {
    connection_->Disconnect();
    HBX2::LogPrintf(LogName(), "Run failed: internal error");
    return false;
  }
}

bool CSearchDeviceTask::RunSequence() {
  if (session == nullptr || !ConnectPlatform(*connection_, session->serverIp, session->serverPort)) return false;
  Json::Value products(Json::arrayValue);
  if (deviceRequest.isObject() && deviceRequest["data"].isArray()) products = deviceRequest["data"];
  for (const Json::Value& product : products) {
    // A "productId" that is not a text or number (or an element that is no object) is
    // asked for as "", which the platform refuses.
    std::string productId;
    if (!product.isObject() || !TaskJson::ReadText(product, "productId", productId)) productId.clear();
    if (!SearchProduct(productId)) return false;
  }
  // Nothing to search: the connection of the first step is not needed any more.
  connection_->Disconnect();
  return true;
}

bool CSearchDeviceTask::SearchProduct(const std::string& productId) {
  if (!ConnectPlatform(*connection_, session->serverIp, session->serverPort)) return false;
  HBX2::CProtocalJson request;
  request.SetApi("getServerByProductId");
  request.SetData("productId", productId);
  HBX2::CProtocalJson reply;
  int result = connection_->Request(reply, request, kPlatformTimeoutMs);
  connection_->Disconnect();
  int code = HBX2::AsInt(reply.Get("code"));
  if (result != 1 || code != 0) {
    LogPlatformFailure(result, code, HBX2::AsString(reply.Get("msg")));
    return false;
  }

  streamSvrIp = HBX2::AsString(reply.GetData(0, "tcpIp"));
  streamSvrPort = HBX2::AsInt(reply.GetData(0, "tcpPort"));
  HBX2::QV::CNetTcpClient media;
  if (!media.Connect(streamSvrIp, streamSvrPort, true)) {
    HBX2::LogPrintf(LogName(), "内网连接服务器超时 %s,%d", streamSvrIp.c_str(), streamSvrPort);
    streamSvrIp = HBX2::AsString(reply.GetData(0, "outIp"));
    streamSvrPort = HBX2::AsInt(reply.GetData(0, "outPort"));
    if (!media.Connect(streamSvrIp, streamSvrPort, true)) {
      HBX2::LogPrintf(LogName(), "外网连接服务器超时 %s,%d", streamSvrIp.c_str(), streamSvrPort);
      return true;
    }
  }

  request.Clear();
  reply.SetApi(kDeviceSearch);
  HBX2::LogPrintf(LogName(), "Request=%s", TextOf(reply).c_str());
  media.RequestRaw(request, reply, kMediaTimeoutMs);
  std::string answer = TextOf(request);
  HBX2::LogPrintf(LogName(), "Response=%s", answer.c_str());
  media.Disconnect();
  session->Notify(answer);
  return true;
}

}  // namespace MX
