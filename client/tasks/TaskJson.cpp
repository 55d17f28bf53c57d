/*
 * Wraps the JsonCpp reader and writer and turns request and reply values into ints and strings by
 * fixed coercion rules. The Read functions report refusal through their result and write `out`
 * only on success; the As functions never fail and fall back to 0 or an empty string.
 */
#include "client/tasks/TaskJson.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "foundation/Number.h"

namespace MX {
namespace TaskJson {

bool Parse(const std::string& text, Json::Value& root) {
  try {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (...) {
    // Nesting beyond the reader's stack limit.
    return false;
  }
}

bool ParseObject(const std::string& text, Json::Value& root) { return Parse(text, root) && root.isObject(); }

namespace {

// A number within [low, high] after truncation.
bool NumberInRange(const Json::Value& v, double low, double high, int64_t& out) {
  if (v.isInt64()) {
    int64_t n = v.asInt64();
    if (static_cast<double>(n) < low || static_cast<double>(n) > high) return false;
    out = n;
    return true;
  }
  if (v.isUInt64()) return false;  // above INT64_MAX, so above any 32-bit range
  // Non-integers are truncated toward zero before the range test: 3.9 gives 3 and -2.5 gives -2;
  // NaN and infinities are refused.
  double d = std::trunc(v.asDouble());
  if (!std::isfinite(d) || d < low || d > high) return false;
  out = static_cast<int64_t>(d);
  return true;
}

}  // namespace

bool ReadInt(const Json::Value& object, const char* key, int& out) {
  const Json::Value& v = object[key];
  if (v.isNull()) {
    out = 0;
    return true;
  }
  if (v.isBool()) {
    out = v.asBool() ? 1 : 0;
    return true;
  }
  if (v.isString()) {
    out = HBX2::ParseInt(v.asCString());
    return true;
  }
  if (v.isNumeric()) {
    int64_t n;
    if (!NumberInRange(v, INT32_MIN, INT32_MAX, n)) return false;
    out = static_cast<int>(n);
    return true;
  }
  return false;
}

bool ReadWindow(const Json::Value& object, const char* key, int& out) {
  const Json::Value& v = object[key];
  if (v.isString()) {
    // The strtoul result is cut to 32 bits and reinterpreted as int, so "0xFFFFFFFF" and
    // "4294967295" both give -1.
    out = static_cast<int>(static_cast<uint32_t>(std::strtoul(v.asCString(), nullptr, 0)));
    return true;
  }
  // The isBool test keeps true and false out of this branch whatever isNumeric reports for them;
  // they and null fall through to ReadInt as 1/0 and 0.
  if (v.isNumeric() && !v.isBool()) {
    int64_t n;
    if (!NumberInRange(v, INT32_MIN, UINT32_MAX, n)) return false;
    out = static_cast<int>(static_cast<uint32_t>(n));
    return true;
  }
  return ReadInt(object, key, out);
}

bool ReadText(const Json::Value& object, const char* key, std::string& out) {
  const Json::Value& v = object[key];
  if (v.isNull()) {
    out.clear();
    return true;
  }
  if (v.isString()) {
    out = v.asString();
    return true;
  }
  if (v.isBool()) {
    out = v.asBool() ? "true" : "false";
    return true;
  }
  // Signed integers are tried before unsigned ones so that a negative value keeps its sign; a
  // value above INT64_MAX is reachable only as UInt64.
  if (v.isInt64()) {
    out = std::to_string(v.asInt64());
    return true;
  }
  if (v.isUInt64()) {
    out = std::to_string(v.asUInt64());
    return true;
  }
  if (v.isNumeric()) {
    out = v.asString();
    return true;
  }
  return false;
}

int AsInt(const Json::Value& value) {
  // isInt also accepts a double with no fraction inside the int range, so 3.0 gives 3, while 3.5
  // and true give 0.
  if (value.isInt()) return value.asInt();
  if (value.isString()) return HBX2::ParseInt(value.asCString());
  return 0;
}

std::string AsString(const Json::Value& value) {
  if (value.isString()) return value.asString();
  if (value.isInt64()) return std::to_string(value.asInt64());
  if (value.isUInt64()) return std::to_string(value.asUInt64());
  if (value.isDouble()) {
    char text[64];
    // "%f" writes six decimals, so 2.5 gives "2.500000".
    std::snprintf(text, sizeof(text), "%f", value.asDouble());
    return text;
  }
  return std::string();
}

std::string ToText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace TaskJson
}  // namespace MX
