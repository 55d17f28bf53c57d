/*
 * Input copies each video frame into a ring of ten entries and hands it to the player thread by
 * storing the entry's length last. Step, run over and over on the player thread, takes the next
 * entry, waits until its timestamp is due relative to the last picture shown (scaled by
 * speedFactor), decodes it, draws it unless skip thins it out, and releases the entry. Control
 * sets the pause, step, speed and skip state that Step reads. Audio frames skip the video queue
 * and go to the audio ring, which Step runs after video while sound is open. ClearBuffer empties
 * both queues under both locks.
 */
#include "player/VXAPlayerEx.h"

#include <cstring>
#include <new>

#include "player/common/PlayerLog.h"

namespace VXA {

namespace {
// Player thread pauses (ms): paused, video queue empty, audio ring empty.
constexpr int kPausedSleepMs = 50;
constexpr int kQueueEmptySleepMs = 5;
constexpr int kRingEmptySleepMs = 10;
// Pacing waits only for delays in this window (us): shorter ones are not worth a sleep,
// longer ones mean a jump in the stream's clock.
constexpr int64_t kMinDelayUs = 10001;
constexpr int64_t kMaxDelayUs = 99999;

// One row of kSpeeds: Control mutes when asked, applies speedFactor and intervalMs only when
// nonzero, and always stores skip, so a row with skip 0 ends any thinning.
struct SpeedSetting {
  bool mute;
  float speedFactor;  // 0: unchanged
  int intervalMs;     // 0: unchanged
  uint32_t skip;
};
// Speed commands 4..11 (0..3 are play, pause and step).
constexpr SpeedSetting kSpeeds[] = {
    {true, 0.4f, 10, 0},    // 4
    {true, 0.2f, 5, 4},     // 5
    {true, 1.6f, 10, 0},    // 6
    {true, 3.2f, 10, 0},    // 7
    {true, 0.1f, 1, 8},     // 8
    {true, 0.0f, 0, 0},     // 9: mute only
    {true, 6.4f, 10, 0},    // 10
    {false, 12.8f, 10, 0},  // 11: sound stays on
};
}  // namespace

CVXAPlayerEx::CVXAPlayerEx(int w, int h, WindowId win, int codec, int option, IClock* clk)
    : CVXADecoder(kKindPlayerEx, w, h, win, codec, option, clk), HBX2::CThread(true) {
  // If allocation fails, slab is left null and Init reports false.
  slab = new (std::nothrow) uint8_t[kSlabBytes];
  SetInterval(10);
}

CVXAPlayerEx::~CVXAPlayerEx() {
  // The list stops players before deleting them; this covers players used on their own.
  if (!IsSuspended()) HBX2::CThread::Stop();
  // Only entries longer than kRegionBytes own their data; shorter ones point into the slab, which
  // is freed once below.
  for (VideoEntry& e : videoQueue) {
    if (e.length.load(std::memory_order_relaxed) > kRegionBytes) delete[] e.data;
  }
  delete[] slab;
}

void CVXAPlayerEx::OnStart() { RegisterThreadName("CVXAPlayerEx"); }

void CVXAPlayerEx::Start() {
  if (IsSuspended()) Resume();
}

void CVXAPlayerEx::Stop() { HBX2::CThread::Stop(); }

bool CVXAPlayerEx::Control(int command) {
  // Every command resets skip, so only commands 5 and 8 leave thinning on; values outside 0..11 do
  // nothing more and still return true.
  skip.store(0, std::memory_order_relaxed);
  switch (command) {
    case 0:
    case 1:
      // Play opens sound again only when soundWanted is set; pause, step and most speeds mute it.
      if (soundWanted.load(std::memory_order_acquire)) OpenSoundInternal(-1);
      paused.store(false, std::memory_order_release);
      stepping.store(false, std::memory_order_release);
      // Play restores the constructor's 0.8 factor and 10 ms interval.
      speedFactor.store(0.8f, std::memory_order_relaxed);
      SetInterval(10);
      break;
    case 2:
      MuteSound();
      stepping.store(false, std::memory_order_release);
      paused.store(true, std::memory_order_release);
      break;
    case 3:
      MuteSound();
      stepping.store(true, std::memory_order_release);
      paused.store(false, std::memory_order_release);
      break;
    default:
      if (command >= 4 && command <= 11) {
        // command - 4 maps 4..11 onto rows 0..7; for example, 8 selects row 4: mute, factor 0.1,
        // interval 1 ms, skip 8.
        const SpeedSetting& s = kSpeeds[command - 4];
        if (s.mute) MuteSound();
        if (s.speedFactor != 0.0f) speedFactor.store(s.speedFactor, std::memory_order_relaxed);
        if (s.intervalMs != 0) SetInterval(s.intervalMs);
        skip.store(s.skip, std::memory_order_relaxed);
      }
      break;
  }
  return true;
}

int CVXAPlayerEx::Input(const uint8_t* data, int length, int type, uint32_t timestampLow,
                        uint32_t timestampHigh) {
  // The receive tick is updated even when the frame is rejected.
  lastReceiveTick.store(clock->TickCount(), std::memory_order_relaxed);
  HBX2::CAutoLock d(decoderLock);
  // decoderLock serialises producers against ClearBuffer; a null decoder or null data gives -3
  // before length is checked.
  if (m_pDecode == nullptr || data == nullptr) return -3;
  if (length <= 0) return -9;
  if (type == kFrameAudio || type == kFrameAmr) {
    if (!soundOpen.load(std::memory_order_acquire)) return 0;
    return audioRing.Push(data, length, type);
  }
  if (writeIndex >= kQueueEntries) writeIndex = 0;
  VideoEntry& e = videoQueue[writeIndex];
  // A nonzero length means the consumer still owns the entry, so the queue is full: the frame is
  // dropped with -10 and writeIndex stays put.
  if (e.length.load(std::memory_order_acquire) != 0) return -10;
  uint8_t* copy;
  if (length <= kRegionBytes) {
    copy = slab + static_cast<size_t>(writeIndex) * kRegionBytes;
  } else {
    copy = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (copy == nullptr) {
      DebugLog("CVXAPlayerEx: no memory for a video frame of %d bytes", length);
      return -10;
    }
  }
  std::memcpy(copy, data, static_cast<size_t>(length));
  e.data = copy;
  e.type = type;
  e.timestamp32 = static_cast<int>(timestampLow);
  // The two halves form one millisecond count, for example high 1 and low 5 give 4294967301 ms,
  // stored as microseconds.
  uint64_t ms = (static_cast<uint64_t>(timestampHigh) << 32) | timestampLow;
  e.timestampUs = static_cast<int64_t>(ms * 1000u);
  queuedBytes.fetch_add(length, std::memory_order_relaxed);
  // Storing length last with release lets the consumer see data, type and timestamps once it reads
  // a nonzero length.
  e.length.store(length, std::memory_order_release);
  ++writeIndex;
  return 0;
}

int CVXAPlayerEx::GetCacheCount() {
  // Counts bytes, not frames: with 3000 queued and 1200 consumed this gives 1800. It is clamped at
  // 0 because the two relaxed loads are not taken together.
  int count = queuedBytes.load(std::memory_order_relaxed) - consumedBytes.load(std::memory_order_relaxed);
  return count < 0 ? 0 : count;
}

bool CVXAPlayerEx::ClearBuffer() {
  WriteLog("\nlock1", kTraceLogName);
  HBX2::CAutoLock d(decoderLock);
  WriteLog("\nlock2", kTraceLogName);
  // Taking decoderLock and then queueLock, in the header's order, keeps both Input and VideoStep
  // out while the clear runs.
  HBX2::CAutoLock q(queueLock);
  WriteLog("\nlock3", kTraceLogName);
  audioRing.Clear();
  for (VideoEntry& e : videoQueue) {
    if (e.length.load(std::memory_order_relaxed) > kRegionBytes) delete[] e.data;
    e.data = nullptr;
    e.type = 1;
    e.timestamp32 = 0;
    e.timestampUs = 0;
    e.length.store(0, std::memory_order_release);
  }
  lastTimestampUs = 0;
  lastWallUs = 0;
  writeIndex = 0;
  readIndex = 0;
  queuedBytes.store(0, std::memory_order_relaxed);
  // With consumedBytes at 0, the next VideoStep skips Pace, so the first frame after a clear is
  // shown at once.
  consumedBytes.store(0, std::memory_order_relaxed);
  // The speed settings stay; a paused player plays again.
  paused.store(false, std::memory_order_release);
  return true;
}

void CVXAPlayerEx::Step() {
  // While paused, the thread only sleeps and redraws; the queue and the audio ring wait.
  if (paused.load(std::memory_order_acquire)) {
    clock->SleepMs(kPausedSleepMs);
    Redraw();
    return;
  }
  {
    HBX2::CAutoLock q(queueLock);
    VideoStep();
  }
  // The host's picture callback, under no lock of ours: it may clear the queue
  // (VXAPlayer_ClearBufferEx) while another thread clears it too. Its picture is the
  // codec's, which only this thread decodes into until the next step.
  if (m_pDecode != nullptr) m_pDecode->RunPendingCallback();
  if (soundOpen.load(std::memory_order_acquire)) {
    // The ring is stepped under queueLock so that ClearBuffer's audioRing.Clear cannot run in the
    // middle of a step.
    HBX2::CAutoLock q(queueLock);
    audioRing.Step([this](const uint8_t* frame, int length) { DecodeAudio(frame, length); }, clock, kRingEmptySleepMs);
  }
}

// For example, a last timestamp of 1000000 us, an entry at 1040000 us and factor 0.8 give scaled
// 32000; if lastWallUs + 32000 - now is 30000, the thread sleeps 30 ms. Delays outside
// 10001..99999 us are not waited for.
void CVXAPlayerEx::Pace(const VideoEntry& entry) {
  float gap = static_cast<float>(entry.timestampUs - lastTimestampUs);
  int64_t scaled = static_cast<int64_t>(gap * speedFactor.load(std::memory_order_relaxed));
  int64_t delay = lastWallUs + scaled - clock->NowUs();
  if (delay >= kMinDelayUs && delay <= kMaxDelayUs) clock->SleepMs(static_cast<int>(delay / 1000));
}

void CVXAPlayerEx::VideoStep() {
  if (readIndex >= kQueueEntries) readIndex = 0;
  VideoEntry& e = videoQueue[readIndex];
  int length = e.length.load(std::memory_order_acquire);
  if (length == 0) {
    clock->SleepMs(kQueueEmptySleepMs);
    return;
  }
  bool stepNow = stepping.load(std::memory_order_acquire) && !paused.load(std::memory_order_acquire);
  if (stepNow) {
    // This picture is drawn at once; the player pauses after it.
    paused.store(true, std::memory_order_release);
    stepping.store(false, std::memory_order_release);
  } else if (consumedBytes.load(std::memory_order_relaxed) != 0) {
    Pace(e);
  }
  // The callback is left to Step, after queueLock.
  if (m_pDecode != nullptr && DecodeForDisplay(e.data, length, false) > 0 && PrepareRender() > 0 && window != 0) {
    uint32_t thinning = skip.load(std::memory_order_relaxed);
    // With skip 4, the counter goes 0..4 while five pictures are skipped, then reaches 5, resets
    // and one picture is drawn: one in six. Every frame is still decoded.
    if (thinning != 0 && skipCounter <= thinning) {
      ++skipCounter;
    } else {
      if (skipCounter > thinning) skipCounter = 0;
      lastRenderResult.store(Draw(), std::memory_order_relaxed);
    }
  }
  // The entry is released even when decoding or rendering failed, so a bad frame is not tried
  // again.
  ReleaseEntry(e);
}

void CVXAPlayerEx::ReleaseEntry(VideoEntry& e) {
  int length = e.length.load(std::memory_order_relaxed);
  if (length > kRegionBytes) delete[] e.data;
  e.data = nullptr;
  e.type = 1;
  e.timestamp32 = 0;
  // These two values become the reference for Pace on the next entry. Clearing length last, with
  // release, returns the entry to the producer only after its data is freed.
  lastTimestampUs = e.timestampUs;
  lastWallUs = clock->NowUs();
  consumedBytes.fetch_add(length, std::memory_order_relaxed);
  e.length.store(0, std::memory_order_release);
  ++readIndex;
}

}  // namespace VXA
