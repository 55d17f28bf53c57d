/*
 * Builds and parses the 24-byte frame header: 8 magic bytes, 8 '0' bytes, then the body length in
 * decimal.
 */
#include "SimFrame.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace MXSIM {

const char kFrameMagic[] = "QVTR0001";

std::string BuildFrameHeader(size_t bodyLength) {
  char digits[32];
  std::snprintf(digits, sizeof(digits), "%zu", bodyLength);
  std::string length(digits);
  // Zero-padded on the left to 8 digits: a body of 123 bytes gives "00000123".
  if (length.size() < 8) length.insert(0, 8 - length.size(), '0');
  length.resize(8);
  std::string header(kFrameMagic, kFrameMagicBytes);
  header += "00000000";
  header += length;
  return header;
}

bool HasFrameMagic(const char* header) {
  return std::memcmp(header, kFrameMagic, kFrameMagicBytes) == 0;
}

long ParseFrameLength(const char* header) {
  // The length field starts after the magic (0..7) and the '0' filler (8..15).
  const char* p = header + 16;
  const char* end = header + kFrameHeaderBytes;
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  long value = 0;
  // At most 8 digits are read, so the value stays at or below 99,999,999 and cannot overflow a
  // long.
  while (p < end && std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + (*p - '0');
    ++p;
  }
  return negative ? -value : value;
}

}  // namespace MXSIM
