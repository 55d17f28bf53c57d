// CDirectSound: a player's sound output. Decoded 16-bit PCM is appended to a queue of
// kQueueBytes (by the player's PlayPcm or by an AMR decoder, on the player's thread); the
// output moves it to the sound device on a thread of its own. CDirectSoundEx, the output
// of the pipeline player, pulls its PCM through a callback instead.
//
// Open/Start/Stop/Restart may be called from the player's thread and from host threads
// (mute, close); the implementation serialises them. `mutex` guards the queue and `fill`
// between appenders and the output thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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

// PCM format handed to the output (the fields of a WAVEFORMATEX).
struct WaveFormat {
  uint16_t formatTag = 1;  // PCM
  uint16_t channels = 1;
  uint32_t samplesPerSec = 8000;
  uint32_t avgBytesPerSec = 16000;
  uint16_t blockAlign = 2;
  uint16_t bitsPerSample = 16;
  uint16_t extraSize = 0;
};

class CDirectSound {
 public:
  static constexpr int kQueueBytes = 40000;

  CDirectSound();
  virtual ~CDirectSound();

  CDirectSound(const CDirectSound&) = delete;
  CDirectSound& operator=(const CDirectSound&) = delete;

  // Opens the device with the first format ever given (later formats are ignored) and
  // starts the output thread. 1 on success, 0 on failure (the caller tries again later).
  virtual int Open(const WaveFormat& wanted);
  // Plays from offsetMs into the device buffer (players pass 0).
  virtual void Start(int offsetMs);
  // Ends the output thread, releases the device and empties the queue. Open may follow.
  virtual void Stop();
  // Continues playing when the device is still open; 0 when it is not.
  virtual int Restart();
  // The device is open (Open succeeded and no Stop since).
  virtual bool HasBuffer() const { return open_.load(std::memory_order_acquire); }

  // PCM bytes waiting in the queue.
  int QueuedBytes();
  // Appends length bytes of PCM when the queue's mutex is had within waitMs; false when
  // it was not (the PCM is dropped). The caller checked the room with QueuedBytes().
  bool Append(const uint8_t* pcm, int length, int waitMs);

 protected:
  // Called with `mutex` held after the PCM went into pcmQueue at fill.
  virtual void OnAppended() {}

  std::atomic<bool> open_{false};
  bool formatKnown = false;  // -- protected by controlLock
  WaveFormat format;         // -- protected by controlLock
  std::mutex controlLock;

  // -- protected by mutex
  CTimedMutex mutex;
  uint8_t* pcmQueue = nullptr;  // kQueueBytes
  int fill = 0;
};

// Sound pull callback: fill `bytes` bytes at destination with PCM (output thread).
typedef void (*SoundPullCallback)(void* user, uint8_t* destination, int bytes);

class CDirectSoundEx : public CDirectSound {
 public:
  void SetPullCallback(SoundPullCallback callback, void* user);

 protected:
  std::atomic<SoundPullCallback> pullCallback{nullptr};
  std::atomic<void*> pullUser{nullptr};
};

}  // namespace VXA
