// IClock: the time source of the players and the player list. Pacing, the status report
// and the sleeps inside thread steps read it, so that tests can drive time without
// sleeping through it.
#pragma once

#include <cstdint>

namespace VXA {

class IClock {
 public:
  virtual ~IClock() {}
  // 32-bit milliseconds, monotonic, wrapping (GetTickCount).
  virtual uint32_t TickCount() = 0;
  // Microseconds, monotonic: the pacing clock.
  virtual int64_t NowUs() = 0;
  // Blocks the calling thread for ms milliseconds (0: yield).
  virtual void SleepMs(int ms) = 0;
};

// The system's clock; never null, never deleted.
IClock* RealClock();

}  // namespace VXA
