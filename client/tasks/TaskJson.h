// Reading the host's request texts. Values are coerced the same way for every task:
// numbers: missing or null -> 0, a number is truncated, a text is read as decimal (C
// atoi, saturating at the 32-bit limits), true/false -> 1/0; texts: missing or null -> "", a number gives its decimal
// text, true/false give "true"/"false". An array or object where a number or text is
// expected, or a number outside the 32-bit range, refuses the request.
#pragma once

#include <json/json.h>

#include <string>

namespace MX {
namespace TaskJson {

// Parses `text` (comments allowed) into `root`; false unless it is a JSON object.
bool ParseObject(const std::string& text, Json::Value& root);
// Parses any JSON text; false on a syntax error.
bool Parse(const std::string& text, Json::Value& root);

bool ReadInt(const Json::Value& object, const char* key, int& out);
// A window id: as ReadInt, but a text is read as an unsigned number with C strtoul base
// 0 ("0x1A2B" is 6699) and numbers up to 0xFFFFFFFF are taken.
bool ReadWindow(const Json::Value& object, const char* key, int& out);
bool ReadText(const Json::Value& object, const char* key, std::string& out);

// Coercions of reply values that never fail, as for the envelope documents: AsInt: a
// number that fits 32 bits, or the atoi of a text (HBX2::ParseInt), else 0; AsString: a text, an integer's
// decimal text, a double as "%f", else "".
int AsInt(const Json::Value& value);
std::string AsString(const Json::Value& value);

// Compact text of a value.
std::string ToText(const Json::Value& value);

}  // namespace TaskJson
}  // namespace MX
