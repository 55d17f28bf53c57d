// CAudioBase: one player's audio decoder. It turns one compressed audio frame into 16-bit
// signed PCM. The push players (kinds 0 and 1) call Decode(), which writes the PCM into
// the owner's pcmBuffer and hands it on with owner->PlayPcm(); the pipeline player
// (kind 2) calls GetFormat() and DecodeTo() with a destination of its own.
//
// A decoder holds no thread and no lock: it runs on its player's thread only. It is
// created by the player when sound is opened and deleted when the player releases sound.
#pragma once

#include <cstdint>

namespace VXA {

class CVXADecoder;

class CAudioBase {
 public:
  explicit CAudioBase(CVXADecoder* owner) : owner(owner) {}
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
  CVXADecoder* owner;
};

// The decoder for an audio type of VXAPlayer_OpenSound: 0 G.711 A-law, 1 G.711 mu-law,
// 3 AAC, 4 AMR-NB, 5 AMR-WB; null for 2 (sound without decoding), other values, and any
// AMR type while the library context is not started. The caller owns the result and
// calls Init().
CAudioBase* CreateAudioDecoder(int audioType, CVXADecoder* owner);

}  // namespace VXA
