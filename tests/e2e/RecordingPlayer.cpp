// A stand-in player library for the live end-to-end tests: it accepts players and frames
// like the real one and appends one line per call to "calls.log" in its own folder:
//   AddPlayer <window> <handle> | InputFrame <handle> <type> <length> | DelPlayer <handle>
//   OpenSound <handle> <audioType> | Capture <handle> <path> | Init | DeInit
//   AddPlayerEx <window> <handle> <kind> | InputFrameEx <handle> <type> <length> <time>
//   ControlEx <handle> <command> | ClearBufferEx <handle>
// Capture writes a small file. Pacing players (AddPlayerEx) behave like the real kind 1
// player: they take frames up to 1 s ahead of the clock started by the first frame and
// answer -10 (queue full) beyond that or while paused (ControlEx 2); ClearBufferEx
// restarts the clock with the next frame. Only frames taken are logged.
// RECORDING_PLAYER_DELETE_MS makes DelPlayer take that long; RECORDING_PLAYER_ADD_MS makes
// AddPlayer and AddPlayerEx take that long, as a player list waiting for its set-up lock
// does, and logs "AddPlayerBegin <window>" or "AddPlayerExBegin <window>" when it starts
// waiting; AddPlayerEx refuses (-1) a player for the window RECORDING_PLAYER_REFUSE_WINDOW
// names.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "foundation/platform/Platform.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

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

std::atomic<int> nextHandle{2};

using Clock = std::chrono::steady_clock;
constexpr int64_t kLeadMs = 1000;
constexpr int kQueueFull = -10;

struct Pacer {
  bool paused = false;
  bool started = false;
  uint32_t firstTime = 0;
  Clock::time_point start;
  Clock::time_point pausedAt;
};
std::mutex pacersLock;
std::map<int, Pacer> pacers;  // guarded by pacersLock

}  // namespace

STANDIN_EXPORT int VXAPlayer_Init() {
  Record("Init");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_DeInit() {
  Record("DeInit");
  return 0;
}
// RECORDING_PLAYER_ADD_MS: the set-up of a player waits that long.
void WaitToAdd(const char* call, int window) {
  const char* delay = std::getenv("RECORDING_PLAYER_ADD_MS");
  if (delay == nullptr) return;
  Record(std::string(call) + "Begin " + std::to_string(window));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
}

STANDIN_EXPORT int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  WaitToAdd("AddPlayer", window);
  int handle = nextHandle++;
  Record("AddPlayer " + std::to_string(window) + " " + std::to_string(handle));
  return handle;
}
STANDIN_EXPORT int VXAPlayer_InputFrame(int handle, unsigned char* data, int length, int type) {
  Record("InputFrame " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(length));
  return data == nullptr || length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  const char* refused = std::getenv("RECORDING_PLAYER_REFUSE_WINDOW");
  if (refused != nullptr && std::atoi(refused) == window) {
    Record("AddPlayerEx " + std::to_string(window) + " -1 " + std::to_string(kind));
    return -1;
  }
  WaitToAdd("AddPlayerEx", window);
  int handle = nextHandle++;
  {
    std::lock_guard<std::mutex> g(pacersLock);
    pacers[handle] = Pacer();
  }
  Record("AddPlayerEx " + std::to_string(window) + " " + std::to_string(handle) + " " + std::to_string(kind));
  return handle;
}
STANDIN_EXPORT int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type,
                                          unsigned int time) {
  {
    std::lock_guard<std::mutex> g(pacersLock);
    auto it = pacers.find(handle);
    if (it == pacers.end()) return -5;
    Pacer& p = it->second;
    if (p.paused) return kQueueFull;
    Clock::time_point now = Clock::now();
    if (!p.started) {
      p.started = true;
      p.firstTime = time;
      p.start = now;
    }
    int64_t played = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.start).count();
    if (static_cast<int64_t>(time - p.firstTime) > played + kLeadMs) return kQueueFull;
  }
  Record("InputFrameEx " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(length) + " " +
         std::to_string(time));
  return data == nullptr || length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_ControlEx(int handle, int command) {
  {
    std::lock_guard<std::mutex> g(pacersLock);
    auto it = pacers.find(handle);
    if (it == pacers.end()) return -5;
    Pacer& p = it->second;
    if (command == 2 && !p.paused) {
      p.paused = true;
      p.pausedAt = Clock::now();
    } else if (command == 1 && p.paused) {
      p.paused = false;
      p.start += Clock::now() - p.pausedAt;
    }
  }
  Record("ControlEx " + std::to_string(handle) + " " + std::to_string(command));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_ClearBufferEx(int handle) {
  {
    std::lock_guard<std::mutex> g(pacersLock);
    auto it = pacers.find(handle);
    if (it == pacers.end()) return -5;
    it->second.started = false;
  }
  Record("ClearBufferEx " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_DelPlayer(int handle) {
  {
    std::lock_guard<std::mutex> g(pacersLock);
    pacers.erase(handle);
  }
  // A slow player stop, as a stalled X server or sound device gives.
  const char* delay = std::getenv("RECORDING_PLAYER_DELETE_MS");
  if (delay != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  Record("DelPlayer " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_OpenSound(int handle, int audioType) {
  Record("OpenSound " + std::to_string(handle) + " " + std::to_string(audioType));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_CloseSound(int handle) {
  Record("CloseSound " + std::to_string(handle));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_Capture(int handle, const char* path, int format) {
  Record("Capture " + std::to_string(handle) + " " + (path != nullptr ? path : ""));
  if (path == nullptr) return -1;
  std::ofstream(path, std::ios::binary) << "stand-in picture " << handle;
  return 0;
}
STANDIN_EXPORT int VXAPlayer_SetYUVCallBack(int handle, void* callback, int reserved, int user) {
  Record("SetYUVCallBack " + std::to_string(handle));
  return 0;
}
