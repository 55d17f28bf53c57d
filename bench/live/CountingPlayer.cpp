// A player library for the live benchmark: players accept frames and count them; the
// first frame's time (CLOCK_MONOTONIC, ms) is kept per player. VXAPlayer_DeInit prints
// one JSON line per player on stderr:
//   {"window":W,"frames":N,"firstInputMonoMs":T}
#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#define COUNTING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxPlayers = 256;
struct Player {
  int window = 0;
  std::atomic<long> frames{0};
  std::atomic<double> firstMs{-1};
};
Player gPlayers[kMaxPlayers];
std::atomic<int> gCount{0};

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

}  // namespace

COUNTING_EXPORT int VXAPlayer_Init() { return 0; }
COUNTING_EXPORT int VXAPlayer_DeInit() {
  for (int i = 0; i < gCount.load() && i < kMaxPlayers; ++i) {
    std::fprintf(stderr, "{\"window\":%d,\"frames\":%ld,\"firstInputMonoMs\":%.1f}\n", gPlayers[i].window,
                 gPlayers[i].frames.load(), gPlayers[i].firstMs.load());
  }
  return 0;
}
COUNTING_EXPORT int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  int i = gCount.fetch_add(1);
  if (i >= kMaxPlayers) return -1;
  gPlayers[i].window = window;
  return i + 2;
}
COUNTING_EXPORT int VXAPlayer_InputFrame(int handle, unsigned char* data, int length, int type) {
  int i = handle - 2;
  if (i < 0 || i >= kMaxPlayers || data == nullptr || length <= 0) return -1;
  if (gPlayers[i].frames.fetch_add(1) == 0) gPlayers[i].firstMs.store(NowMs());
  return 0;
}
COUNTING_EXPORT int VXAPlayer_DelPlayer(int handle) { return 0; }
COUNTING_EXPORT int VXAPlayer_OpenSound(int handle, int audioType) { return 0; }
COUNTING_EXPORT int VXAPlayer_CloseSound(int handle) { return 0; }
