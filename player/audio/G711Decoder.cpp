/*
 * Expands G.711 frames into 16-bit PCM: each code word after the header becomes one sample through
 * the expansion function the decoder was built with, and the samples go either to a caller's
 * buffer (DecodeTo) or to the player's PCM buffer (Decode).
 */
#include "player/audio/G711Decoder.h"

#include <algorithm>

#include "player/audio/AudioBase.h"

namespace VXA {

int16_t ExpandALaw(uint8_t code) {
  code ^= 0x55;  // even bits are transmitted inverted
  int magnitude = (code & 0x0F) << 4;
  const int segment = (code & 0x70) >> 4;
  if (segment == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

int16_t ExpandULaw(uint8_t code) {
  code = static_cast<uint8_t>(~code);
  constexpr int kBias = 0x84;
  // Worked: code 0xFF inverts to 0, so magnitude equals kBias and the sample is 0.
  const int magnitude = (((code & 0x0F) << 3) + kBias) << ((code & 0x70) >> 4);
  return static_cast<int16_t>((code & 0x80) ? kBias - magnitude : magnitude - kBias);
}

int CG711Decoder::Expand(const uint8_t* data, int length, int16_t* pcm) const {
  if (data == nullptr || length <= kHeaderBytes) return 0;
  // Code words beyond kPcmBufferBytes/2 are dropped so the buffer is never overrun: a 164-byte
  // frame gives 160 samples, 320 bytes.
  const int samples = std::min(length - kHeaderBytes, kPcmBufferBytes / 2);
  for (int i = 0; i < samples; ++i) pcm[i] = expand(data[kHeaderBytes + i]);
  return samples * 2;
}

int CG711Decoder::DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) {
  *pcmBytes = Expand(data, length, pcm);
  *gotSamples = *pcmBytes > 0 ? 1 : 0;
  return length;
}

int CG711Decoder::Decode(const uint8_t* data, int length) {
  int16_t* pcm = PcmBuffer();
  // -1 without a PCM buffer; an empty frame returns 0 and is not played.
  if (pcm == nullptr) return -1;
  const int bytes = Expand(data, length, pcm);
  if (bytes == 0) return 0;
  return PlayBuffer(bytes);
}

}  // namespace VXA
