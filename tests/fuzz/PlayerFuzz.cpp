// The player library's entry points for compressed video. The first byte chooses the
// codec and the call (byte % 4); the rest is one or more frames (split by a 2-byte length):
//   0 H.264 / 1 MPEG-4 through VXAPlayer_InputFrame (video, display path);
//   2 H.264 / 3 MPEG-4 through VXAPlayer_DecodeFrame (planar path).
// Sound frames have a target of their own (fuzz_sound).
//
// One live player (kind 0, no window) per mode is kept from one input to the next and
// flushed after each (VXAPlayer_ClearBufferEx: the codec drops its reference and held
// pictures). A new player per input costs about 20 ms, a new H.264 context alone about
// 5 ms. What a flush keeps: the codec's parameter sets (H.264 SPS/PPS, the MPEG-4 VOL) and
// the player's picture size and render state. The first input of a mode in a process
// meets a new player, so a finding run on its own replays on one;
// FUZZ_PLAYER_FRESH=1 makes every input meet a new player (about 50 inputs a second).
//
// A frame announcing a picture larger than kLargestFuzzedArea but within the cap is not
// passed on: xvidcore zeroes six pictures of the announced size for each new layer size
// (about 100 ms at 4096 x 2304 under AddressSanitizer, whose large blocks are fresh pages
// every time), which held the target to about 100 inputs a second. Sizes over the cap
// still go in, so the refusal in front of the decoders is fuzzed; the sizes that do go in
// change from one input to the next as large ones would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/StartCode.h"
#include "player/decode/PictureCap.h"
#include "tests/fuzz/FuzzFrames.h"
#include "vxa_player.h"

namespace {

constexpr int kModes = 4;
int players[kModes];
bool freshPerInput = false;

constexpr int64_t kLargestFuzzedArea = 720 * 576;

// True when a sequence parameter set (H.264) or video object layer header (MPEG-4) of
// `frame` announces a size the cap allows but larger than kLargestFuzzedArea.
bool AnnouncesLargeAllowedPicture(const uint8_t* frame, size_t n, int codec) {
  const int length = static_cast<int>(n);
  for (ptrdiff_t at = HBX2::NextStartCode(frame, n, 0); at >= 0;
       at = HBX2::NextStartCode(frame, n, static_cast<size_t>(at) + 3)) {
    const uint8_t* unit = frame + at + 4;
    const int rest = length - static_cast<int>(at) - 4;
    int w = 0, h = 0;
    const bool sized = codec == 0 ? (frame[at + 3] & 0x1f) == 7 && VXA::CPictureCap::H264SpsSize(unit, rest, &w, &h)
                                  : (frame[at + 3] & 0xf0) == 0x20 && VXA::CPictureCap::Mpeg4VolSize(unit, rest, &w, &h);
    if (sized && VXA::CPictureCap::Allows(w, h) && static_cast<int64_t>(w) * h > kLargestFuzzedArea) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DISPLAY");
  // libavcodec's complaints about broken streams, a line per frame on the standard error,
  // took about 5% of the time.
  av_log_set_level(AV_LOG_QUIET);
  const char* fresh = std::getenv("FUZZ_PLAYER_FRESH");
  freshPerInput = fresh != nullptr && fresh[0] == '1';
  return VXAPlayer_Init() == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int mode = data[0] % kModes;
  const int codec = mode % 2;
  int& handle = players[mode];
  if (handle <= 1) handle = VXAPlayer_AddPlayer(352, 288, 0, codec, 1);
  if (handle <= 1) return 0;
  // VXAPlayer_DecodeFrame writes the whole picture: room for the largest the cap allows.
  static std::vector<unsigned char> planar(4096 * 2304 * 3 / 2);
  ForEachFrame(data + 1, size - 1, [&](const uint8_t* frame, size_t n) {
    if (AnnouncesLargeAllowedPicture(frame, n, codec)) return;
    if (mode >= 2) {
      int length = 0;
      VXAPlayer_DecodeFrame(handle, frame, static_cast<int>(n), 0, planar.data(), &length);
    } else {
      VXAPlayer_InputFrame(handle, frame, static_cast<int>(n), 1);
    }
  });
  if (freshPerInput) {
    VXAPlayer_DelPlayer(handle);
    handle = 0;
  } else {
    VXAPlayer_ClearBufferEx(handle);
  }
  return 0;
}
