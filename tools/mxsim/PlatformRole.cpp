/*
 * Answers the platform server's three lookups by turning a device, channel or product from the
 * configuration into a JSON reply that names the servers a client should contact next. Handle
 * takes the id from params.data[0], looks it up in context.config and passes the match to
 * DeviceReply or ProductReply. Those resolve server references through context.Resolve and then
 * overlay the configured reply members with Merge. A channel lookup reuses its device's reply and
 * adds the channel fields; a missing or unknown id gives a failure reply, and a failed send closes
 * the connection.
 */
#include "PlatformRole.h"

#include "SimReply.h"

namespace MXSIM {

namespace {

// A null member removes the key, so that a configuration can leave out even "code".
void Merge(Json::Value& into, const Json::Value& members) {
  // Merge is shallow: each top-level member of `members` replaces the whole member of `into`, so a
  // configured "params" object replaces the computed one instead of merging into it.
  for (const std::string& key : members.getMemberNames()) {
    if (members[key].isNull()) into.removeMember(key);
    else into[key] = members[key];
  }
}

}  // namespace

bool CPlatformRole::Serves(const std::string& api) const {
  return api == "getDeviceById" || api == "getChannelById" || api == "getServerByProductId";
}

Json::Value CPlatformRole::DeviceReply(const std::string& api, const SimDevice& device) const {
  const CSimConfig& config = context.config;
  Json::Value reply = PlatformReply(api);
  reply["deviceId"] = device.deviceId;
  reply["kboxMessage"] = device.kboxMessage;

  // An empty device setting falls back to the first server, in configuration order, that has the
  // "live" role.
  std::string liveRef = device.liveServer.empty() ? config.FirstServerWithRole("live") : device.liveServer;
  std::string host;
  int port = 0;
  if (context.Resolve(liveRef, host, port)) {
    reply["mediaSvrOutIP"] = host;
    reply["mediaSvrOutPort"] = port;
  }
  // Recordings and their search live on the playback server, else on a search server.
  std::string playbackRef = device.playbackServer;
  if (playbackRef.empty()) playbackRef = config.FirstServerWithRole("playback");
  if (playbackRef.empty()) playbackRef = config.FirstServerWithRole("search");
  // With neither a playback nor a search server configured, recordings are addressed to the live
  // server.
  if (playbackRef.empty()) playbackRef = liveRef;
  if (context.Resolve(playbackRef, host, port)) {
    reply["mediaSvrIP"] = host;
    reply["mediaSvrPort"] = port;
  }
  std::string turnRef = device.turnServer;
  // A turn address is considered only when the device names a turn server or carries a
  // kboxMessage; in the second case the live server doubles as the turn server.
  if (turnRef.empty() && !device.kboxMessage.empty()) turnRef = liveRef;
  if (context.Resolve(turnRef, host, port)) reply["turnAddress"] = host + ":" + std::to_string(port);

  // The configured reply goes in after the computed addresses, so it can override any of them or
  // drop one by setting it to null; the data entry is appended after the merge.
  Merge(reply, device.reply);
  Json::Value data0(Json::objectValue);
  data0["deviceId"] = device.deviceId;
  reply["params"]["data"].append(data0);
  return reply;
}

Json::Value CPlatformRole::ProductReply(const std::string& api, const SimProduct& product) const {
  Json::Value data0(Json::objectValue);
  data0["productId"] = product.productId;
  // "tcpIp" comes from the product's server or else the first "search" server; "outIp" repeats it
  // unless "outServer" is set.
  std::string inside = product.server.empty() ? context.config.FirstServerWithRole("search") : product.server;
  std::string outside = product.outServer.empty() ? inside : product.outServer;
  std::string host;
  int port = 0;
  if (context.Resolve(inside, host, port)) {
    data0["tcpIp"] = host;
    data0["tcpPort"] = port;
  }
  if (context.Resolve(outside, host, port)) {
    data0["outIp"] = host;
    data0["outPort"] = port;
  }
  // product.reply shapes the single data entry, and product.replyRoot shapes the top level of the
  // reply.
  Merge(data0, product.reply);
  Json::Value reply = PlatformReply(api);
  Merge(reply, product.replyRoot);
  reply["params"]["data"].append(data0);
  return reply;
}

CSimRole::Next CPlatformRole::Handle(const std::string& api, const Json::Value& request,
                                     CSimConnection& connection) {
  const Json::Value& data0 = RequestData0(request);
  Json::Value reply;
  if (api == "getDeviceById") {
    std::string id = TextOf(data0["deviceId"]);
    const SimDevice* device = context.config.FindDevice(id);
    // The lookup runs before the emptiness check, but an empty id is reported as missing rather
    // than unknown.
    if (id.empty()) reply = FailureReply(api, kFailBadRequest, "params.data[0].deviceId is missing");
    else if (!device) reply = FailureReply(api, kFailUnknownId, "unknown device: " + id);
    else reply = DeviceReply(api, *device);
  } else if (api == "getChannelById") {
    std::string id = TextOf(data0["deviceChannelId"]);
    const SimChannel* channel = context.config.FindChannelById(id);
    if (id.empty()) {
      reply = FailureReply(api, kFailBadRequest, "params.data[0].deviceChannelId is missing");
    } else if (!channel) {
      reply = FailureReply(api, kFailUnknownId, "unknown channel: " + id);
    } else {
      // The device lookup finds a device here because each channel's deviceId is copied from the
      // device that holds it when the configuration loads.
      reply = DeviceReply(api, *context.config.FindDevice(channel->deviceId));
      reply["deviceChannelId"] = channel->channelId;
      reply["channelIndex"] = channel->channelIndex;
      // The channel fields go both at the top level and into the first data entry.
      Json::Value& out0 = reply["params"]["data"][0];
      out0["deviceChannelId"] = channel->channelId;
      out0["channelIndex"] = channel->channelIndex;
    }
  } else {
    // Serves admits only three names, so this branch handles "getServerByProductId".
    std::string id = TextOf(data0["productId"]);
    const SimProduct* product = context.config.FindProduct(id);
    if (id.empty()) reply = FailureReply(api, kFailBadRequest, "params.data[0].productId is missing");
    else if (!product) reply = FailureReply(api, kFailUnknownId, "unknown product: " + id);
    else reply = ProductReply(api, *product);
  }
  return SendJson(connection, reply) ? Next::Continue : Next::Close;
}

}  // namespace MXSIM
