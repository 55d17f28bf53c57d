// CJson: a JSON document on jsoncpp (host request texts, reply documents).
//
// Thread: one at a time. Nothing throws out of the IJson calls. ToString writes jsoncpp's
// compact form followed by one "\n"; string bytes are written unchanged (they are in the
// process's code page, not necessarily UTF-8). FromString collects comments and refuses
// texts nested deeper than kMaxJsonDepth.
#pragma once

#include <json/json.h>

#include "foundation/json/IJson.h"

namespace HBX2 {

class CJson : public IJson {
 public:
  CJson();
  ~CJson() override;

  std::string& ToString(std::string& out) const override;
  bool FromString(const char* text) override;
  void Clear() override;

  // The root value, for reading and building the document directly. jsoncpp throws
  // Json::LogicError on a wrong-typed access; callers check types first.
  Json::Value& Root() { return root_; }
  const Json::Value& Root() const { return root_; }

 protected:
  Json::Value root_;
};

}  // namespace HBX2
