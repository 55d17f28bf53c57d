/*
 * Builds the JSON replies the roles send, and reads request values the way clients do. NewEnvelope
 * fills the common members; PlatformReply, MediaReply and FailureReply add the success or failure
 * codes on top of it. Requests are parsed with ParseRequestText, values are taken with
 * RequestData0 and the coercions, and replies go out as one compact frame through SendJson.
 */
#include "SimReply.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "RequestLog.h"

namespace MXSIM {

Json::Value NewEnvelope(const std::string& api) {
  Json::Value v(Json::objectValue);
  v["version"] = 0;
  v["kind"] = 0;
  v["sessionId"] = "0";
  v["api"] = api;
  return v;
}

Json::Value PlatformReply(const std::string& api) {
  Json::Value v = NewEnvelope(api);
  v["code"] = 0;
  v["msg"] = "success";
  v["error"] = "";
  return v;
}

Json::Value MediaReply(const std::string& api) {
  Json::Value v = NewEnvelope(api);
  v["params"]["code"] = 1;
  v["params"]["msg"] = "success";
  v["params"]["data"] = Json::Value(Json::arrayValue);
  return v;
}

Json::Value FailureReply(const std::string& api, int code, const std::string& message, bool withDataElement) {
  Json::Value v = NewEnvelope(api);
  v["code"] = code;
  v["msg"] = message;
  v["error"] = message;
  v["params"]["code"] = code;
  v["params"]["msg"] = message;
  v["params"]["data"] = Json::Value(Json::arrayValue);
  if (withDataElement) v["params"]["data"].append(Json::Value(Json::objectValue));
  return v;
}

const Json::Value& RequestData0(const Json::Value& request) {
  // A function-local static, so the returned reference stays valid after the call for every
  // caller.
  static const Json::Value null;
  if (!request.isObject()) return null;
  const Json::Value& params = request["params"];
  if (!params.isObject()) return null;
  const Json::Value& data = params["data"];
  if (!data.isArray() || data.empty() || !data[0].isObject()) return null;
  return data[0];
}

std::string TextOf(const Json::Value& value) {
  // Integers become their decimal text; bools, doubles, arrays and objects give "".
  if (value.isString() || value.isIntegral()) return value.asString();
  return "";
}

int IntOf(const Json::Value& value) {
  if (value.isInt()) return value.asInt();
  // atoi keeps the leading digits: "12ab" gives 12 and "abc" gives 0. An unsigned value too large
  // for int fails isInt and gives 0.
  if (value.isString()) return std::atoi(value.asCString());
  return 0;
}

bool IsSet(const Json::Value& value) { return value.isString() || value.isIntegral(); }

bool SendJson(CSimConnection& connection, const Json::Value& reply) {
  return connection.SendFrame(ToCompactJson(reply));
}

bool ParseRequestText(const std::string& body, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The parser can throw, for example on nesting past its limit, so exceptions are caught and
    // reported as not JSON.
    return reader->parse(body.data(), body.data() + body.size(), &out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}

std::string PrintableText(const std::string& body, size_t maxBytes) {
  std::string out;
  const size_t n = std::min(body.size(), maxBytes);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    // A literal backslash is escaped too, so every "\x" in the output marks an escaped byte: a
    // newline becomes \x0A and '\' becomes \x5C.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace MXSIM
