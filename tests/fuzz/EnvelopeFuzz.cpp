// The envelope documents and the value coercions on any reply text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json/ProtocalJson.h"
#include "foundation/json/Response.h"

// Return values are all discarded: the input only has to pass through every call without a crash
// or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  HBX2::CProtocalJson doc;
  doc.ParseUtf8(text);
  // Each key's value goes through all three coercions, so any JSON type meets each one.
  for (const char* key : {"code", "msg", "kboxMessage", "mediaSvrOutPort", "turnAddress"}) {
    (void)HBX2::AsInt(doc.Get(key));
    (void)HBX2::AsString(doc.Get(key));
    (void)HBX2::AsBool(doc.Get(key));
  }
  int count = doc.GetDataCount();
  // At most eight data entries are read, which bounds the work an input claiming many entries can
  // cause.
  for (int i = 0; i < count && i < 8; ++i) {
    (void)HBX2::AsString(doc.GetData(i, "streamAVParam"));
    (void)HBX2::AsInt(doc.GetData(i, "videoSocket"));
  }
  (void)doc.GetCode();
  (void)doc.GetMsg();
  // Entry 2 is written whatever the count was, so the serialisers below meet a changed document.
  doc.SetData(2, "taskId", "t");
  std::string out;
  doc.ToString(out);
  doc.ToUtf8(out);

  // The same raw text also goes through the second parser.
  HBX2::QV::CResponse response;
  response.Parse(text);
  (void)response.GetError();
  (void)response.Get("code");
  response.ToString(out);
  return 0;
}
