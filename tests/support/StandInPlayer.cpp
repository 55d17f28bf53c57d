// A stand-in for the player library, for the client tests, the end-to-end tests and the
// playback bench. It exports the VXAPlayer_* names with the player's signatures, accepts
// players and frames like the real one, and appends one line per call to "calls.log" in
// its own folder: the export's name, then its arguments, for example
//   VXAPlayer_AddPlayer <window> <handle> | VXAPlayer_AddPlayerEx <window> <handle> <kind>
//   VXAPlayer_InputFrame <handle> <type> <length> | VXAPlayer_InputFrameEx <handle> <type> <length> <time>
//   VXAPlayer_OpenSound <handle> <audioType> | VXAPlayer_Capture <handle> <path> | VXAPlayer_Init
// Players made by AddPlayerEx pace like the real kind 1 player: they take frames up to
// 1 s ahead of the clock started by the first frame and answer -10 (queue full) beyond
// that or while paused (ControlEx 2); ClearBufferEx restarts the clock with the next
// frame. Only frames taken are logged. Capture writes a small file.
//
// Files and environment variables it reads:
//   init_result (beside it)       the value VXAPlayer_Init returns (0 when absent)
//   STANDIN_PLAYER_ADD_MS         AddPlayer and AddPlayerEx take that long, as a player
//                                 list waiting for its set-up lock does, and log
//                                 "VXAPlayer_AddPlayerBegin <window>" (or ...ExBegin)
//                                 when they start waiting
//   STANDIN_PLAYER_DELETE_MS      DelPlayer takes that long (a stalled X server or sound
//                                 device)
//   STANDIN_PLAYER_REFUSE_WINDOW  AddPlayerEx refuses (-1) a player for that window
//   STANDIN_PLAYER_COUNT          (read once) players take every frame at once and count
//                                 their video frames instead of logging them, so that the
//                                 client library's playback path is measured at its
//                                 fastest; DeInit prints one JSON line per player on stderr:
//                                 {"window":W,"frames":N,"firstInputMonoMs":T0,"lastInputMonoMs":T1}
// Built once more with STANDIN_OMIT_RESOLUTION to stand for a player library that lacks
// one export.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/platform/Platform.h"
#include "vxa_player.h"

// Definitions against the player's own declarations: a signature that drifted from the
// header does not compile.
#define STANDIN_EXPORT extern "C"

