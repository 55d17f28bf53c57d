// Each task's reading of the host's request text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/tasks/ReplayTask.h"
#include "client/tasks/RtvTask.h"
#include "client/tasks/SearchDeviceTask.h"
#include "client/tasks/SearchFileTask.h"
#include "client/tasks/Task.h"

namespace {
// SplitAddress reads the "turnAddress" of platform replies.
struct CSplitter : MX::CRtvTask {
  // The derived struct exposes SplitAddress as a static call, so it runs without a task of its
  // own.
  static void Split(const std::string& text, std::string& ip, int& port) { SplitAddress(text, ip, port); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A new instance of each of the four tasks is made for every input.
  MX::CTask* tasks[] = {new MX::CRtvTask(), new MX::CReplayTask(), new MX::CSearchFileTask(),
                        new MX::CSearchDeviceTask()};
  for (MX::CTask* task : tasks) {
    // Every task reads the same whole text.
    task->LoadJson(text);
    std::string ip;
    // The port is reset on each pass, so one call's result never carries into the next.
    int port = 0;
    CSplitter::Split(text, ip, port);
    // Each task ends through Release inside the loop.
    task->Release();
  }
  return 0;
}
