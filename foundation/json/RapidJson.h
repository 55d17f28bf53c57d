// CRapidJson: a JSON document on RapidJSON with the library's default allocators; a new
// or cleared document is an empty object. Also the value coercions every reader of a
// RapidJSON value uses (AsInt, AsString, AsBool), which never fail.
//
// Thread: one at a time. Nothing throws. ToString writes the compact form, string bytes
// unchanged; FromString uses the default parse flags and refuses texts nested deeper than
// kMaxJsonDepth.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "foundation/json/IJson.h"

namespace HBX2 {

class CRapidJson : public IJson {
 public:
  CRapidJson();
  ~CRapidJson() override;

  std::string& ToString(std::string& out) const override;
  bool FromString(const char* text) override;
  // Makes the root an empty object and releases the pool's memory.
  void Clear() override;

  // The document, for direct reading. Values added to it must use its allocator.
  rapidjson::Document& Doc() { return doc_; }
  const rapidjson::Document& Doc() const { return doc_; }

 protected:
  rapidjson::Document doc_;
};

// A number that fits a 32-bit signed integer: that number; a string: C atoi of the text
// (ParseInt: clamped to the int range); anything else (doubles, larger integers, booleans, null): 0.
int AsInt(const rapidjson::Value& v);
// A string: the string; a double: "%f"; an integer: its decimal text; anything else: "".
std::string AsString(const rapidjson::Value& v);
// A boolean: its value; a number: true when not zero; anything else: false.
bool AsBool(const rapidjson::Value& v);

}  // namespace HBX2
