/*
 * Answers the device and record searches from the configuration. A device search returns the
 * product's configured "devices" array as it stands. A record search finds the channel named in
 * the request and copies, in configuration order, each configured record that overlaps the
 * requested time range. A lookup failure gives a failure reply, and a failed send closes the
 * connection.
 */
#include "SearchRole.h"

#include "SimReply.h"

namespace MXSIM {

namespace {

const char kDeviceSearch[] = "/kbox/video/devicesearch.htm";
const char kRecordSearch[] = "/kbox/video/retrieverecord.htm";

// Record times are texts "YYYY-MM-DD HH:MM:SS", which order like the times they name.
// A recording is listed when it overlaps [start, end); an empty bound is open.
bool Overlaps(const Json::Value& record, const std::string& start, const std::string& end) {
  std::string recordStart = TextOf(record["startTime"]);
  std::string recordEnd = TextOf(record["endTime"]);
  // The range is half-open: a record from 10:00:00 to 11:00:00 is left out of a search that starts
  // at 11:00:00. A record missing a time is open on that side.
  if (!end.empty() && !recordStart.empty() && recordStart >= end) return false;
  if (!start.empty() && !recordEnd.empty() && recordEnd <= start) return false;
  return true;
}

}  // namespace

bool CSearchRole::Serves(const std::string& api) const { return api == kDeviceSearch || api == kRecordSearch; }

CSimRole::Next CSearchRole::Handle(const std::string& api, const Json::Value& request,
                                   CSimConnection& connection) {
  const Json::Value& data0 = RequestData0(request);
  Json::Value reply;
  if (api == kDeviceSearch) {
    std::string id = TextOf(data0["productId"]);
    const SimProduct* product = context.config.FindProduct(id);
    if (id.empty()) {
      reply = FailureReply(api, kFailBadRequest, "params.data[0].productId is missing");
    } else if (!product) {
      reply = FailureReply(api, kFailUnknownId, "unknown product: " + id);
    } else {
      reply = MediaReply(api);
      // The data array is replaced whole by the configured one.
      reply["params"]["data"] = product->devices;
    }
  } else {
    std::string error;
    int failure = 0;
    const SimChannel* channel = FindRequestChannel(context.config, request, error, failure);
    if (!channel) {
      reply = FailureReply(api, failure, error);
    } else {
      reply = MediaReply(api);
      std::string start = TextOf(data0["startTime"]);
      std::string end = TextOf(data0["endTime"]);
      Json::Value& out = reply["params"]["data"];
      // With both bounds empty, every record is listed.
      for (const Json::Value& record : channel->records)
        if (Overlaps(record, start, end)) out.append(record);
    }
  }
  return SendJson(connection, reply) ? Next::Continue : Next::Close;
}

}  // namespace MXSIM
