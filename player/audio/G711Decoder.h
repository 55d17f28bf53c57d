// G.711 decoders: each frame is a 4-byte header (skipped) followed by one 8-bit code word
// per sample; every code word expands to one 16-bit sample (8000 Hz, one channel).
#pragma once

#include <cstdint>

#include "player/audio/AudioBase.h"

namespace VXA {

// ITU-T G.711 expansions, computed without tables.
int16_t ExpandALaw(uint8_t code);
int16_t ExpandULaw(uint8_t code);

class CG711Decoder : public CAudioBase {
 public:
  static constexpr int kHeaderBytes = 4;

  CG711Decoder(IPcmSink* sink, int16_t (*expand)(uint8_t)) : CAudioBase(sink), expand(expand) {}

  int Init() override { return 1; }
  bool Close() override { return true; }
  int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) override;
  int Decode(const uint8_t* data, int length) override;

 private:
  // Expands the code words after the header into pcm; the PCM byte count (0 for a frame
  // of kHeaderBytes or fewer).
  int Expand(const uint8_t* data, int length, int16_t* pcm) const;

  int16_t (*expand)(uint8_t);
};

class CG711A_Decoder : public CG711Decoder {
 public:
  explicit CG711A_Decoder(IPcmSink* sink) : CG711Decoder(sink, &ExpandALaw) {}
};

class CG711U_Decoder : public CG711Decoder {
 public:
  explicit CG711U_Decoder(IPcmSink* sink) : CG711Decoder(sink, &ExpandULaw) {}
};

}  // namespace VXA
