/*
 * Builds the platform envelope on CRapidJson. Root members are written through SetMember on
 * RootObject. "params", its "data" array and data elements are reached through Params, Data and
 * DataElement, which look them up anew on every call and, when asked to create, replace members of
 * the wrong type. The readers use MemberOrNull, which returns a shared null value instead of
 * failing. Clear writes the defaults again; OnParsed accepts a parsed text only when it has a
 * "params" object with a "data" array.
 */
#include "foundation/json/ProtocalJson.h"

namespace HBX2 {

namespace {

// One static null value lets every getter return a reference, even when nothing is found.
const rapidjson::Value& NullValue() {
  static const rapidjson::Value null;
  return null;
}

rapidjson::Value::ConstMemberIterator FindIn(const rapidjson::Value& object, const std::string& key) {
  // StringRef wraps the key without copying it; that is enough because the value only serves the
  // lookup.
  return object.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
}

const rapidjson::Value& MemberOrNull(const rapidjson::Value& object, const std::string& key) {
  // A root or element that is not an object reads as having no members.
  if (!object.IsObject()) return NullValue();
  auto it = FindIn(object, key);
  return it == object.MemberEnd() ? NullValue() : it->value;
}

}  // namespace

// CRapidJson's constructor has already made the root an empty object, so the defaults are added in
// this order.
CProtocalJson::CProtocalJson() { WriteDefaults(); }

CProtocalJson::~CProtocalJson() = default;

void CProtocalJson::WriteDefaults() {
  SetInt("version", 0);
  SetInt("kind", 0);
  SetString("sessionId", "0");
}

void CProtocalJson::Clear() {
  CRapidJson::Clear();
  WriteDefaults();
}

// The defaults that Clear wrote do not survive a successful parse, because the parse replaces the
// whole document. A reply therefore holds only its own root members.
bool CProtocalJson::OnParsed() {
  const rapidjson::Value* params = Params(false);
  if (params == nullptr) return false;
  auto it = FindIn(*params, "data");
  return it != params->MemberEnd() && it->value.IsArray();
}

rapidjson::Value& CProtocalJson::RootObject() {
  // A parsed root that is not an object (an array, say) is discarded here before a member is set.
  if (!doc_.IsObject()) doc_.SetObject();
  return doc_;
}

void CProtocalJson::SetMember(rapidjson::Value& object, const std::string& key, rapidjson::Value& value) {
  auto& alloc = doc_.GetAllocator();
  auto it = object.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it != object.MemberEnd()) {
    // RapidJSON assignment moves the value, so the caller's `value` is left null. Both paths take
    // it over.
    it->value = value;
    return;
  }
  // The name is copied with the document's allocator because `key` may not outlive the document.
  rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()), alloc);
  object.AddMember(name, value, alloc);
}

const rapidjson::Value& CProtocalJson::Get(const std::string& key) const { return MemberOrNull(doc_, key); }

void CProtocalJson::SetApi(const std::string& name) { SetString("api", name); }

void CProtocalJson::SetKind(int value) { SetInt("kind", value); }

void CProtocalJson::SetInt(const std::string& key, int value) {
  rapidjson::Value v(value);
  SetMember(RootObject(), key, v);
}

void CProtocalJson::SetString(const std::string& key, const std::string& text) {
  rapidjson::Value v(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc_.GetAllocator());
  SetMember(RootObject(), key, v);
}

rapidjson::Value* CProtocalJson::Params(bool create) {
  if (!doc_.IsObject()) {
    if (!create) return nullptr;
    doc_.SetObject();
  }
  auto it = doc_.FindMember("params");
  if (it != doc_.MemberEnd()) {
    if (it->value.IsObject()) return &it->value;
    // With create false, a "params" that is not an object reads as absent and is left untouched.
    if (!create) return nullptr;
    it->value.SetObject();
    return &it->value;
  }
  if (!create) return nullptr;
  rapidjson::Value empty(rapidjson::kObjectType);
  doc_.AddMember("params", empty, doc_.GetAllocator());
  // The member array may have moved: look it up again.
  return &doc_.FindMember("params")->value;
}

