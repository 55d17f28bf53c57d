// JSON helpers shared by the tests that talk to mxsim, and the file helpers.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>

#include "tests/support/Files.h"

namespace mxtest {

// A null value when `text` is not JSON.
inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
  return v;
}

inline std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

}  // namespace mxtest
