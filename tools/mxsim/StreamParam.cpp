#include "StreamParam.h"

#include <algorithm>

namespace MXSIM {

namespace {

void PutLe32(std::vector<uint8_t>& block, size_t at, int value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> BuildStreamParam(int width, int height, const std::string& audioCodec) {
  std::vector<uint8_t> block(kStreamParamBytes, 0);
  PutLe32(block, kStreamParamWidthAt, width);
  PutLe32(block, kStreamParamHeightAt, height);
  size_t n = std::min(audioCodec.size(), kStreamParamAudioCodecBytes - 1);
  for (size_t i = 0; i < n; ++i) block[kStreamParamAudioCodecAt + i] = static_cast<uint8_t>(audioCodec[i]);
  return block;
}

std::string Base64Encode(const uint8_t* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < length) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  return out;
}

}  // namespace MXSIM
