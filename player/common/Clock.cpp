#include "player/common/Clock.h"

#include <chrono>
#include <new>

#include "foundation/platform/Platform.h"

namespace VXA {

namespace {

class CRealClock : public IClock {
 public:
  uint32_t TickCount() override { return HBX2::Platform::GetTickCount(); }
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int ms) override { HBX2::Platform::Sleep(ms); }
};

}  // namespace

IClock* RealClock() {
  // Never destroyed (and not on the heap): player threads may still read it while the
  // process exits or the library is unloaded.
  alignas(CRealClock) static unsigned char storage[sizeof(CRealClock)];
  static CRealClock* clock = new (storage) CRealClock();
  return clock;
}

}  // namespace VXA
