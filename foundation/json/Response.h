// CResponse: a reply document on jsoncpp. A new document holds "code" 0 and "error" "";
// Clear and parsing replace them like any other content.
//
// Thread: one at a time. Nothing throws: members of the wrong type read as null or "".
#pragma once

#include <string>

#include "foundation/json/Json.h"

namespace HBX2 {
namespace QV {

class CResponse : public CJson {
 public:
  CResponse();
  ~CResponse() override;

  // A copy of root[key]; null when missing or when the root is not an object.
  Json::Value Get(const std::string& key) const;
  // root "error" as text; "" when missing or not a scalar.
  std::string GetError() const;
  // "params"."data"[index][key] = a copy of `value`, creating the path (members of the
  // wrong type on the way are replaced). A negative index changes nothing.
  void SetParamsData(int index, const std::string& key, const Json::Value& value);
};

}  // namespace QV
}  // namespace HBX2
