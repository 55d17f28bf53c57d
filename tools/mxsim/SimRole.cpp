/*
 * Shared helpers of the roles. CSimContext turns server references into endpoints, reads and logs
 * request frames, and tags every log entry with the connection's id, listener and peer.
 * FindRequestChannel finds the configured channel a request names, or returns null and sets an
 * error text and failure code. PauseConnection and StallConnection hold a connection without
 * sending anything; through Listen they keep reading and logging incoming requests, but never
 * answer them.
 */
#include "SimRole.h"

#include <chrono>

#include "SimReply.h"

namespace MXSIM {

bool CSimContext::Resolve(const std::string& reference, std::string& host, int& port) const {
  if (reference.empty()) return false;
  // Configured server names are looked up first; only a reference that is not a known name is
  // split as "host:port".
  auto it = endpoints.find(reference);
  if (it != endpoints.end()) {
    host = it->second.host;
    port = it->second.port;
    return true;
  }
  return SplitHostPort(reference, host, port);
}

const SimChannel* FindRequestChannel(const CSimConfig& config, const Json::Value& request,
                                     std::string& error, int& failureCode) {
  const Json::Value& data0 = RequestData0(request);
  std::string deviceId;
  // The first candidate that is set and not empty wins: members of params.data[0] before root
  // members, and deviceId before hostId.
  for (const Json::Value* v : {&data0["deviceId"], &data0["hostId"], &request["deviceId"], &request["hostId"]}) {
    if (IsSet(*v) && !TextOf(*v).empty()) {
      deviceId = TextOf(*v);
      break;
    }
  }
  const Json::Value& index = data0["channelIndex"];
  // The deviceId and channelIndex pair is used before deviceChannelId. A string index such as "2"
  // is accepted through IntOf.
  if (!deviceId.empty() && IsSet(index)) {
    const SimChannel* channel = config.FindChannel(deviceId, IntOf(index));
    if (!channel) {
      failureCode = kFailUnknownId;
      error = "unknown channel " + TextOf(index) + " of device " + deviceId;
    }
    return channel;
  }
  std::string channelId = TextOf(data0["deviceChannelId"]);
  if (channelId.empty()) channelId = TextOf(request["deviceChannelId"]);
  if (!channelId.empty()) {
    const SimChannel* channel = config.FindChannelById(channelId);
    if (!channel) {
      failureCode = kFailUnknownId;
      error = "unknown channel: " + channelId;
    }
    return channel;
  }
  // Reached only when neither form names a channel.
  failureCode = kFailBadRequest;
  error = "the request names no channel (deviceId and channelIndex, or deviceChannelId)";
  return nullptr;
}

}  // namespace MXSIM

namespace MXSIM {

void CSimContext::Log(const CSimConnection& connection, Json::Value entry) const {
  entry["conn"] = connection.Id();
  entry["listener"] = connection.Listener();
  entry["peer"] = connection.Peer();
  log.Write(std::move(entry));
}

bool CSimContext::ReadAndLogFrame(CSimConnection& connection, std::string& body) const {
  long announced = 0;
  CSimConnection::Recv r = connection.RecvFrame(body, config.maxFrameBytes, announced);
  if (r != CSimConnection::Recv::Ok) return false;
  Json::Value entry(Json::objectValue);
  entry["event"] = "request";
  Json::Value request;
  if (ParseRequestText(body, request) && request.isObject()) {
    // The const view matters: a non-const operator[] on a JSON object adds a missing "api" member,
    // and that member would then show up in the logged request.
    entry["api"] = TextOf(static_cast<const Json::Value&>(request)["api"]);
    entry["request"] = request;
  } else {
    entry["error"] = "not JSON";
    entry["raw"] = PrintableText(body, 256);
  }
  Log(connection, entry);
  return true;
}

bool CSimContext::Listen(CSimConnection& connection, int ms, std::string& body) const {
  CSimConnection::Wait w = connection.WaitInput(ms);
  if (w == CSimConnection::Wait::Gone) return false;
  // A timeout counts as success. Input leads to one frame being read and logged, and the body is
  // not answered. A failed read (close, bad header, oversized frame) ends the hold.
  return w != CSimConnection::Wait::Input || ReadAndLogFrame(connection, body);
}

bool PauseConnection(const CSimContext& context, CSimConnection& connection, const SimChannel& channel, int frames) {
  Json::Value event(Json::objectValue);
  event["event"] = "pause";
  event["deviceId"] = channel.deviceId;
  event["channelIndex"] = channel.channelIndex;
  event["frames"] = frames;
  event["pauseMs"] = channel.pauseMs;
  context.Log(connection, event);
  // The end time is fixed once, so requests that arrive during the pause do not lengthen it.
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(channel.pauseMs);
  std::string body;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Returns false when the peer leaves, the server stops or a frame cannot be read; the caller
    // then stops streaming.
    if (!context.Listen(connection, static_cast<int>(left.count()), body)) return false;
  }
}

void StallConnection(const CSimContext& context, CSimConnection& connection) {
  Json::Value event(Json::objectValue);
  event["event"] = "stall";
  context.Log(connection, event);
  std::string body;
  // Loops until the peer leaves, the server stops or a frame fails to read; idle seconds just
  // start the next wait.
  while (context.Listen(connection, 1000, body)) {
  }
}

}  // namespace MXSIM
