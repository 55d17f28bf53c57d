// Pieces shared by the playback, record search and device search tasks: the connect
// step, the reading of platform reply members and the failure line of the platform step.
// All run on the task's worker thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/Log.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"

namespace MX {

constexpr int kPlatformTimeoutMs = 10000;  // one platform exchange (Request)
constexpr int kMediaTimeoutMs = 30000;     // one media server exchange (RequestRaw)

// Opens `connection` to ip:port unless it is connected; logs the outcome under "Connect".
inline bool ConnectPlatform(HBX2::QV::CNetTcpClient& connection, const std::string& ip, int port) {
  if (connection.IsConnected()) return true;
  if (!connection.Connect(ip, port, true)) {
    HBX2::LogPrintf("Connect", "连接服务器失败 IP:%s Port:%d", ip.c_str(), port);
    connection.Disconnect();
    return false;
  }
  HBX2::LogPrintf("Connect", "连接服务器成功 IP:%s Port:%d", ip.c_str(), port);
  return true;
}

// The line of a failed platform step (transport result, reply "code", failure text).
inline void LogPlatformFailure(int result, int code, const std::string& text) {
  HBX2::LogPrintf("GetHostMsg", "getChannelById失败:%d Code:%d Msg:%s", result, code, text.c_str());
}

// jsoncpp values read like HBX2::AsInt / AsString: an int or the leading number of a text
// (clamped to the int range); a text, or the decimal text of a number; anything else 0 / "".
inline int JsonAsInt(const Json::Value& v) {
  if (v.isInt()) return v.asInt();
  if (v.isString()) {
    long long n = std::strtoll(v.asCString(), nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int>(n);
  }
  return 0;
}

inline std::string JsonAsString(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isInt64()) return std::to_string(v.asInt64());
  if (v.isUInt64()) return std::to_string(v.asUInt64());
  if (v.isDouble()) return std::to_string(v.asDouble());  // "%f"
  return std::string();
}

// The media server of a device: "mediaSvrIP"/"mediaSvrPort" while `kboxMessage` is empty,
// else "turnAddress" split at the colons: the host before the first, the port after the
// last (C atoi); no colon gives "" and 0.
inline void ChooseMediaServer(const std::string& kboxMessage, const std::string& mediaSvrIP, int mediaSvrPort,
                              const std::string& turnAddress, std::string& ip, int& port) {
  if (kboxMessage.empty()) {
    ip = mediaSvrIP;
    port = mediaSvrPort;
    return;
  }
  size_t first = turnAddress.find(':');
  if (first == std::string::npos) {
    ip.clear();
    port = 0;
    return;
  }
  ip = turnAddress.substr(0, first);
  port = std::atoi(turnAddress.c_str() + turnAddress.rfind(':') + 1);
}

// Compact text of an envelope document.
inline std::string TextOf(const HBX2::IJson& document) {
  std::string text;
  document.ToString(text);
  return text;
}

}  // namespace MX
