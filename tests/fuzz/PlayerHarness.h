// For targets that keep players from one input to the next (fuzz_sound): the library
// started on a clock of the harness, the player behind a handle, and a wait until a
// player's thread has decoded every audio frame queued so far.
//
// A player per input costs about 20 ms (its thread, its codec's context and the sound
// output, mostly page faults of fresh large blocks under AddressSanitizer), so such a
// target keeps one player per mode. Audio frames are decoded by the player's own thread;
// the harness's clock tells when that thread has found its audio ring empty, so that every
// frame of an input is decoded before the input ends and none is left for the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/Thread.h"
#include "player/common/Clock.h"
#include "player/VXAContext.h"
#include "player/VXADecoder.h"
#include "player/VXAPlayerList.h"
#include "vxa_player.h"

namespace fuzz {

// The players' clock. Time is the system's; sleeps are the system's too, except on the
// thread being drained, whose sleeps end at once and are counted when they are the
// "audio ring empty" sleep of its kind. The harness's players run without a pause between
// passes (SetInterval(0)), so these sleeps are their only idle waits.
class CDrainClock : public VXA::IClock {
 public:
  uint32_t TickCount() override { return real->TickCount(); }
  int64_t NowUs() override { return real->NowUs(); }

  void SleepMs(int ms) override {
    std::unique_lock<std::mutex> g(lock);
    if (draining != nullptr && draining->IsCurrentThread()) {
      if (ms == idleSleepMs) ++idleSleeps;
      changed.notify_all();
      return;
    }
    // Another player, or no drain: a real sleep, stretched to kIdleSleepMs since a player
    // has work only while its input runs, and ended early by a drain of this thread.
    changed.wait_for(g, std::chrono::milliseconds(ms > kIdleSleepMs ? ms : kIdleSleepMs),
                     [&] { return draining != nullptr && draining->IsCurrentThread(); });
  }

  // Harness thread, after queueing an input's frames: returns once `thread` has twice
  // found its audio ring empty after this call began. The first such sleep may come from
  // a look taken before the last frame was queued; the second comes from a look taken
  // after. False after 10 s.
  bool Drain(HBX2::CThread* thread, int ringEmptySleepMs) {
    std::unique_lock<std::mutex> g(lock);
    draining = thread;
    idleSleepMs = ringEmptySleepMs;
    idleSleeps = 0;
    changed.notify_all();
    const bool done = changed.wait_for(g, std::chrono::seconds(10), [&] { return idleSleeps >= 2; });
    draining = nullptr;
    return done;
  }

 private:
  // Idle players' sleeps (ms): ten of them waking every 5 ms would cost the shared cores.
  static constexpr int kIdleSleepMs = 500;
  VXA::IClock* real = VXA::RealClock();
  std::mutex lock;
  std::condition_variable changed;
  // -- protected by lock
  HBX2::CThread* draining = nullptr;
  int idleSleepMs = 0;
  int idleSleeps = 0;
};

// Never deleted: player threads may still call it while the process exits.
inline CDrainClock* Clock() {
  static CDrainClock* clock = new CDrainClock();
  return clock;
}

// Starts the player library (its folder is the fuzzer's, with VXA_Player.ini) on the
// harness's clock, without an X display.
inline int StartLibrary() {
  unsetenv("DISPLAY");
  VXA::ContextOptions options;
  options.clock = Clock();
  return VXA::LibraryInit(options) == 0 ? 0 : 1;
}

// The player object behind a handle, pinned while held.
inline std::shared_ptr<VXA::CVXADecoder> PlayerOf(int handle) {
  std::shared_ptr<VXA::CVXAContext> context = VXA::UsableContext();
  if (context == nullptr) return nullptr;
  return context->FindPlayer(handle);
}

// Ends the process with a message: the harness itself no longer does what it says.
[[noreturn]] inline void HarnessBroken(const char* what) {
  std::fprintf(stderr, "fuzz harness: %s\n", what);
  std::abort();
}

}  // namespace fuzz
