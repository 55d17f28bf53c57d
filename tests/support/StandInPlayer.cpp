// A stand-in for the player library, for the binding tests: it exports the VXAPlayer_*
// names with the player's signatures and appends the name of every call it receives to
// "calls.log" in its own folder. A file "init_result" in that folder holds the value
// VXAPlayer_Init returns (0 when absent). Built once more with STANDIN_OMIT_RESOLUTION
// to stand for a player library that lacks one export.
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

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

}  // namespace

STANDIN_EXPORT int VXAPlayer_Init() {
  Record("VXAPlayer_Init");
  return InitResult();
}
STANDIN_EXPORT int VXAPlayer_DeInit() {
  Record("VXAPlayer_DeInit");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  Record("VXAPlayer_AddPlayer " + std::to_string(window));
  return 2;
}
STANDIN_EXPORT int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  Record("VXAPlayer_AddPlayerEx " + std::to_string(kind));
  return kind == 0 || kind == 1 || kind == 2 ? 3 : -4;
}
STANDIN_EXPORT int VXAPlayer_InputFrame(int handle, const unsigned char* data, int length, int type) {
  Record("VXAPlayer_InputFrame " + std::to_string(length));
  return data == nullptr || length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type, unsigned int ts) {
  Record("VXAPlayer_InputFrameEx " + std::to_string(ts));
  return length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_InputFrame_t64(int handle, const unsigned char* data, int length, int type, unsigned int low,
                                            unsigned int high) {
  Record("VXAPlayer_InputFrame_t64 " + std::to_string(low) + " " + std::to_string(high));
  return length <= 0 ? -9 : 0;
}
STANDIN_EXPORT int VXAPlayer_DecodeFrame(int handle, const unsigned char* data, int length, int reserved,
                                         unsigned char* picture, int* pictureLength) {
  Record("VXAPlayer_DecodeFrame");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_ControlEx(int handle, int command) {
  Record("VXAPlayer_ControlEx " + std::to_string(command));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_GetCacheCountEx(int handle) {
  Record("VXAPlayer_GetCacheCountEx");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_ClearBufferEx(int handle) {
  Record("VXAPlayer_ClearBufferEx");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_Refresh(int handle) {
  Record("VXAPlayer_Refresh");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_SetOSD(int handle, int index, const char* text, int x, int y, int color) {
  Record("VXAPlayer_SetOSD");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_Capture(int handle, const char* path, int format) {
  Record("VXAPlayer_Capture");
  return -3;
}
STANDIN_EXPORT int VXAPlayer_OpenSound(int handle, int audio_type) {
  Record("VXAPlayer_OpenSound " + std::to_string(audio_type));
  return 0;
}
STANDIN_EXPORT int VXAPlayer_CloseSound(int handle) {
  Record("VXAPlayer_CloseSound");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_DelPlayer(int handle) {
  Record("VXAPlayer_DelPlayer");
  return 0;
}
STANDIN_EXPORT int VXAPlayer_SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user) {
  Record("VXAPlayer_SetYUVCallBack");
  return 0;
}
#ifndef STANDIN_OMIT_RESOLUTION
STANDIN_EXPORT int VXAPlayer_GetResolution(int handle, int* width, int* height) {
  Record("VXAPlayer_GetResolution");
  return -1;
}
#endif
