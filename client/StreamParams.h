// CStreamParams: the stream parameter block of a media server's stream answer (the
// decoded "streamAVParam"): the picture size and the audio codec name at fixed offsets.
// Any thread; the block has a lock of its own, a leaf.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/ByteOrder.h"

namespace MX {

class CStreamParams {
 public:
  static constexpr int kBytes = 848;  // the block's size; a longer answer is cut
  static constexpr int kWidthOffset = 292;
  static constexpr int kHeightOffset = 296;
  static constexpr int kAudioNameOffset = 572;

  // Takes the first kBytes of `bytes`; a shorter block leaves the rest zero, so that a
  // block after a reconnect does not keep the old size and codec.
  void Set(const std::string& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    const size_t n = bytes.size() < sizeof(block_) ? bytes.size() : sizeof(block_);
    std::memset(block_, 0, sizeof(block_));
    std::memcpy(block_, bytes.data(), n);
  }
  int Width() const { return ReadLe32(kWidthOffset); }
  int Height() const { return ReadLe32(kHeightOffset); }
  // At most 16 bytes, up to the first 0.
  std::string AudioCodec() const {
    std::lock_guard<std::mutex> g(lock_);
    const char* name = reinterpret_cast<const char*>(block_ + kAudioNameOffset);
    return std::string(name, strnlen(name, 16));
  }

 private:
  int32_t ReadLe32(int offset) const {
    std::lock_guard<std::mutex> g(lock_);
    return HBX2::ReadLe32(block_ + offset);
  }

  mutable std::mutex lock_;
  uint8_t block_[kBytes] = {};
};

}  // namespace MX
