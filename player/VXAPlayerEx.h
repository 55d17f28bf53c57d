// CVXAPlayerEx (kind 1, playback): video and audio frames are queued by the input
// caller; the player's thread decodes, paces the pictures by their timestamps (scaled by
// speedFactor), draws and plays sound. Pause, single step and speed commands steer it.
//
// Video queue: one producer (the input caller, under decoderLock) and one consumer (the
// player thread, under queueLock). An entry belongs to the producer while its length is
// 0 and to the consumer otherwise; the producer stores length last (release), the
// consumer clears it last (release). ClearBuffer holds both locks. The host's picture
// callback runs on the player thread after it let go of queueLock.
// Lock order: decoderLock -> queueLock -> pictureLock, soundLock or the audio ring lock
// (the whole chain: VXADecoder.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Thread.h"
#include "player/audio/AudioRing.h"
#include "player/VXADecoder.h"

namespace VXA {

class CVXAPlayerEx : public CVXADecoder, public HBX2::CThread {
 public:
  static constexpr int kQueueEntries = 10;
  // Frames up to this size are copied into their slab region; larger ones get their own
  // allocation.
  static constexpr int kRegionBytes = 512000;
  static constexpr int kSlabBytes = kQueueEntries * kRegionBytes;

  CVXAPlayerEx(int width, int height, WindowId window, int codecSelector, int drawOption,
               IClock* clock = nullptr);
  ~CVXAPlayerEx() override;

  // False when the slab could not be allocated.
  bool Init() override { return slab != nullptr; }
  bool Uninit() override { return true; }
  void Start() override;
  void Stop() override;
  // Commands: 0/1 play, 2 pause, 3 single step, 4..11 speeds (see the table in the .cpp).
  // Always accepted.
  bool Control(int command) override;
  int Input(const uint8_t* data, int length, int type, uint32_t timestampLow,
            uint32_t timestampHigh) override;
  int GetCacheCount() override;
  bool ClearBuffer() override;
  HBX2::CThread* Thread() override { return this; }

  // One pass of the player thread (Run calls it; tests drive it directly).
  void Step();

  bool IsPaused() const { return paused.load(std::memory_order_acquire); }
  bool IsStepping() const { return stepping.load(std::memory_order_acquire); }
  float SpeedFactor() const { return speedFactor.load(std::memory_order_relaxed); }
  uint32_t Skip() const { return skip.load(std::memory_order_relaxed); }
  const uint8_t* Slab() const { return slab; }

 protected:
  void Run() override { Step(); }
  void OnStart() override;

 private:
  struct VideoEntry {
    uint8_t* data = nullptr;
    std::atomic<int> length{0};
    int type = 1;
    int timestamp32 = 0;      // ms, as given
    int64_t timestampUs = 0;  // 64-bit timestamp * 1000
  };

  void VideoStep();
  // Waits until the entry's picture is due (player thread).
  void Pace(const VideoEntry& entry);
  void ReleaseEntry(VideoEntry& entry);

  // -- play state, set by Control (host thread), read by the player thread
  std::atomic<bool> paused{false};
  std::atomic<bool> stepping{false};
  std::atomic<float> speedFactor{0.8f};
  std::atomic<uint32_t> skip{0};

  HBX2::CCriticalSection queueLock;
  VideoEntry videoQueue[kQueueEntries];
  uint8_t* slab = nullptr;  // kSlabBytes, region i for entry i

  // -- producer side, protected by decoderLock
  int writeIndex = 0;
  // -- consumer side, protected by queueLock
  int readIndex = 0;
  int64_t lastTimestampUs = 0;
  int64_t lastWallUs = 0;
  uint32_t skipCounter = 0;

  // Byte totals since creation or the last clear; read by GetCacheCount on any thread.
  std::atomic<int> queuedBytes{0};
  std::atomic<int> consumedBytes{0};

  CAudioRing audioRing;
};

}  // namespace VXA
