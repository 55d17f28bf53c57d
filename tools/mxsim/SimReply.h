// Envelope helpers shared by the roles. Replies always carry the envelope defaults
// ("version" 0, "kind" 0, "sessionId" "0") and the command's "api".
// Success: platform replies have root "code" 0; media server replies have params "code" 1.
// Failures carry the same non-zero code both at the root and in "params" (never 0 or 1),
// with the text in root "msg", root "error" and params "msg", so that any reader fails.
#pragma once

#include <json/json.h>

#include <string>

#include "SimConnection.h"

namespace MXSIM {

enum SimFailure {
  kFailBadRequest = 400,   // not JSON, not an envelope, or a member is missing
  kFailUnknownId = 404,    // device, channel or product not configured
  kFailWrongServer = 405,  // the command is not served on this port
  kFailTooLarge = 413,     // frame larger than the configured bound
  kFailMedia = 500,        // the media file cannot be read
  kFailRefused = 503,      // refused by the channel's configuration
};

Json::Value NewEnvelope(const std::string& api);
Json::Value PlatformReply(const std::string& api);
Json::Value MediaReply(const std::string& api);
// `withDataElement` adds one empty object to "params"."data": stream requests need it so
// that the client takes the failure text.
Json::Value FailureReply(const std::string& api, int code, const std::string& message,
                         bool withDataElement = false);

// params.data[0] of a request, or null.
const Json::Value& RequestData0(const Json::Value& request);
// Coercions as the clients read values: text of strings and integers; int of integers and
// of the leading digits of strings; anything else "" or 0.
std::string TextOf(const Json::Value& value);
int IntOf(const Json::Value& value);
bool IsSet(const Json::Value& value);

bool SendJson(CSimConnection& connection, const Json::Value& reply);

// Parses a request body; false for anything that is not JSON (also for input that makes
// the parser give up, such as nesting deeper than its limit).
bool ParseRequestText(const std::string& body, Json::Value& out);

// Up to `maxBytes` of `body` for a log line: printable ASCII kept, other bytes as \xNN.
std::string PrintableText(const std::string& body, size_t maxBytes);

}  // namespace MXSIM
