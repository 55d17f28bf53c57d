// Helpers of the tests that play a misbehaving peer: the media server's stream answer and
// the process's peak resident memory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/Base64.h"

namespace mxtest {

// The body of an accepted stream request: code 1, "bufFill" true and an 848-byte
// parameter block, in Base64, giving 320x240 (zeros elsewhere).
inline std::string StreamAnswer() {
  std::string block(848, '\0');
  block[292] = 0x40;
  block[293] = 0x01;
  block[296] = static_cast<char>(0xf0);
  return R"({"api":"/kbox/video/getrealstream.htm","params":{"code":1,"msg":"ok","data":[{"streamAVParam":")" +
         Base64(block) + R"(","videoSocket":5,"bufFill":true}]}})";
}

// The process's peak resident memory (VmHWM) in KiB, -1 when unknown.
inline long ResidentPeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace mxtest