// Data(true) first forces "params" into an object, so for example {"params":5} becomes
// {"params":{"data":[]}}.
rapidjson::Value* CProtocalJson::Data(bool create) {
  rapidjson::Value* params = Params(create);
  if (params == nullptr) return nullptr;
  auto it = params->FindMember("data");
  if (it != params->MemberEnd()) {
    if (it->value.IsArray()) return &it->value;
    if (!create) return nullptr;
    it->value.SetArray();
    return &it->value;
  }
  if (!create) return nullptr;
  rapidjson::Value empty(rapidjson::kArrayType);
  params->AddMember("data", empty, doc_.GetAllocator());
  return &params->FindMember("data")->value;
}

const rapidjson::Value& CProtocalJson::GetParam(const std::string& key) {
  // Params(true) never returns null, so reading a parameter can add an empty "params" to the
  // document and its text.
  return MemberOrNull(*Params(true), key);
}

int CProtocalJson::GetCode() {
  rapidjson::Value* params = Params(true);
  auto it = FindIn(*params, "code");
  // A "code" that is not an int-sized number or a numeric string reads as 0 through AsInt, not -1.
  return it == params->MemberEnd() ? -1 : AsInt(it->value);
}

void CProtocalJson::SetCode(int value) {
  rapidjson::Value v(value);
  SetMember(*Params(true), "code", v);
}

std::string CProtocalJson::GetMsg() {
  rapidjson::Value* params = Params(true);
  auto it = FindIn(*params, "msg");
  return it == params->MemberEnd() ? std::string() : AsString(it->value);
}

void CProtocalJson::SetMsg(const std::string& text) {
  rapidjson::Value v(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc_.GetAllocator());
  SetMember(*Params(true), "msg", v);
}

int CProtocalJson::GetDataCount() { return static_cast<int>(Data(true)->Size()); }

const rapidjson::Value& CProtocalJson::GetData(int index, const std::string& key) {
  rapidjson::Value* data = Data(true);
  // The range check comes before indexing, so a negative or too-large index reads as null and
  // grows nothing.
  if (index < 0 || static_cast<rapidjson::SizeType>(index) >= data->Size()) return NullValue();
  return MemberOrNull((*data)[static_cast<rapidjson::SizeType>(index)], key);
}

// With index 2 and an empty "data", three empty objects are pushed and element 2 is returned. An
// existing non-object element is made an empty object, so its old content is lost.
rapidjson::Value* CProtocalJson::DataElement(int index) {
  if (index < 0) return nullptr;
  rapidjson::Value* data = Data(true);
  auto& alloc = doc_.GetAllocator();
  while (data->Size() <= static_cast<rapidjson::SizeType>(index)) {
    rapidjson::Value empty(rapidjson::kObjectType);
    data->PushBack(empty, alloc);
  }
  rapidjson::Value& element = (*data)[static_cast<rapidjson::SizeType>(index)];
  if (!element.IsObject()) element.SetObject();
  return &element;
}

void CProtocalJson::SetData(int index, const std::string& key, int value) {
  rapidjson::Value* element = DataElement(index);
  if (element == nullptr) return;
  rapidjson::Value v(value);
  SetMember(*element, key, v);
}

void CProtocalJson::SetData(int index, const std::string& key, const std::string& text) {
  rapidjson::Value* element = DataElement(index);
  if (element == nullptr) return;
  rapidjson::Value v(text.data(), static_cast<rapidjson::SizeType>(text.size()), doc_.GetAllocator());
  SetMember(*element, key, v);
}

void CProtocalJson::SetData(int index, const std::string& key, const char* text) {
  // A null pointer is written as an empty string.
  SetData(index, key, std::string(text == nullptr ? "" : text));
}

}  // namespace HBX2
