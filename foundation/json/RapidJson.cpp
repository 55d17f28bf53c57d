/*
 * Implements the RapidJSON document and the value coercions. The document is written with a
 * compact Writer and parsed in place. AsInt, AsString and AsBool map any value to a result instead
 * of failing.
 */
#include "foundation/json/RapidJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>

#include "foundation/Number.h"

namespace HBX2 {

CRapidJson::CRapidJson() { doc_.SetObject(); }

CRapidJson::~CRapidJson() = default;

std::string& CRapidJson::ToString(std::string& out) const {
  out.clear();
  try {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // Accept fails only when the writer refuses a value, and `out` then stays empty.
    if (!doc_.Accept(writer)) return out;
    out.assign(buffer.GetString(), buffer.GetSize());
  } catch (...) {
    out.clear();
  }
  return out;
}

bool CRapidJson::FromString(const char* text) {
  if (text == nullptr || !JsonDepthWithin(text, kMaxJsonDepth)) return false;
  try {
    // Parse replaces the whole document. Only a parse error keeps the old root.
    doc_.Parse(text);
    if (doc_.HasParseError()) {
      // A failed parse keeps the previous root; make sure it is a usable value.
      if (!doc_.IsObject()) doc_.SetObject();
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void CRapidJson::Clear() {
  doc_.SetObject();
  // No value refers to the pool's chunks any more.
  doc_.GetAllocator().Clear();
}

int AsInt(const rapidjson::Value& v) {
  if (v.IsInt()) return v.GetInt();
  // A string such as "42" becomes 42 through ParseInt. Doubles, booleans and null fall through to
  // 0.
  if (v.IsString()) return ParseInt(v.GetString());
  return 0;
}

std::string AsString(const rapidjson::Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  char small[64];
  // "%f" writes 1.5 as "1.500000". A value as large as 1e300 needs more than 64 characters, so
  // snprintf's returned length sizes a second pass.
  if (v.IsDouble()) {
    double d = v.GetDouble();
    int n = std::snprintf(small, sizeof(small), "%f", d);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), "%f", d);
    big.resize(static_cast<size_t>(n));
    return big;
  }
  // Int is tested first, so a value that fits both int and unsigned prints with "%d".
  if (v.IsInt()) {
    std::snprintf(small, sizeof(small), "%d", v.GetInt());
  } else if (v.IsUint()) {
    std::snprintf(small, sizeof(small), "%u", v.GetUint());
  } else if (v.IsInt64()) {
    std::snprintf(small, sizeof(small), "%lld", static_cast<long long>(v.GetInt64()));
  } else if (v.IsUint64()) {
    std::snprintf(small, sizeof(small), "%llu", static_cast<unsigned long long>(v.GetUint64()));
  } else {
    return std::string();
  }
  return std::string(small);
}

bool AsBool(const rapidjson::Value& v) {
  if (v.IsBool()) return v.GetBool();
  // The 64-bit integer tests come before the double test, so large integers are compared with 0
  // exactly. A double such as 0.25 reads as true.
  if (v.IsInt64()) return v.GetInt64() != 0;
  if (v.IsUint64()) return v.GetUint64() != 0;
  if (v.IsNumber()) return v.GetDouble() != 0.0;
  return false;
}

}  // namespace HBX2
