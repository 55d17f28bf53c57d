// CProtocalJson: the platform envelope on RapidJSON. Root members "version" 0, "kind" 0
// and "sessionId" "0" (written by the constructor and by every Clear), "api" (the command),
// and "params" with "code", "msg" and "data" (an array of objects; command arguments go in
// element 0). Keys keep the order in which they were first added, so a fresh document
// serialises as {"version":0,"kind":0,"sessionId":"0"}.
//
// Thread: one at a time. Nothing throws and nothing fails: getters return the stored value
// or a shared null value; setters replace a member's value (whatever its type) or append a
// new member. A "params" that is not an object, a "data" that is not an array or an
// element that is not an object reads as missing; the creating accessors replace it.
// Parse/ParseUtf8 return true only when the text has a "params" object with a "data" array.
#pragma once

#include <string>

#include "foundation/json/RapidJson.h"

namespace HBX2 {

class CProtocalJson : public CRapidJson {
 public:
  CProtocalJson();
  ~CProtocalJson() override;

  // Empties the document and writes the three default root members again.
  void Clear() override;
  bool OnParsed() override;

  // root[key], or null; creates nothing. Platform replies are read this way.
  const rapidjson::Value& Get(const std::string& key) const;
  void SetApi(const std::string& name);
  void SetKind(int value);
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& text);

  // These create an empty "params" object when it is missing.
  const rapidjson::Value& GetParam(const std::string& key);
  // params "code" by AsInt, or -1 when missing.
  int GetCode();
  void SetCode(int value);
  // params "msg" by AsString, or "" when missing.
  std::string GetMsg();
  void SetMsg(const std::string& text);

  // These also create "data" (an empty array) when it is missing.
  int GetDataCount();
  // Member `key` of element `index`, or null (index out of range, member missing).
  const rapidjson::Value& GetData(int index, const std::string& key);
  // Grows "data" with empty objects up to index + 1 elements, then sets the member.
  // A negative index changes nothing.
  void SetData(int index, const std::string& key, int value);
  void SetData(int index, const std::string& key, const std::string& text);
  void SetData(int index, const std::string& key, const char* text);
  // Arguments of a command: element 0.
  void SetData(const std::string& key, int value) { SetData(0, key, value); }
  void SetData(const std::string& key, const std::string& text) { SetData(0, key, text); }
  void SetData(const std::string& key, const char* text) { SetData(0, key, text); }

 private:
  void WriteDefaults();
  rapidjson::Value& RootObject();
  // "params" / "data" looked up on every call (never cached: appending members may move
  // them). create: missing or wrong-typed members are (re)created; else null when absent.
  rapidjson::Value* Params(bool create);
  rapidjson::Value* Data(bool create);
  rapidjson::Value* DataElement(int index);
  void SetMember(rapidjson::Value& object, const std::string& key, rapidjson::Value& value);
};

}  // namespace HBX2
