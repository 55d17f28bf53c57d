// AMR decoders on the opencore-amr entry points that the library context binds. Each
// input is one AMR frame in storage format (mode byte first). Narrow-band yields 160
// samples at 8000 Hz, wide-band 320 samples at 16000 Hz.
#pragma once

#include <cstdint>

#include "player/VXAContext.h"
#include "player/audio/AudioBase.h"

namespace VXA {

struct AmrEntryPoints {
  AmrInitFn init = nullptr;
  AmrExitFn exit = nullptr;
  AmrDecodeFn decode = nullptr;
};

class CAMR_Base_Decoder : public CAudioBase {
 public:
  CAMR_Base_Decoder(CVXADecoder* owner, const AmrEntryPoints& entry, int samplesPerFrame, uint32_t rate);
  ~CAMR_Base_Decoder() override { Close(); }

  // Non-zero with a decoder state.
  int Init() override;
  bool Close() override;
  int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) override;
  int Decode(const uint8_t* data, int length) override;

  int FrameBytes() const { return samplesPerFrame * 2; }

 private:
  static constexpr int kMaxSamples = 320;

  AmrEntryPoints entry;
  int samplesPerFrame;
  uint32_t rate;
  void* state = nullptr;
  int16_t samples[kMaxSamples] = {};
};

class CAMR_NB_Decoder : public CAMR_Base_Decoder {
 public:
  static constexpr int kSamples = 160;
  CAMR_NB_Decoder(CVXADecoder* owner, const AmrEntryPoints& entry) : CAMR_Base_Decoder(owner, entry, kSamples, 8000) {}
};

class CAMR_WB_Decoder : public CAMR_Base_Decoder {
 public:
  static constexpr int kSamples = 320;
  CAMR_WB_Decoder(CVXADecoder* owner, const AmrEntryPoints& entry) : CAMR_Base_Decoder(owner, entry, kSamples, 16000) {}
};

}  // namespace VXA
