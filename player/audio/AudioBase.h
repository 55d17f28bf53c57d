// CAudioBase: one player's audio decoder. It turns one compressed audio frame into 16-bit
// signed PCM. The push players (kinds 0 and 1) call Decode(), which decodes into the
// decoder's own buffer and hands the PCM to its sink; the pipeline player (kind 2) calls
// GetFormat() and DecodeTo() with a destination of its own.
//
// A decoder holds no thread and no lock: it runs on its player's thread only. It is
// created by the player when sound is opened and deleted when the player releases sound.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "player/audio/PcmSink.h"

namespace VXA {

struct AmrLibrary;

// Bytes of PCM a decoder may write per DecodeTo call.
constexpr int kPcmBufferBytes = 160000;

class CAudioBase {
 public:
  // sink: where Decode() plays its PCM and the format goes; null for decoders used
  // through DecodeTo() alone.
  explicit CAudioBase(IPcmSink* sink) : sink(sink) {}
  virtual ~CAudioBase() {}

  CAudioBase(const CAudioBase&) = delete;
  CAudioBase& operator=(const CAudioBase&) = delete;

  // Non-zero: ready to decode.
  virtual int Init() = 0;
  virtual bool Close() = 0;
  // 1 when channels and rate (samples per second per channel) were read from the frame.
  virtual int GetFormat(const uint8_t* data, int length, int* channels, int* rate) { return 0; }
  // Decodes into pcm; pcmBytes receives the PCM size in bytes, gotSamples 1 when PCM
  // resulted. Returns the input bytes used, or -1.
  virtual int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) = 0;
  // 0 success, -1 decoder error, -2 the sound path refused the PCM.
  virtual int Decode(const uint8_t* data, int length) = 0;

 protected:
  // Tells the sink, if any, the format of the PCM that follows.
  void SetFormat(const WaveFormat& format) {
    if (sink != nullptr) sink->SetWaveFormat(format);
  }
  // Decode()'s buffer of kPcmBufferBytes, made at the first call; null without memory.
  int16_t* PcmBuffer() {
    if (pcmBuffer == nullptr) pcmBuffer.reset(new (std::nothrow) int16_t[kPcmBufferBytes / 2]);
    return pcmBuffer.get();
  }
  // Hands `bytes` of PcmBuffer() to the sink: 0, or -2 when it refused them.
  int PlayBuffer(int bytes) {
    return sink != nullptr && sink->PlayPcm(reinterpret_cast<const uint8_t*>(pcmBuffer.get()), bytes) ? 0 : -2;
  }

 private:
  IPcmSink* sink;
  std::unique_ptr<int16_t[]> pcmBuffer;
};

// The decoder for an audio type of VXAPlayer_OpenSound: 0 G.711 A-law, 1 G.711 mu-law,
// 3 AAC, 4 AMR-NB, 5 AMR-WB; null for 2 (sound without decoding), other values, and any
// AMR type without amr (its libraries' entry points). The caller owns the result and calls
// Init().
CAudioBase* CreateAudioDecoder(int audioType, IPcmSink* sink, const AmrLibrary* amr = nullptr);

}  // namespace VXA
