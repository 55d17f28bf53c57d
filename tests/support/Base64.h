// Standard Base64 (RFC 4648, '=' padding) for tests that play a media server.
#pragma once

#include <cstdint>
#include <string>

namespace mxtest {

// Packs each group of up to three bytes into a 24-bit value and emits four 6-bit alphabet indices,
// writing '=' for positions past the input's end; for example "M" (0x4D) yields indices 19 and 16,
// giving "TQ==", and empty input gives an empty string.
inline std::string Base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

}  // namespace mxtest
