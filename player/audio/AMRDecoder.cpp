/*
 * Each AMR decoder decodes one storage-format frame per call through the bound opencore-amr entry
 * points. The mode byte picks the frame size from a per-band table, and the frame is copied into a
 * zeroed buffer, decoded into samples and copied out as 16-bit mono PCM. Init creates the library
 * state and reports the format before any decoding; Close hands the state back.
 */
#include "player/audio/AMRDecoder.h"

#include <cstring>


namespace VXA {

// Narrow-band: 4.75 to 12.2 kbit/s, then SID; wide-band: 6.6 to 23.85 kbit/s, then SID.
const int kAmrNbFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
const int kAmrWbFrameBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};

CAMR_Base_Decoder::CAMR_Base_Decoder(IPcmSink* sink_, const AmrEntryPoints& entry_, int samplesPerFrame_, uint32_t rate_,
                                     const int* frameBytes_)
    : CAudioBase(sink_), entry(entry_), samplesPerFrame(samplesPerFrame_), rate(rate_), frameBytes(frameBytes_) {}

int CAMR_Base_Decoder::Init() {
  // An existing state is kept, so a second Init does not create another one.
  if (state == nullptr && entry.init != nullptr) state = entry.init();
  if (state == nullptr) return 0;
  // Wide-band plays at its own rate; narrow-band at the players' default of 8000 Hz.
  SetFormat(WaveFormat::Pcm16(1, rate));
  return 1;
}

bool CAMR_Base_Decoder::Close() {
  if (state != nullptr && entry.exit != nullptr) entry.exit(state);
  state = nullptr;
  return true;
}

int CAMR_Base_Decoder::DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) {
  *gotSamples = 0;
  *pcmBytes = 0;
  if (state == nullptr || entry.decode == nullptr || data == nullptr || length <= 0) return -1;
  // Bits 3 to 6 of the mode byte index the table: 0x3C gives type 7, which needs 32 bytes
  // narrow-band.
  const int needed = NeededBytes(data[0]);
  if (length < needed) return -1;  // short: dropped
  std::memset(padded, 0, sizeof padded);
  std::memcpy(padded, data, static_cast<size_t>(needed));
  entry.decode(state, padded, samples, 0);
  std::memcpy(pcm, samples, static_cast<size_t>(FrameBytes()));
  *pcmBytes = FrameBytes();
  *gotSamples = 1;
  // The whole input counts as used, one frame per call.
  return length;
}

int CAMR_Base_Decoder::Decode(const uint8_t* data, int length) {
  int16_t* pcm = PcmBuffer();
  if (pcm == nullptr) return -1;
  int pcmBytes = 0;
  int got = 0;
  if (DecodeTo(data, length, pcm, &pcmBytes, &got) < 0) return -1;
  return PlayBuffer(pcmBytes);
}

}  // namespace VXA
