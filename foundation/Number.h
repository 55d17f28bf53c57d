// Reading decimal numbers from outside texts (platform replies, host requests).
#pragma once

#include <climits>
#include <cstdlib>

namespace HBX2 {

// C atoi without its undefined cases: leading white space, an optional sign, then decimal
// digits up to the first other character ("12abc" is 12, "abc" is 0); a value beyond the
// 32-bit range gives INT_MIN or INT_MAX.
inline int ParseInt(const char* text) {
  if (text == nullptr) return 0;
  long long n = std::strtoll(text, nullptr, 10);  // saturates, never overflows
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace HBX2
