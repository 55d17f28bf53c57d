// IJson: a JSON document behind one small interface, so that the framed connection can
// send and parse any document (jsoncpp under CJson and CResponse, RapidJSON under
// CRapidJson and CProtocalJson).
//
// Thread: a document is used by one thread at a time; documents are never shared.
// Results: nothing throws out of these calls; failures read as false or an empty text.
// Texts: documents hold 8-bit texts in the process's code page; ToUtf8/ParseUtf8 convert
// at the wire.
#pragma once

#include <string>

namespace HBX2 {

class IJson {
 public:
  virtual ~IJson();

  // Writes the document as compact JSON text into `out` and returns it; `out` is empty on
  // an internal error.
  virtual std::string& ToString(std::string& out) const = 0;
  // Parses `text` into the document; true when it parsed without error.
  virtual bool FromString(const char* text) = 0;
  // Empties the document.
  virtual void Clear() = 0;
  // Runs after a successful parse; its result is the result of Parse. Default: true.
  virtual bool OnParsed();

  // Clear(), then FromString(); false when that fails, else OnParsed().
  bool Parse(const char* text);
  bool Parse(const std::string& text);
  // `text` is UTF-8: converted to the process's code page, then Parse.
  bool ParseUtf8(const std::string& text);
  // ToString, then converted from the process's code page to UTF-8.
  std::string& ToUtf8(std::string& out) const;
};

// Nesting depth (objects and arrays) at which a text is refused before any parser sees
// it: bounds the recursion of the parsers and writers on hostile input.
constexpr int kMaxJsonDepth = 1000;

// True when `text` nests objects and arrays no deeper than `maxDepth` (strings skipped).
bool JsonDepthWithin(const char* text, int maxDepth);

}  // namespace HBX2
