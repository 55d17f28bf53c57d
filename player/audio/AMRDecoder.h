// AMR decoders on the opencore-amr entry points that the library context binds. Each
// input is one AMR frame in storage format (mode byte first). Narrow-band yields 160
// samples at 8000 Hz, wide-band 320 samples at 16000 Hz.
//
// opencore-amr takes no length: it reads as many bytes as the mode byte announces. A
// frame shorter than its mode needs is dropped, and a whole one is decoded from a
// zero-padded copy, so that the library never reads past what arrived.
#pragma once

#include <cstdint>

#include "player/audio/AudioBase.h"

namespace VXA {

// opencore-amr entry points.
typedef void* (*AmrInitFn)();
typedef void (*AmrExitFn)(void* state);
typedef void (*AmrDecodeFn)(void* state, const unsigned char* in, short* out, int badFrame);

struct AmrEntryPoints {
  AmrInitFn init = nullptr;
  AmrExitFn exit = nullptr;
  AmrDecodeFn decode = nullptr;
};

// Both libraries' entry points, as the library context bound them (null where missing).
struct AmrLibrary {
  AmrEntryPoints nb;
  AmrEntryPoints wb;
};

class CAMR_Base_Decoder : public CAudioBase {
 public:
  // frameBytes: the storage-format bytes (mode byte included) of each of the 16 frame
  // types.
  CAMR_Base_Decoder(IPcmSink* sink, const AmrEntryPoints& entry, int samplesPerFrame, uint32_t rate,
                    const int* frameBytes);
  ~CAMR_Base_Decoder() override { Close(); }

  // Non-zero with a decoder state.
  int Init() override;
  bool Close() override;
  int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) override;
  int Decode(const uint8_t* data, int length) override;

  int FrameBytes() const { return samplesPerFrame * 2; }
  // Bytes the frame whose mode byte is `mode` needs (mode byte included).
  int NeededBytes(uint8_t mode) const { return frameBytes[(mode >> 3) & 15]; }

 private:
  static constexpr int kMaxSamples = 320;
  // The decoder's copy of a frame: above the largest frame (61 bytes, wide-band 23.85
  // kbit/s) with room for what the library reads beyond a frame of a type without speech.
  static constexpr int kPaddedBytes = 128;

  AmrEntryPoints entry;
  int samplesPerFrame;
  uint32_t rate;
  const int* frameBytes;
  void* state = nullptr;
  int16_t samples[kMaxSamples] = {};
  uint8_t padded[kPaddedBytes] = {};
};

// Storage-format frame sizes (mode byte included) by frame type; types without speech
// need the mode byte only.
extern const int kAmrNbFrameBytes[16];
extern const int kAmrWbFrameBytes[16];

class CAMR_NB_Decoder : public CAMR_Base_Decoder {
 public:
  static constexpr int kSamples = 160;
  CAMR_NB_Decoder(IPcmSink* sink, const AmrEntryPoints& entry) : CAMR_Base_Decoder(sink, entry, kSamples, 8000, kAmrNbFrameBytes) {}
};

class CAMR_WB_Decoder : public CAMR_Base_Decoder {
 public:
  static constexpr int kSamples = 320;
  CAMR_WB_Decoder(IPcmSink* sink, const AmrEntryPoints& entry) : CAMR_Base_Decoder(sink, entry, kSamples, 16000, kAmrWbFrameBytes) {}
};

}  // namespace VXA
