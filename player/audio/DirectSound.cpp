#include "player/audio/DirectSound.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "player/common/PlayerLog.h"

namespace VXA {

namespace {
// Longest single wait of the output thread (ms).
constexpr int kMaxWaitMs = 20;

int MsFor(int bytes, int bytesPerSecond) {
  return static_cast<int>(static_cast<int64_t>(bytes) * 1000 / bytesPerSecond);
}
}  // namespace

CDirectSound::CDirectSound(std::string device_)
    : pcmQueue(new uint8_t[kQueueBytes]), device(device_.empty() ? "default" : std::move(device_)) {}

CDirectSound::~CDirectSound() {
  Stop();
  delete[] pcmQueue;
}

int CDirectSound::Open(const WaveFormat& wanted) {
  std::lock_guard<std::mutex> g(controlLock);
  if (!formatKnown) {
    format = wanted;
    formatKnown = true;
  }
  if (open_.load(std::memory_order_acquire)) return 1;
  // A thread that ended on a failed device is gone or about to be.
  if (thread.joinable()) thread.join();
  const auto now = std::chrono::steady_clock::now();
  if (failures > 0 && now < retryAt) return 0;
  const int channels = std::max<int>(1, format.channels);
  const int bytesPerSecond = static_cast<int>(format.samplesPerSec) * 2 * channels;
  std::string error;
  attempts_.fetch_add(1, std::memory_order_acq_rel);
  if (bytesPerSecond <= 0 || !pcm.Open(device, channels, format.samplesPerSec, kBufferBytes, kPeriodBytes, &error)) {
    if (failures == 0) DebugLog("Sound device \"%s\" cannot be opened (%s): sound is dropped", device.c_str(), error.c_str());
    const int64_t wait = std::min<int64_t>(static_cast<int64_t>(kNoDeviceRetryMs) << std::min(failures, 5), kNoDeviceRetryMaxMs);
    retryAt = now + std::chrono::milliseconds(wait);
    ++failures;
    return 0;
  }
  failures = 0;
  {
    std::lock_guard<CTimedMutex> q(mutex);
    fill = 0;
  }
  stopping.store(false, std::memory_order_release);
  playing.store(false, std::memory_order_release);
  written_.store(0, std::memory_order_release);
  thread = std::thread(&CDirectSound::ThreadMain, this, bytesPerSecond);
  open_.store(true, std::memory_order_release);
  return 1;
}

void CDirectSound::Start(int) {
  playing.store(true, std::memory_order_release);
  wake.notify_all();
}

void CDirectSound::Stop() {
  std::lock_guard<std::mutex> g(controlLock);
  stopping.store(true, std::memory_order_release);
  wake.notify_all();
  if (thread.joinable()) thread.join();
  pcm.Close();
  open_.store(false, std::memory_order_release);
  playing.store(false, std::memory_order_release);
  std::lock_guard<CTimedMutex> q(mutex);
  fill = 0;
}

int CDirectSound::Restart() {
  std::lock_guard<std::mutex> g(controlLock);
  if (!open_.load(std::memory_order_acquire)) return 0;
  Start(0);
  return 1;
}

int CDirectSound::QueuedBytes() {
  std::lock_guard<CTimedMutex> q(mutex);
  return fill;
}

bool CDirectSound::Append(const uint8_t* pcm_, int length, int waitMs) {
  if (length <= 0) return true;
  if (!mutex.TryLockFor(waitMs)) return false;
  {
    std::lock_guard<CTimedMutex> q(mutex, std::adopt_lock);
    if (fill + length > kQueueBytes) return true;  // no room: dropped
    std::memcpy(pcmQueue + fill, pcm_, static_cast<size_t>(length));
    fill += length;
    OnAppended();
  }
  wake.notify_all();
  return true;
}

int CDirectSound::TakeBlock(uint8_t* block, int bytes, bool pad) {
  std::lock_guard<CTimedMutex> q(mutex);
  if (fill < bytes && !pad) return 0;
  const int n = std::min(fill, bytes);
  std::memcpy(block, pcmQueue, static_cast<size_t>(n));
  std::memset(block + n, 0, static_cast<size_t>(bytes - n));
  fill -= n;
  std::memmove(pcmQueue, pcmQueue + n, static_cast<size_t>(fill));
  return bytes;
}

void CDirectSound::WaitWake(int ms) {
  std::unique_lock<std::mutex> g(wakeLock);
  wake.wait_for(g, std::chrono::milliseconds(std::max(1, std::min(ms, kMaxWaitMs))),
                [this] { return stopping.load(std::memory_order_acquire); });
}

int CDirectSound::HeldBytes(int bytesPerSecond) {
  const int delay = pcm.DelayBytes();
  const auto elapsedUs =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - startedAt).count();
  int64_t estimate = writtenSinceStart - elapsedUs * bytesPerSecond / 1000000;
  if (estimate < 0) {
    // Late: the device ran dry meanwhile; count from now.
    startedAt = std::chrono::steady_clock::now();
    writtenSinceStart = 0;
    estimate = 0;
  }
  return delay > 0 ? delay : static_cast<int>(estimate);
}

