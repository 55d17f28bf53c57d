#include "foundation/json/Json.h"

#include <cstring>
#include <memory>

namespace HBX2 {

CJson::CJson() = default;
CJson::~CJson() = default;

std::string& CJson::ToString(std::string& out) const {
  out.clear();
  try {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    // Strings hold code-page bytes: escaping them as UTF-8 would garble them.
    builder["emitUTF8"] = true;
    out = Json::writeString(builder, root_);
    out += '\n';
  } catch (...) {
    out.clear();
  }
  return out;
}

bool CJson::FromString(const char* text) {
  if (text == nullptr || !JsonDepthWithin(text, kMaxJsonDepth)) return false;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text, text + std::strlen(text), &value, &errors)) return false;
    root_.swap(value);
    return true;
  } catch (...) {
    return false;
  }
}

void CJson::Clear() {
  // jsoncpp clears only containers in place (an object root stays an empty object).
  if (root_.isObject() || root_.isArray() || root_.isNull()) {
    root_.clear();
  } else {
    root_ = Json::Value();
  }
}

}  // namespace HBX2
