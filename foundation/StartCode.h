// Start codes (00 00 01) of H.264 and MPEG-4 part 2 elementary streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace HBX2 {

// Offset of the first start code at or after `from` that is followed by at least one
// byte (its unit's header), or -1. memchr finds the 01 bytes, which are rare in coded
// data: this is much faster than looking at every byte.
inline ptrdiff_t NextStartCode(const uint8_t* data, size_t length, size_t from) {
  while (from + 3 < length) {
    // The 01 of a start code at i sits at i + 2, with i + 3 < length.
    const void* one = std::memchr(data + from + 2, 1, length - from - 3);
    if (one == nullptr) return -1;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) return static_cast<ptrdiff_t>(at - 2);
    from = at - 1;
  }
  return -1;
}

}  // namespace HBX2
