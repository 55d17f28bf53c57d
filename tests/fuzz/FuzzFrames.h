// The frames of a fuzz input: each is a 2-byte big-endian length and that many bytes, the
// last one cut at the input's end.
#pragma once

#include <cstddef>
#include <cstdint>

template <class Fn>
void ForEachFrame(const uint8_t* p, size_t left, Fn&& frame) {
  while (left >= 2) {
    size_t n = (static_cast<size_t>(p[0]) << 8) | p[1];
    p += 2;
    left -= 2;
    if (n > left) n = left;
    frame(p, n);
    p += n;
    left -= n;
  }
}
