// A stand-in player library for the live end-to-end tests: it accepts players and frames
// like the real one and appends one line per call to "calls.log" in its own folder:
//   AddPlayer <window> <handle> | InputFrame <handle> <type> <length> | DelPlayer <handle>
//   OpenSound <handle> <audioType> | Capture <handle> <path> | Init | DeInit
// RECORDING_PLAYER_DELETE_MS makes DelPlayer take that long.
// Capture writes a small stand-in file.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <mutex>
#include <string>

#include "foundation/platform/Platform.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string Folder() {
  static int anchor;
  return HBX2::Platform::ModuleFolder(&anchor);
}

void Record(const std::string& line) {
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  std::ofstream out(Folder() + "calls.log", std::ios::app);
  out << line << '\n';
}

std::atomic<int> nextHandle{2};

}  // namespace

STANDIN_EXPORT int VXAPlayer_Init() {
  Record("Init");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_DeInit() {
  Record("DeInit");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  int handle = nextHandle++;
  Record("AddPlayer " + std::to_string(window) + " " + std::to_string(handle));
  return handle;
}
STANDIN_EXPORT int VXAPlayer_InputFrame(int handle, unsigned char* data, int length, int type) {
  Record("InputFrame " + std::to_string(handle) + " " + std::to_string(type) + " " + std::to_string(length));
  return data == nullptr || length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_DelPlayer(int handle) {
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
