// IPcmSink: where an audio decoder's PCM goes (for a push player, its sound output), and
// WaveFormat, the PCM format handed on with it.
#pragma once

#include <cstdint>

namespace VXA {

// PCM format handed to the output (the fields of a WAVEFORMATEX).
struct WaveFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 1;
  uint32_t samplesPerSec = 8000;
  uint32_t avgBytesPerSec = 16000;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;

  // 16-bit PCM with the given channels and rate.
  static WaveFormat Pcm16(int channels, uint32_t rate) {
    WaveFormat f;
    f.channels = static_cast<uint16_t>(channels);
    f.samplesPerSec = rate;
    f.blockAlign = static_cast<uint16_t>(2 * channels);
    f.avgBytesPerSec = rate * f.blockAlign;
    return f;
  }
};

class IPcmSink {
 public:
  // The format of the PCM that follows, when the decoder learns it (at Init or at its
  // first frame). Decoder's thread.
  virtual void SetWaveFormat(const WaveFormat& format) = 0;
  // Plays `length` bytes of 16-bit PCM (copied before the return); false when the output
  // had no room for them in time. Decoder's thread.
  virtual bool PlayPcm(const uint8_t* pcm, int length) = 0;

 protected:
  ~IPcmSink() = default;
};

}  // namespace VXA
