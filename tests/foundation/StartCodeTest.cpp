#include "foundation/StartCode.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Every i with 00 00 01 at i and a byte after it, by looking at every byte.
std::vector<ptrdiff_t> EveryStartCode(const std::vector<uint8_t>& data) {
  std::vector<ptrdiff_t> found;
  for (size_t i = 0; i + 3 < data.size(); ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) found.push_back(static_cast<ptrdiff_t>(i));
  return found;
}

std::vector<ptrdiff_t> Walk(const std::vector<uint8_t>& data) {
  std::vector<ptrdiff_t> found;
  for (ptrdiff_t i = HBX2::NextStartCode(data.data(), data.size(), 0); i >= 0;
       i = HBX2::NextStartCode(data.data(), data.size(), static_cast<size_t>(i) + 1))
    found.push_back(i);
  return found;
}

TEST(StartCode, FindsWhatAByteByByteScanFinds) {
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {0, 0, 1},                      // no header byte after it
      {0, 0, 1, 0x67},                // the smallest unit
      {0, 0, 0, 1, 0x65},             // four-byte start code
      {1, 1, 0, 1, 0, 0, 1, 0x41},    // 01s that start nothing before a real one
      {0, 0, 1, 0, 0, 1, 0x41, 0, 0}, // start codes side by side
  };
  for (const std::vector<uint8_t>& data : cases) EXPECT_EQ(Walk(data), EveryStartCode(data));
  // Random data made mostly of 00 and 01 bytes, where start codes overlap every way.
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::vector<uint8_t> data(random() % 64);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() % 3 == 0 ? 1 : (random() % 4 == 0 ? 0x65 : 0));
    ASSERT_EQ(Walk(data), EveryStartCode(data)) << "round " << round;
  }
}

}  // namespace