namespace {

// Looked up once (a lookup while the library is being unloaded would wait for the
// loader's lock, which the unloading thread holds) and never destroyed (calls still
// come from the client's exit hook).
const std::string& Folder() {
  static int anchor;
  static const std::string* folder = new std::string(HBX2::Platform::ModuleFolder(&anchor));
  return *folder;
}

void Record(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  std::ofstream out(Folder() + "calls.log", std::ios::app);
  out << line << '\n';
}

int InitResult() {
  std::ifstream in(Folder() + "init_result");
  int value = 0;
  if (in >> value) return value;
  return 0;
}

// The value of the environment variable `name` as a number, or -1 when it is not set.
int Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? -1 : std::atoi(value);
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Counting() {
  static const bool counting = Setting("STANDIN_PLAYER_COUNT") > 0;
  return counting;
}

double MonotonicMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

using Clock = std::chrono::steady_clock;
constexpr int64_t kLeadMs = 1000;
constexpr int kQueueFull = -10;
constexpr int kNoSuchPlayer = -5;
constexpr int kBadFrame = -9;

// A player made by AddPlayerEx. Kept after DelPlayer (deleted), for DeInit's counts.
struct Player {
  int window = 0;
  bool deleted = false;
  // pacing
  bool paused = false;
  bool started = false;
  uint32_t firstTime = 0;
  Clock::time_point start;
  Clock::time_point pausedAt;
  // counting (STANDIN_PLAYER_COUNT)
  long frames = 0;
  double firstMs = -1;
  double lastMs = -1;
};

// Never destroyed, like Folder(): the client's exit hook still deletes players after
// this library's static objects would have gone.
std::mutex& playersLock = *new std::mutex;
std::map<int, Player>& players = *new std::map<int, Player>;  // by handle; guarded by playersLock
int nextHandle = 2;                                           // guarded by playersLock

int NewHandle() {
  std::lock_guard<std::mutex> g(playersLock);
  return nextHandle++;
}

// The live player of `handle`, or null; the caller holds playersLock.
Player* FindLocked(int handle) {
  auto it = players.find(handle);
  return it == players.end() || it->second.deleted ? nullptr : &it->second;
}

// Runs `change` on the live player of `handle` under playersLock; false when there is none.
template <class Change>
bool ChangePlayer(int handle, Change change) {
  std::lock_guard<std::mutex> g(playersLock);
  Player* p = FindLocked(handle);
  if (p == nullptr) return false;
  change(*p);
  return true;
}

// STANDIN_PLAYER_ADD_MS: the set-up of a player waits that long.
void WaitToAdd(const char* call, int window) {
  int delay = Setting("STANDIN_PLAYER_ADD_MS");
  if (delay < 0) return;
  Record(std::string(call) + "Begin " + std::to_string(window));
  SleepMs(delay);
}

// Whether a paced player takes a frame stamped `time` (ms) now; the caller holds playersLock.
bool PaceLocked(Player& p, uint32_t time) {
  if (p.paused) return false;
  Clock::time_point now = Clock::now();
  if (!p.started) {
    p.started = true;
    p.firstTime = time;
    p.start = now;
  }
  int64_t played = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.start).count();
  return static_cast<int64_t>(time - p.firstTime) <= played + kLeadMs;
}

// Counts a video frame (types 2 and 3 are sound); the caller holds playersLock.
void CountLocked(Player& p, int type) {
  if (type == 2 || type == 3) return;
  double now = MonotonicMs();
  if (p.frames++ == 0) p.firstMs = now;
  p.lastMs = now;
}

void PrintCounts() {
  std::lock_guard<std::mutex> g(playersLock);
  for (const auto& entry : players) {
    const Player& p = entry.second;
    std::fprintf(stderr, "{\"window\":%d,\"frames\":%ld,\"firstInputMonoMs\":%.1f,\"lastInputMonoMs\":%.1f}\n",
                 p.window, p.frames, p.firstMs, p.lastMs);
  }
}

}  // namespace

