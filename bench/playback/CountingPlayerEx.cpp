// A player library for the playback benchmark: pacing players (kind 1) take every frame at
// once and count the video frames, so that the client library's playback path (receiver,
// ring, view) is measured at the fastest pace it can go. VXAPlayer_DeInit prints one JSON
// line per player on stderr:
//   {"window":W,"frames":N,"firstInputMonoMs":T0,"lastInputMonoMs":T1}
#include <time.h>

#include <atomic>
#include <cstdio>

#define COUNTING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxPlayers = 64;
struct Player {
  int window = 0;
  std::atomic<long> frames{0};
  std::atomic<double> firstMs{-1};
  std::atomic<double> lastMs{-1};
};
Player gPlayers[kMaxPlayers];
std::atomic<int> gCount{0};

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

Player* Find(int handle) {
  int i = handle - 2;
  return i >= 0 && i < kMaxPlayers && i < gCount.load() ? &gPlayers[i] : nullptr;
}

}  // namespace

COUNTING_EXPORT int VXAPlayer_Init() { return 0; }
COUNTING_EXPORT int VXAPlayer_DeInit() {
  for (int i = 0; i < gCount.load() && i < kMaxPlayers; ++i) {
    std::fprintf(stderr, "{\"window\":%d,\"frames\":%ld,\"firstInputMonoMs\":%.1f,\"lastInputMonoMs\":%.1f}\n",
                 gPlayers[i].window, gPlayers[i].frames.load(), gPlayers[i].firstMs.load(), gPlayers[i].lastMs.load());
  }
  return 0;
}
COUNTING_EXPORT int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  int i = gCount.fetch_add(1);
  if (i >= kMaxPlayers) return -1;
  gPlayers[i].window = window;
  return i + 2;
}
COUNTING_EXPORT int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type,
                                           unsigned int time) {
  Player* p = Find(handle);
  if (p == nullptr || data == nullptr || length <= 0) return -9;
  if (type == 2 || type == 3) return 0;
  double now = NowMs();
  if (p->frames.fetch_add(1) == 0) p->firstMs.store(now);
  p->lastMs.store(now);
  return 0;
}
COUNTING_EXPORT int VXAPlayer_ControlEx(int handle, int command) { return 0; }
COUNTING_EXPORT int VXAPlayer_ClearBufferEx(int handle) { return 0; }
COUNTING_EXPORT int VXAPlayer_DelPlayer(int handle) { return 0; }
COUNTING_EXPORT int VXAPlayer_OpenSound(int handle, int audioType) { return 0; }
COUNTING_EXPORT int VXAPlayer_CloseSound(int handle) { return 0; }
