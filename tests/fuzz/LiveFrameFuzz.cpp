// The live receiver's media frame bodies and its Base64 stream parameter block. The first
// byte chooses: frames (the rest is split into bodies by a 2-byte length) or the block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "client/live/RTVStream.h"
#include "tests/fuzz/FuzzFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static MX::CRTVStream* store = new MX::CRTVStream(nullptr, nullptr, nullptr);
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  if (data[0] & 1) {
    std::string block = MX::CRTVStream::Base64Decode(std::string(reinterpret_cast<const char*>(p), left));
    store->SetParams(block);
    (void)store->Width();
    (void)store->Height();
    (void)store->AudioCodec();
    return 0;
  }
  ForEachFrame(p, left, [](const uint8_t* frame, size_t n) {
    store->HandleBody(std::string(reinterpret_cast<const char*>(frame), n));
  });
  return 0;
}