STANDIN_EXPORT int VXAPlayer_Init() {
  Record("VXAPlayer_Init");
  return InitResult();
}
STANDIN_EXPORT int VXAPlayer_DeInit() {
  Record("VXAPlayer_DeInit");
  if (Counting()) PrintCounts();
  return 0;
}
STANDIN_EXPORT int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  WaitToAdd("VXAPlayer_AddPlayer", window);
  int handle = NewHandle();
  Record("VXAPlayer_AddPlayer " + std::to_string(window) + " " + std::to_string(handle));
  return handle;
}
STANDIN_EXPORT int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  if (kind < 0 || kind > 2) {
    Record("VXAPlayer_AddPlayerEx " + std::to_string(window) + " -4 " + std::to_string(kind));
    return -4;
  }
  if (Setting("STANDIN_PLAYER_REFUSE_WINDOW") == window) {
    Record("VXAPlayer_AddPlayerEx " + std::to_string(window) + " -1 " + std::to_string(kind));
    return -1;
  }
  WaitToAdd("VXAPlayer_AddPlayerEx", window);
  int handle;
  {
    std::lock_guard<std::mutex> g(playersLock);
    handle = nextHandle++;
    players[handle].window = window;
  }
  Record("VXAPlayer_AddPlayerEx " + std::to_string(window) + " " + std::to_string(handle) + " " +
         std::to_string(kind));
  return handle;
}
STANDIN_EXPORT int VXAPlayer_InputFrame(int handle, const unsigned char* data, int length, int type) {
  Record("VXAPlayer_InputFrame " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(length));
  return data == nullptr || length <= 0 ? kBadFrame : 0;
}
STANDIN_EXPORT int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type,
                                          unsigned int time) {
  {
    std::lock_guard<std::mutex> g(playersLock);
    Player* p = FindLocked(handle);
    if (p == nullptr) return kNoSuchPlayer;
    if (Counting()) {
      if (data == nullptr || length <= 0) return kBadFrame;
      CountLocked(*p, type);
      return 0;
    }
    if (!PaceLocked(*p, time)) return kQueueFull;
  }
  Record("VXAPlayer_InputFrameEx " + std::to_string(handle) + " " + std::to_string(type) + " " +
         std::to_string(length) + " " + std::to_string(time));
  return data == nullptr || length <= 0 ? kBadFrame : 0;
}
STANDIN_EXPORT int VXAPlayer_InputFrame_t64(int handle, const unsigned char* data, int length, int type,
                                            unsigned int low, unsigned int high) {
  Record("VXAPlayer_InputFrame_t64 " + std::to_string(handle) + " " + std::to_string(low) + " " +
         std::to_string(high));
  return length <= 0 ? kBadFrame : 0;
}
STANDIN_EXPORT int VXAPlayer_DecodeFrame(int handle, const unsigned char* data, int length, int reserved,
                                         unsigned char* picture, int* pictureLength) {
  Record("VXAPlayer_DecodeFrame " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_ControlEx(int handle, int command) {
  bool known = ChangePlayer(handle, [command](Player& p) {
    if (command == 2 && !p.paused) {
      p.paused = true;
      p.pausedAt = Clock::now();
    } else if (command == 1 && p.paused) {
      p.paused = false;
      p.start += Clock::now() - p.pausedAt;
    }
  });
  if (!known) return kNoSuchPlayer;
  Record("VXAPlayer_ControlEx " + std::to_string(handle) + " " + std::to_string(command));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_GetCacheCountEx(int handle) {
  Record("VXAPlayer_GetCacheCountEx " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_ClearBufferEx(int handle) {
  if (!ChangePlayer(handle, [](Player& p) { p.started = false; })) return kNoSuchPlayer;
  Record("VXAPlayer_ClearBufferEx " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_Refresh(int handle) {
  Record("VXAPlayer_Refresh " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_SetOSD(int handle, int index, const char* text, int x, int y, int color) {
  Record("VXAPlayer_SetOSD " + std::to_string(handle) + " " + std::to_string(index));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_Capture(int handle, const char* path, int format) {
  Record("VXAPlayer_Capture " + std::to_string(handle) + " " + (path != nullptr ? path : ""));
  if (path == nullptr) return -1;
  std::ofstream(path, std::ios::binary) << "stand-in picture " << handle;
  return 0;
}
STANDIN_EXPORT int VXAPlayer_OpenSound(int handle, int audio_type) {
  Record("VXAPlayer_OpenSound " + std::to_string(handle) + " " + std::to_string(audio_type));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_CloseSound(int handle) {
  Record("VXAPlayer_CloseSound " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_DelPlayer(int handle) {
  ChangePlayer(handle, [](Player& p) { p.deleted = true; });
  int delay = Setting("STANDIN_PLAYER_DELETE_MS");
  if (delay > 0) SleepMs(delay);
  Record("VXAPlayer_DelPlayer " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user) {
  Record("VXAPlayer_SetYUVCallBack " + std::to_string(handle));
  return 0;
}
#ifndef STANDIN_OMIT_RESOLUTION
STANDIN_EXPORT int VXAPlayer_GetResolution(int handle, int* width, int* height) {
  Record("VXAPlayer_GetResolution " + std::to_string(handle));
  return -1;
}
#endif
