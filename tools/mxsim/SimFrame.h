// Frame header of the platform protocol: 24 ASCII bytes ("QVTR0001", eight '0', the
// body length in eight decimal digits) followed by the body.
#pragma once

#include <cstddef>
#include <string>

namespace MXSIM {

constexpr size_t kFrameHeaderBytes = 24;
constexpr size_t kFrameMagicBytes = 8;
extern const char kFrameMagic[];  // "QVTR0001", no terminator on the wire

// The 24 header bytes for a body of `bodyLength` bytes (at most 99,999,999).
std::string BuildFrameHeader(size_t bodyLength);

// True when the first 8 bytes of `header` are the magic.
bool HasFrameMagic(const char* header);

// Body length from header bytes 16..23, read like C atoi on those 8 characters: leading
// blanks, an optional sign, then digits up to the first non-digit; no digit reads 0.
// May be negative.
long ParseFrameLength(const char* header);

}  // namespace MXSIM
