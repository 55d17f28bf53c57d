// Output without a sound device: PCM is accepted and discarded at once, so that players
// run at their normal pace with sound switched on.
#include "player/audio/DirectSound.h"

#include <cstring>

namespace VXA {

CDirectSound::CDirectSound() : pcmQueue(new uint8_t[kQueueBytes]) {}

CDirectSound::~CDirectSound() { delete[] pcmQueue; }

int CDirectSound::Open(const WaveFormat& wanted) {
  std::lock_guard<std::mutex> g(controlLock);
  if (!formatKnown) {
    format = wanted;
    formatKnown = true;
  }
  open_.store(true, std::memory_order_release);
  return 1;
}

void CDirectSound::Start(int offsetMs) {}

void CDirectSound::Stop() {
  std::lock_guard<std::mutex> g(controlLock);
  open_.store(false, std::memory_order_release);
  std::lock_guard<CTimedMutex> q(mutex);
  fill = 0;
}

int CDirectSound::Restart() { return HasBuffer() ? 1 : 0; }

int CDirectSound::QueuedBytes() {
  std::lock_guard<CTimedMutex> q(mutex);
  return fill;
}

bool CDirectSound::Append(const uint8_t* pcm, int length, int waitMs) {
  if (length <= 0) return true;
  if (!mutex.TryLockFor(waitMs)) return false;
  std::lock_guard<CTimedMutex> q(mutex, std::adopt_lock);
  if (fill + length > kQueueBytes) return true;  // no room: dropped
  std::memcpy(pcmQueue + fill, pcm, static_cast<size_t>(length));
  fill += length;
  OnAppended();
  // No device drains the queue: the PCM counts as played.
  fill = 0;
  return true;
}

void CDirectSoundEx::SetPullCallback(SoundPullCallback callback, void* user) {
  pullUser.store(user, std::memory_order_release);
  pullCallback.store(callback, std::memory_order_release);
}

}  // namespace VXA
