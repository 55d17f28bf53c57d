/*
 * Runs a device search for each product listed under the host request's "data" array. For each
 * product it asks the platform server for that product's server address, connects to the inner
 * address and then the outer one, and relays that server's device search answer to the host. A
 * product whose server cannot be reached is skipped without a notice to the host, while a refused
 * platform reply ends the whole run.
 */
#include "client/tasks/SearchDeviceTask.h"

#include "client/tasks/TaskJson.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"

namespace MX {

bool CSearchDeviceTask::LoadJson(const std::string& text) {
  HBX2::LogPrintf("CSearchTask", "loadJson=%s", text.c_str());
  // A text that does not parse leaves no "data": the task then searches nothing.
  if (!deviceRequest_.Parse(text)) deviceRequest_.Clear();
  HBX2::LogWrite(LogName(), text);
  return true;
}

bool CSearchDeviceTask::Run() {
  if (!ConnectPlatform()) return false;
  Json::Value products = deviceRequest_.Get("data");
  if (!products.isArray()) products = Json::Value(Json::arrayValue);
  for (Json::ArrayIndex i = 0; i < products.size(); ++i) {
    const Json::Value& product = products[i];
    std::string productId = product.isObject() ? TaskJson::AsString(product["productId"]) : std::string();
    // AskPlatform closes the platform connection after every exchange, so each product reconnects
    // here; for the first product the connection opened by the entry check is still up and this
    // returns at once.
    if (!ConnectPlatform()) return false;

    HBX2::CProtocalJson request;
    request.SetApi("getServerByProductId");
    request.SetData("productId", productId);
    HBX2::CProtocalJson reply;
    // The products after a refused one are not searched.
    if (!AskPlatform(request, reply, "getChannelById")) return false;

    route_.streamSvrIp = HBX2::AsString(reply.GetData(0, "tcpIp"));
    route_.streamSvrPort = HBX2::AsInt(reply.GetData(0, "tcpPort"));
    HBX2::QV::CNetTcpClient* media = OpenMedia(route_.streamSvrIp, route_.streamSvrPort);
    if (!media->IsConnected()) {
      HBX2::LogPrintf(LogName(), "内网连接服务器超时 %s,%d", route_.streamSvrIp.c_str(), route_.streamSvrPort);
      CloseMedia(media);
      route_.streamSvrIp = HBX2::AsString(reply.GetData(0, "outIp"));
      route_.streamSvrPort = HBX2::AsInt(reply.GetData(0, "outPort"));
      media = OpenMedia(route_.streamSvrIp, route_.streamSvrPort);
      if (!media->IsConnected()) {
        HBX2::LogPrintf(LogName(), "外网连接服务器超时 %s,%d", route_.streamSvrIp.c_str(), route_.streamSvrPort);
        CloseMedia(media);
        // Only an abandoned task stops here; otherwise the next product is tried.
        if (IsAbandoned()) return false;
        continue;
      }
    }
    request.Clear();
    reply.SetApi("/kbox/video/devicesearch.htm");
    RelayMediaAnswer(media, reply, request);
  }
  // Without products the connection of the first step is still open.
  connection->Disconnect();
  return true;
}

}  // namespace MX
