// CDirectSound: a player's sound output on an ALSA PCM (the SoundDevice of the
// configuration). Decoded 16-bit PCM is appended to a queue of kQueueBytes (by the
// player's PlayPcm, on the player's thread); the output's own thread moves it to the
// device a period (kPeriodBytes) at a time into a device buffer of kBufferBytes (less
// when the device grants less; always whole frames). Playing starts once kStartBytes
// (at most the granted buffer) are queued; when the queue runs dry just before the device
// would, what is left is played followed by silence, and the stream keeps running.
// CDirectSoundEx, the output of the pipeline player, pulls its PCM through a callback
// instead.
//
// The output thread alone touches the PCM while it runs; Open/Start/Stop/Restart may be
// called from the player's thread and from host threads and are serialised by
// controlLock. `mutex` guards the queue and `fill` between appenders and the thread.
// Every wait of the thread is bounded (at most 20 ms) and Stop wakes it.
//
// Lock order: controlLock -> mutex (Open and Stop clear the queue). wakeLock and pullLock
// are leaves, and the output's thread never takes controlLock, so that Stop may join it
// under controlLock. The pull callback runs under none of these locks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "player/audio/AlsaPcm.h"
#include "player/audio/PcmSink.h"

namespace VXA {

// A mutex with a bounded wait, built on std::mutex so that the thread sanitizer sees it
// (it does not see the timed wait of std::timed_mutex).
class CTimedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return !locked_; });
    locked_ = true;
  }
  // False when the mutex was not had within ms milliseconds.
  bool TryLockFor(int ms) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !locked_; })) return false;
    locked_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(m_);
      locked_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool locked_ = false;
};

class CDirectSound {
 public:
  static constexpr int kQueueBytes = 40000;
  static constexpr int kBufferBytes = 32768;
  static constexpr int kPeriodBytes = 8192;
  static constexpr int kStartBytes = 24576;
  // After a failed Open, further opens fail at once for this long (ms), doubled after
  // each further failure up to kNoDeviceRetryMaxMs: PCM is dropped rather than stalling
  // the player on a machine without sound, and ALSA is not asked again every frame.
  static constexpr int kNoDeviceRetryMs = 3000;
  static constexpr int kNoDeviceRetryMaxMs = 60000;

  // device: an ALSA PCM name ("" : "default").
  explicit CDirectSound(std::string device);
  // Stop().
  virtual ~CDirectSound();

  CDirectSound(const CDirectSound&) = delete;
  CDirectSound& operator=(const CDirectSound&) = delete;

  // Opens the device with the first format ever given (later formats are ignored) and
  // starts the output thread. 1 on success, 0 on failure (the caller tries again later).
  virtual int Open(const WaveFormat& wanted);
  // Lets the output thread play (once kStartBytes are queued). The offset is not used:
  // the players pass 0, and the device always plays from where it is.
  virtual void Start(int offsetMs);
  // Ends the output thread, releases the device and empties the queue. Open may follow.
  virtual void Stop();
  // Plays on when the device is still open (1); 0 when it is not.
  virtual int Restart();
  // The device is open (Open succeeded and no Stop since).
  virtual bool HasBuffer() const { return open_.load(std::memory_order_acquire); }

  // PCM bytes waiting in the queue.
  int QueuedBytes();
  // Appends length bytes of PCM when the queue's mutex is had within waitMs; false when
  // it was not (the PCM is dropped). The caller checked the room with QueuedBytes().
  bool Append(const uint8_t* pcm, int length, int waitMs);

  // Bytes the output thread handed to the device since the last Open (PCM and silence).
  int64_t WrittenBytes() const { return written_.load(std::memory_order_acquire); }
  const std::string& Device() const { return device; }
  // Times the device itself was tried (the back-off refuses without trying).
  int DeviceAttempts() const { return attempts_.load(std::memory_order_acquire); }

  // What the output thread moves, in bytes, all of them whole frames: the first transfer
  // (start), the most it keeps in the device (buffer), a later transfer (step), and the
  // fill under which it adds silence (dryAt).
  struct Sizes {
    int start = 0;
    int buffer = 0;
    int step = 0;
    int dryAt = 0;
  };
  // For a device that granted grantedBufferBytes (0: unknown) and an output moving
  // blockBytes at a time.
  static Sizes SizesFor(int frameBytes, int grantedBufferBytes, int blockBytes);

 protected:
  // Called with `mutex` held after the PCM went into pcmQueue at fill.
  virtual void OnAppended() {}
  // Output thread: fills `bytes` bytes of block. The push output takes them from the
  // queue; with `pad` it takes what there is and adds silence. 0 when not enough PCM is
  // queued yet.
  virtual int TakeBlock(uint8_t* block, int bytes, bool pad);
  // Bytes the thread moves at a time once playing.
  virtual int BlockBytes() const { return kPeriodBytes; }

  std::atomic<bool> open_{false};
  bool formatKnown = false;  // -- protected by controlLock
  WaveFormat format;         // -- protected by controlLock
  std::mutex controlLock;

  // -- protected by mutex
  CTimedMutex mutex;
  uint8_t* pcmQueue = nullptr;  // kQueueBytes
  int fill = 0;

 private:
  void ThreadMain(int bytesPerSecond);
  // Waits up to ms for an append or a stop.
  void WaitWake(int ms);
  // Bytes the device still holds: its own count, or the clock's estimate for a device
  // that plays without a clock (the null device under a file PCM).
  int HeldBytes(int bytesPerSecond);

  const std::string device;
  CAlsaPcm pcm;               // the output thread's while it runs; else controlLock's
  std::thread thread;         // -- protected by controlLock
  std::atomic<bool> stopping{false};
  std::atomic<bool> playing{false};
  std::atomic<int64_t> written_{0};
  std::atomic<int> attempts_{0};
  std::chrono::steady_clock::time_point retryAt;  // -- protected by controlLock
  int failures = 0;                               // -- protected by controlLock: in a row
  std::mutex wakeLock;
  std::condition_variable wake;

  // -- output thread only: the clock's view of the running stream
  std::chrono::steady_clock::time_point startedAt;
  int64_t writtenSinceStart = 0;
};

// Sound pull callback: fill `bytes` bytes at destination with PCM (output thread).
typedef void (*SoundPullCallback)(void* user, uint8_t* destination, int bytes);

// The pull output of the pipeline player: the output thread asks the callback for every
// block, and plays silence while no callback is set.
class CDirectSoundEx : public CDirectSound {
 public:
  using CDirectSound::CDirectSound;
  void SetPullCallback(SoundPullCallback callback, void* user);

 protected:
  int TakeBlock(uint8_t* block, int bytes, bool pad) override;
  // A quarter period: the pipeline's audio queue holds only a few packets, so it is
  // asked often for a little rather than seldom for more than it holds.
  int BlockBytes() const override { return kPeriodBytes / 4; }

  // -- protected by pullLock (the output thread copies both, then calls outside it)
  std::mutex pullLock;
  SoundPullCallback pullCallback = nullptr;
  void* pullUser = nullptr;
};

}  // namespace VXA
