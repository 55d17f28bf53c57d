// CVXAPlayer (kind 0, live video): video is decoded and drawn on the input caller's
// thread; audio frames go through the audio ring to the player's thread.
//
// Exactly one thread may feed video to a kind 0 player: video input takes no lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/Thread.h"
#include "player/audio/AudioRing.h"
#include "player/VXADecoder.h"

namespace VXA {

class CVXAPlayer : public CVXADecoder, public HBX2::CThread {
 public:
  CVXAPlayer(int width, int height, WindowId window, int codecSelector, int drawOption,
             IClock* clock = nullptr);
  ~CVXAPlayer() override;

  bool Init() override { return true; }
  bool Uninit() override { return true; }
  void Start() override;
  void Stop() override;
  // Every command is accepted and changes nothing.
  bool Control(int command) override { return true; }
  int Input(const uint8_t* data, int length, int type, uint32_t timestampLow,
            uint32_t timestampHigh) override;
  HBX2::CThread* Thread() override { return this; }
  // Live video has no queue: the pictures the decoder holds back are dropped, so that a
  // view that skips ahead to a key frame shows none from before the gap.
  bool ClearBuffer() override;
  int DrainBuffer() override;
  // Opens sound and wakes the player thread, which sleeps while sound is closed.
  bool OpenSound(int audioType, int sampleRate) override;

  // One pass of the player thread (Run calls it; tests drive it directly). While sound
  // is closed it sleeps until OpenSound, Stop or a window set-up left to it: a live
  // player without sound costs no wake-ups.
  void Step();
  // The window's set-up was left to this thread; wakes Step.
  void SetUpDeferred() override;

 protected:
  void Run() override { Step(); }
  void OnWakeForStop() override { WakeStep(); }

  CAudioRing audioRing;

 private:
  // Wakes a Step sleeping on soundClosed.
  void WakeStep();

  std::mutex wakeLock;  // orders the sound and stop checks of Step with the wake-ups
  std::condition_variable soundChanged;
  std::atomic<bool> setUpDeferred{false};
};

}  // namespace VXA