CDirectSound::Sizes CDirectSound::SizesFor(int frameBytes, int grantedBufferBytes, int blockBytes) {
  const int frame = std::max(1, frameBytes);
  auto whole = [frame](int bytes) { return std::max(frame, bytes / frame * frame); };
  Sizes sizes;
  // A device that grants more is filled no further than kBufferBytes (the latency).
  sizes.buffer = whole(grantedBufferBytes > 0 ? std::min(grantedBufferBytes, kBufferBytes) : kBufferBytes);
  sizes.start = whole(std::min(kStartBytes, sizes.buffer));
  sizes.step = whole(std::min(blockBytes, sizes.buffer / 2));
  sizes.dryAt = std::min(kPeriodBytes / 2, sizes.buffer / 4);
  return sizes;
}

void CDirectSound::ThreadMain(int bytesPerSecond) {
  // Whole frames only: a part of a frame left over would shift the channels of all that
  // follows. A stream that is not running takes no more than its buffer, so the first
  // transfer is at most what the device granted.
  const Sizes sizes = SizesFor(pcm.FrameBytes(), pcm.BufferBytes(), BlockBytes());
  std::vector<uint8_t> block(static_cast<size_t>(std::max(sizes.start, sizes.step)));
  bool running = false;
  while (!stopping.load(std::memory_order_acquire)) {
    int bytes;
    if (!running) {
      // The first transfer fills three periods (or the granted buffer), then the stream
      // starts.
      if (!playing.load(std::memory_order_acquire)) {
        WaitWake(kMaxWaitMs);
        continue;
      }
      bytes = TakeBlock(block.data(), sizes.start, false);
    } else {
      const int held = HeldBytes(bytesPerSecond);
      const int step = sizes.step;
      if (held > sizes.buffer - step) {
        WaitWake(MsFor(held - (sizes.buffer - step), bytesPerSecond));
        continue;
      }
      // Silence only when the device is about to run dry.
      const int dryAt = sizes.dryAt;
      bytes = TakeBlock(block.data(), step, held < dryAt);
      if (bytes == 0) {
        WaitWake(MsFor(held - dryAt, bytesPerSecond));
        continue;
      }
    }
    if (bytes == 0) {
      WaitWake(kMaxWaitMs);
      continue;
    }
    const CAlsaPcm::WriteResult result = pcm.Write(block.data(), bytes, stopping);
    if (result == CAlsaPcm::kStopped) break;
    if (result == CAlsaPcm::kFailed) {
      DebugLog("Sound device \"%s\" failed: sound stops until it opens again", device.c_str());
      break;
    }
    written_.fetch_add(bytes, std::memory_order_acq_rel);
    if (result == CAlsaPcm::kRecovered) {
      // Underrun or suspend: fill again before playing on.
      running = false;
      continue;
    }
    if (!running) {
      if (!pcm.Start()) {
        DebugLog("Sound device \"%s\" does not start: sound stops until it opens again", device.c_str());
        break;
      }
      running = true;
      startedAt = std::chrono::steady_clock::now();
      writtenSinceStart = 0;
    }
    writtenSinceStart += bytes;
  }
  // Ended by a failure rather than Stop: the next PCM finds no device and opens it again
  // (the PCM itself is closed there or by Stop).
  if (!stopping.load(std::memory_order_acquire)) open_.store(false, std::memory_order_release);
}

void CDirectSoundEx::SetPullCallback(SoundPullCallback callback, void* user) {
  std::lock_guard<std::mutex> g(pullLock);
  pullCallback = callback;
  pullUser = user;
}

int CDirectSoundEx::TakeBlock(uint8_t* block, int bytes, bool) {
  SoundPullCallback callback;
  void* user;
  {
    std::lock_guard<std::mutex> g(pullLock);
    callback = pullCallback;
    user = pullUser;
  }
  if (callback != nullptr) {
    callback(user, block, bytes);
  } else {
    std::memset(block, 0, static_cast<size_t>(bytes));
  }
  return bytes;
}

}  // namespace VXA
