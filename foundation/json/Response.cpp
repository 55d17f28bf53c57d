/*
 * Implements the jsoncpp reply document. The constructor seeds "code" and "error". Get returns
 * copies without inserting anything, GetError turns the error into text, and SetParamsData builds
 * the params/data path.
 */
#include "foundation/json/Response.h"

namespace HBX2 {
namespace QV {

CResponse::CResponse() {
  root_["code"] = 0;
  root_["error"] = "";
}

CResponse::~CResponse() = default;

Json::Value CResponse::Get(const std::string& key) const {
  if (!root_.isObject()) return Json::Value();
  // find never inserts a member, unlike non-const operator[], and it takes keys holding NUL bytes.
  const Json::Value* v = root_.find(key.data(), key.data() + key.size());
  return v == nullptr ? Json::Value() : *v;
}

std::string CResponse::GetError() const {
  Json::Value v = Get("error");
  if (v.isString()) return v.asString();
  if (v.isNull() || v.isArray() || v.isObject()) return std::string();
  try {
    // Numbers and booleans convert, for example 404 becomes "404". The catch covers any conversion
    // jsoncpp refuses.
    return v.asString();
  } catch (...) {
    return std::string();
  }
}

void CResponse::SetParamsData(int index, const std::string& key, const Json::Value& value) {
  if (index < 0) return;
  try {
    if (!root_.isObject()) root_ = Json::Value(Json::objectValue);
    Json::Value& params = root_["params"];
    if (!params.isObject()) params = Json::Value(Json::objectValue);
    Json::Value& data = params["data"];
    if (!data.isArray()) data = Json::Value(Json::arrayValue);
    // On an empty array, index 2 gives [null,null,{key:value}]. The missing earlier elements read
    // and serialise as null.
    Json::Value& element = data[static_cast<Json::ArrayIndex>(index)];
    if (!element.isObject()) element = Json::Value(Json::objectValue);
    element[key] = value;
  } catch (...) {
  }
}

}  // namespace QV
}  // namespace HBX2
