/*
 * Builds IJson's shared parse and UTF-8 steps on the subclass's Clear, FromString and ToString,
 * and adds a scan that bounds nesting depth before any parser runs.
 */
#include "foundation/json/IJson.h"

#include "foundation/platform/Platform.h"

namespace HBX2 {

IJson::~IJson() = default;

bool IJson::OnParsed() { return true; }

bool IJson::Parse(const char* text) {
  // Clearing first means a failed parse leaves an emptied document, not the previous one's
  // content.
  Clear();
  if (text == nullptr || !FromString(text)) return false;
  return OnParsed();
}

bool IJson::Parse(const std::string& text) { return Parse(text.c_str()); }

bool IJson::ParseUtf8(const std::string& text) {
  std::string ansi;
  try {
    // A conversion that throws ends as an emptied document and false, keeping the no-throw rule.
    ansi = Platform::Utf8ToAnsi(text);
  } catch (...) {
    Clear();
    return false;
  }
  return Parse(ansi);
}

std::string& IJson::ToUtf8(std::string& out) const {
  ToString(out);
  try {
    out = Platform::AnsiToUtf8(out);
  } catch (...) {
    out.clear();
  }
  return out;
}

bool JsonDepthWithin(const char* text, int maxDepth) {
  if (text == nullptr) return true;
  int depth = 0;
  bool inString = false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') {
        if (p[1] == '\0') break;
        ++p;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return false;
    } else if (c == '}' || c == ']') {
      // Closers never take the depth below zero: "]][[" reaches depth 2, and brackets inside
      // strings never count.
      if (depth > 0) --depth;
    }
  }
  return true;
}

}  // namespace HBX2
