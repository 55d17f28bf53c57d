// A host program for the unload tests: loads the libmx_video.so given as its first
// argument, opens sessions, starts tasks of every kind, closes one session, and then
// unloads the library ("unload") or returns from main with it still loaded ("exit").
// Exit code 0 when every call answered as expected; messages on stderr otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/platform/Module.h"
#include "mx_video.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "unexpected: %s\n", what);
}

void OnMessage(const char*, int, int) {}

template <class Fn>
Fn Get(HBX2::Platform::ModuleHandle module, const char* name) {
  auto fn = reinterpret_cast<Fn>(HBX2::Platform::ModuleSymbol(module, name));
  if (fn == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    ++failures;
  }
  return fn;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s libmx_video.so unload|exit [platform port]\n", argv[0]);
    return 2;
  }
  std::string error;
  HBX2::Platform::ModuleHandle module = HBX2::Platform::ModuleLoad(argv[1], nullptr, &error);
  if (module == nullptr) {
    std::fprintf(stderr, "load failed: %s\n", error.c_str());
    return 3;
  }
  auto create = Get<int (*)(const char*, int, const char*, const char*)>(module, "mx_create");
  auto destory = Get<int (*)(int)>(module, "mx_destory");
  auto callback = Get<int (*)(int, MX_MessageCallback, int)>(module, "mx_msg_callback");
  auto rtvPlay = Get<int (*)(int, const char*)>(module, "mx_rtv_play");
  auto vodPlay = Get<int (*)(int, const char*)>(module, "mx_vod_play");
  auto fileSearch = Get<int (*)(int, const char*)>(module, "mx_file_search");
  auto deviceSearch = Get<int (*)(int, const char*)>(module, "mx_device_search");
  auto setpath = Get<int (*)(int, const char*)>(module, "mx_setpath");
  if (failures != 0) return 4;

  // Without a port the platform refuses every connection at once; with one, the tasks may
  // be waiting for its replies when the library goes.
  int port = argc > 3 ? std::atoi(argv[3]) : 1;
  int sessions[3];
  for (int i = 0; i < 3; ++i) {
    sessions[i] = create("127.0.0.1", port, "A", std::to_string(i).c_str());
    Expect(sessions[i] > 1, "mx_create");
    Expect(callback(sessions[i], &OnMessage, i) == 1, "mx_msg_callback");
    Expect(setpath(sessions[i], "/tmp") == 1, "mx_setpath");
  }
  for (int round = 0; round < 20; ++round) {
    for (int s : sessions) {
      Expect(rtvPlay(s, R"({"hostid":"D","channelIndex":1,"hWnd":0,"playMode":0})") > 1, "mx_rtv_play");
      Expect(vodPlay(s, R"({"taskId":"T","hostId":"D","data":[{}]})") > 1, "mx_vod_play");
      Expect(fileSearch(s, R"({"taskId":"T","hostId":"D"})") > 1, "mx_file_search");
      Expect(deviceSearch(s, R"({"data":[{"productId":"P"}]})") > 1, "mx_device_search");
    }
  }
  Expect(destory(sessions[1]) == 1, "mx_destory");
  // With a silent platform, give the workers time to reach their waits, so that the unload
  // has waits to end (a loaded machine starts them late).
  if (argc > 3) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (std::strcmp(argv[2], "unload") == 0) HBX2::Platform::ModuleFree(module);
  return failures == 0 ? 0 : 1;
}
