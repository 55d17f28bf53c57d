#include "player/audio/AACDecoder.h"

#include <neaacdec.h>

#include <algorithm>
#include <cstring>

#include "player/common/PlayerLog.h"

namespace VXA {

namespace {
NeAACDecHandle H(void* handle) { return static_cast<NeAACDecHandle>(handle); }
// Bytes FAAD2's set-up reads from its input before it looks at the length.
constexpr int kInitPeekBytes = 8;
}  // namespace

int CAAC_Decoder::Init() {
  Close();
  handle = NeAACDecOpen();
  if (handle == nullptr) return 0;
  NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(H(handle));
  config->outputFormat = FAAD_FMT_16BIT;
  NeAACDecSetConfiguration(H(handle), config);
  return 1;
}

bool CAAC_Decoder::Close() {
  if (handle != nullptr) NeAACDecClose(H(handle));
  handle = nullptr;
  configured = false;
  formatKnown = false;
  return true;
}

bool CAAC_Decoder::Configure(const uint8_t* data, int length, int* skip) {
  *skip = 0;
  if (configured) return true;
  if (handle == nullptr || data == nullptr || length <= 0) return false;
  unsigned long rate = 0;
  unsigned char channels = 0;
  // FAAD2 looks for an "ADIF" mark in the first 4 bytes whatever the length: a shorter
  // input is handed over as a zero-padded copy.
  unsigned char head[kInitPeekBytes] = {};
  unsigned char* input = const_cast<unsigned char*>(data);
  if (length < kInitPeekBytes) {
    std::memcpy(head, data, static_cast<size_t>(length));
    input = head;
  }
  long used = NeAACDecInit(H(handle), input, static_cast<unsigned long>(length), &rate, &channels);
  if (used < 0 || rate == 0 || channels == 0) {
    // FAAD2 keeps what a failed set-up allocated and allocates it again at the next
    // try: a fresh handle for each try, or a stream of bad frames grows memory.
    Init();
    return false;
  }
  sampleRate = rate;
  channelCount = channels;
  configured = true;
  *skip = static_cast<int>(std::min<long>(used, length));
  return true;
}

int CAAC_Decoder::GetFormat(const uint8_t* data, int length, int* channels, int* rate) {
  int skip = 0;
  if (!Configure(data, length, &skip)) return -1;
  *channels = channelCount;
  *rate = static_cast<int>(sampleRate);
  return 1;
}

int CAAC_Decoder::DecodeFrame(const uint8_t* data, int length, int16_t* pcm, int capacity, int* pcmBytes) {
  *pcmBytes = 0;
  NeAACDecFrameInfo info;
  std::memset(&info, 0, sizeof info);
  void* out = NeAACDecDecode(H(handle), &info, const_cast<unsigned char*>(data), static_cast<unsigned long>(length));
  if (info.error != 0) {
    DebugLog("AAC decode error %d: %s", info.error, NeAACDecGetErrorMessage(info.error));
    return -1;
  }
  if (out != nullptr && info.samples > 0 && info.channels > 0) {
    if (!formatKnown) {
      // The first frame decides the output format (FAAD2 may upmix what Init reported).
      formatKnown = true;
      sampleRate = info.samplerate;
      channelCount = info.channels;
      SetFormat(WaveFormat::Pcm16(info.channels, static_cast<uint32_t>(info.samplerate)));
    }
    const int bytes = std::min(static_cast<int>(info.samples) * 2, capacity);
    std::memcpy(pcm, out, static_cast<size_t>(bytes));
    *pcmBytes = bytes;
  }
  return static_cast<int>(std::min<unsigned long>(info.bytesconsumed, static_cast<unsigned long>(length)));
}

int CAAC_Decoder::Decode(const uint8_t* data, int length) {
  int16_t* pcm = PcmBuffer();
  if (handle == nullptr || pcm == nullptr) return -1;
  int skip = 0;
  if (!Configure(data, length, &skip)) return -1;
  data += skip;
  length -= skip;
  while (length > 0) {
    int pcmBytes = 0;
    const int used = DecodeFrame(data, length, pcm, kPcmBufferBytes, &pcmBytes);
    if (used < 0) return -1;
    if (pcmBytes > 0 && PlayBuffer(pcmBytes) != 0) return -2;
    // A frame that yields nothing is passed over rather than decoded again.
    if (used == 0) break;
    data += used;
    length -= used;
  }
  return 0;
}

int CAAC_Decoder::DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) {
  *gotSamples = 0;
  *pcmBytes = 0;
  if (handle == nullptr) return -1;
  int skip = 0;
  if (!Configure(data, length, &skip)) return -1;
  const int used = DecodeFrame(data + skip, length - skip, pcm, kPcmBufferBytes, pcmBytes);
  if (used < 0) return -1;
  *gotSamples = *pcmBytes > 0 ? 1 : 0;
  return skip + used;
}

}  // namespace VXA
