// Sound frames of every audio type through the player library's entry points. The first
// byte chooses the mode (byte % 10):
//   audio type (mode % 5): G.711 A-law (0), mu-law (1), AAC (3), AMR-NB (4), AMR-WB (5),
//   as opened with VXAPlayer_OpenSound;
//   entry (mode / 5): VXAPlayer_InputFrame into a live player (kind 0), or
//   VXAPlayer_InputFrameEx into a playback player (kind 1), time stamps 20 ms apart.
// The rest is frames, each after a 2-byte big-endian header: its top bit sends the frame
// as AMR audio (frame type 3, split by the player into 32-byte frames), else as audio
// (type 2); the other 15 bits are the frame's length.
//
// One player per mode is kept. Before each input it gets a new audio decoder of its type,
// as VXAPlayer_OpenSound makes one, and after the input's frames its thread has decoded
// every one of them (fuzz::CDrainClock), so an input's result does not depend on earlier
// inputs. What stays is the sound output (ALSA "null", VXA_Player.ini beside the fuzzer),
// opened in the format of the first PCM it got.
//
// The AMR libraries are not instrumented: their entry points are wrapped with a check that
// the frame handed to them holds as many bytes as its mode makes them read.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PlayerHarness.h"
#include "player/audio/AudioBase.h"

namespace {

constexpr int kAudioTypes[] = {0, 1, 3, 4, 5};
constexpr int kModes = 10;
// The players' sleep when their audio ring is empty (ms): kind 0, kind 1.
constexpr int kRingEmptySleepMs[] = {5, 10};
constexpr uint32_t kFrameStepMs = 20;

// Speech bytes after the 1-byte header, by frame type (RFC 4867 storage format).
constexpr int kAmrNbBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr int kAmrWbBytes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};

VXA::AmrDecodeFn realNbDecode = nullptr;
VXA::AmrDecodeFn realWbDecode = nullptr;

void CheckAmrFrame(const unsigned char* in, const int* sizes, const char* name) {
  if (__asan_region_is_poisoned(const_cast<unsigned char*>(in), 1)) {
    std::fprintf(stderr, "%s decoder handed a frame without its header byte\n", name);
    std::abort();
  }
  const size_t needed = 1 + static_cast<size_t>(sizes[(in[0] >> 3) & 15]);
  if (void* bad = __asan_region_is_poisoned(const_cast<unsigned char*>(in), needed)) {
    std::fprintf(stderr, "%s decoder reads %zu bytes of a frame that ends after %zu\n", name, needed,
                 static_cast<size_t>(static_cast<unsigned char*>(bad) - in));
    std::abort();
  }
}

void CheckedNbDecode(void* state, const unsigned char* in, short* out, int badFrame) {
  CheckAmrFrame(in, kAmrNbBytes, "AMR-NB");
  realNbDecode(state, in, out, badFrame);
}

void CheckedWbDecode(void* state, const unsigned char* in, short* out, int badFrame) {
  CheckAmrFrame(in, kAmrWbBytes, "AMR-WB");
  realWbDecode(state, in, out, badFrame);
}

struct ModePlayer {
  int handle = 0;
  std::shared_ptr<VXA::CVXADecoder> player;
};
ModePlayer players[kModes];

ModePlayer& PlayerFor(int mode) {
  ModePlayer& m = players[mode];
  if (m.handle > 1) return m;
  const int kind = mode / 5;
  m.handle = VXAPlayer_AddPlayerEx(352, 288, 0, 0, 1, kind);
  if (m.handle <= 1) fuzz::HarnessBroken("no player");
  m.player = fuzz::PlayerOf(m.handle);
  if (m.player == nullptr || m.player->Thread() == nullptr) fuzz::HarnessBroken("player without a thread");
  m.player->Thread()->SetInterval(0);
  if (VXAPlayer_OpenSound(m.handle, kAudioTypes[mode % 5]) != 0) fuzz::HarnessBroken("sound did not open");
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::StartLibrary() != 0) return 1;
  // Before any decoder copies the entry points.
  VXA::CVXAContext* context = VXA::CurrentContext();
  if (context == nullptr || context->Amr().nb.decode == nullptr || context->Amr().wb.decode == nullptr) return 1;
  VXA::AmrLibrary checked = context->Amr();
  realNbDecode = checked.nb.decode;
  realWbDecode = checked.wb.decode;
  checked.nb.decode = &CheckedNbDecode;
  checked.wb.decode = &CheckedWbDecode;
  context->SetAmr(checked);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % kModes;
  const int kind = mode / 5;
  ModePlayer& m = PlayerFor(mode);
  // A new decoder of the player's audio type, made as VXAPlayer_OpenSound makes the first.
  // The player's ring is empty (the last input was drained), so its thread holds none.
  if (!m.player->RenewAudioDecoder()) fuzz::HarnessBroken("audio decoder did not initialise");
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  uint32_t timeMs = 0;
  bool queued = false;
  while (left >= 2) {
    const int frameType = (p[0] & 0x80) != 0 ? 3 : 2;
    size_t n = (static_cast<size_t>(p[0] & 0x7F) << 8) | p[1];
    p += 2;
    left -= 2;
    if (n > left) n = left;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int result = kind == 0 ? VXAPlayer_InputFrame(m.handle, p, static_cast<int>(n), frameType)
                                   : VXAPlayer_InputFrameEx(m.handle, p, static_cast<int>(n), frameType, timeMs);
      // A full ring (100 frames) is emptied first, so that no frame is lost to timing.
      if (result != -10) break;
      if (attempt == 1) fuzz::HarnessBroken("audio ring still full after a drain");
      if (!fuzz::Clock()->Drain(m.player->Thread(), kRingEmptySleepMs[kind]))
        fuzz::HarnessBroken("the player's thread did not empty its full audio ring within 10 s");
    }
    queued = queued || n > 0;
    timeMs += kFrameStepMs;
    p += n;
    left -= n;
  }
  if (queued && !fuzz::Clock()->Drain(m.player->Thread(), kRingEmptySleepMs[kind]))
    fuzz::HarnessBroken("the player's thread did not decode the input's frames within 10 s (a decoder that "
                        "hangs, or idle sleeps of the players no longer 5 and 10 ms)");
  return 0;
}
