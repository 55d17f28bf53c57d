// The player library's entry points for compressed frames. The first byte chooses the
// player and the call; the rest is one or more frames (split by a 2-byte length):
//   0 H.264 / 1 MPEG-4 through VXAPlayer_InputFrame (video, display path);
//   2 H.264 / 3 MPEG-4 through VXAPlayer_DecodeFrame (planar path);
//   4..8 audio through VXAPlayer_OpenSound (G.711 A-law, mu-law, AAC, AMR-NB, AMR-WB)
//   and VXAPlayer_InputFrame (type 2, AMR type 3).
// Sound goes to the ALSA null device (VXA_Player.ini beside the fuzzer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vxa_player.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DISPLAY");
  return VXAPlayer_Init() == 0 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kAudioTypes[] = {0, 1, 3, 4, 5};
  const int mode = data[0] % 9;
  const bool audio = mode >= 4;
  const int codec = audio ? 0 : mode % 2;
  int handle = VXAPlayer_AddPlayer(352, 288, 0, codec, 1);
  if (handle <= 1) return 0;
  const int audioType = audio ? kAudioTypes[mode - 4] : 2;
  if (audio) VXAPlayer_OpenSound(handle, audioType);
  // VXAPlayer_DecodeFrame writes the whole picture: room for the largest the cap allows.
  static std::vector<unsigned char> planar(4096 * 2304 * 3 / 2);
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  while (left >= 2) {
    size_t n = (static_cast<size_t>(p[0]) << 8) | p[1];
    p += 2;
    left -= 2;
    if (n > left) n = left;
    if (mode == 2 || mode == 3) {
      int length = 0;
      VXAPlayer_DecodeFrame(handle, p, static_cast<int>(n), 0, planar.data(), &length);
    } else {
      VXAPlayer_InputFrame(handle, p, static_cast<int>(n), audio ? (audioType >= 4 ? 3 : 2) : 1);
    }
    p += n;
    left -= n;
  }
  VXAPlayer_DelPlayer(handle);
  return 0;
}
