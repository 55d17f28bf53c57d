// CAAC_Decoder: AAC (ADTS or ADIF frames) on FAAD2. The sound plays at the stream's own
// sample rate and channel count, taken from the first decoded frame.
#pragma once

#include <cstdint>

#include "player/audio/AudioBase.h"

namespace VXA {

class CAAC_Decoder : public CAudioBase {
 public:
  explicit CAAC_Decoder(IPcmSink* sink) : CAudioBase(sink) {}
  ~CAAC_Decoder() override { Close(); }

  int Init() override;
  bool Close() override;
  int GetFormat(const uint8_t* data, int length, int* channels, int* rate) override;
  // Decodes the first AAC frame of the input into pcm (interleaved, every channel).
  int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) override;
  // Decodes every frame of the input and hands each frame's PCM to the sink.
  int Decode(const uint8_t* data, int length) override;

 private:
  // Initialises FAAD2 from the first input; false when it refuses the data. skip gets the
  // bytes of header FAAD2 consumed.
  bool Configure(const uint8_t* data, int length, int* skip);
  // One frame: the bytes consumed (0 when the decoder needs more data), -1 on an error.
  // pcmBytes gets the interleaved PCM written to pcm (at most capacity bytes).
  int DecodeFrame(const uint8_t* data, int length, int16_t* pcm, int capacity, int* pcmBytes);

  void* handle = nullptr;  // NeAACDecHandle
  bool configured = false;
  bool formatKnown = false;
  unsigned long sampleRate = 0;
  unsigned char channelCount = 0;
};

}  // namespace VXA
