/*
 * Runs a player pipeline on three threads sharing two packet queues and a two-entry picture ring.
 * The decode thread decodes video packets through the codec and converts each picture into the
 * next free entry; the display thread times entries against a frame timer corrected by the
 * audio-video clock difference, drops late ones and draws the rest through the host. The sound
 * thread's PullAudio decodes audio into PCM and sets the audio clock. entries, readIndex,
 * writeIndex and size are guarded by pictureLock, the timing fields by timingLock, and pictureWake
 * signals every change of size.
 */
#include "player/pipeline/FFPipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/platform/Platform.h"
#include "player/audio/AudioBase.h"
#include "player/decode/DecodeLog.h"

namespace VXA {

namespace {
// Longest sleep of the display thread between two looks at the picture queue (s).
constexpr double kRefreshRate = 0.01;
// The synchronisation threshold stays within these bounds (s).
constexpr double kSyncThresholdMin = 0.01;
// Also the lag beyond which Refresh resets frameTimer to now.
constexpr double kSyncThresholdMax = 0.1;
// Above this a late picture is not shown faster but its duration doubled (s).
constexpr double kSyncFrameDupThreshold = 0.1;
// A paused pipeline redraws its last picture this often (s).
constexpr double kPausedRedraw = 0.1;
// The decode thread looks at the pause and abort flags this often while idle (ms).
constexpr int kIdleMs = 10;
// Room for the PCM of one audio packet (bytes): two audio decoder calls.
constexpr int kAudioBufferBytes = 2 * kPcmBufferBytes;
}  // namespace

// Each clock follows its queue's serial, so a flush makes its reading NaN until it is set again.
CFFPipeline::CFFPipeline(IFFPipelineHost* host_, CBaseDecode* codec_)
    : host(host_), codec(codec_), audioClock(audioQueue.SerialRef()), videoClock(videoQueue.SerialRef()) {}

CFFPipeline::~CFFPipeline() { Stop(); }

bool CFFPipeline::Start() {
  if (started) return true;
  if (!videoQueue.Init() || !audioQueue.Init()) return false;
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  if (!frame || !packet) return false;
  audioBuffer.assign(kAudioBufferBytes, 0);
  // Serial -1 with NaN times: no clock reading until the first picture or audio is played.
  audioClock.Reset(-1);
  videoClock.Reset(-1);
  videoQueue.Start();
  audioQueue.Start();
  quit.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> guard(exitLock);
    stopRequested = false;
  }
  {
    std::lock_guard<std::mutex> guard(timingLock);
    frameTimer = CAVClock::Now();
  }
  // A thread-creation failure is undone by Stop, which waits only for threads already counted in
  // running.
  try {
    StartThread(&decodeThread, &CFFPipeline::DecodeThread);
    StartThread(&displayThread, &CFFPipeline::DisplayThread);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  started = true;
  return true;
}

// running is raised before the thread exists so Stop's wait counts it even if it ends at once; the
// thread lowers it after its body returns and wakes Stop. If creation throws, the count is taken
// back and the error passed on.
void CFFPipeline::StartThread(std::thread* thread, void (CFFPipeline::*body)()) {
  {
    std::lock_guard<std::mutex> guard(exitLock);
    ++running;
  }
  try {
    *thread = std::thread([this, body] {
      (this->*body)();
      std::lock_guard<std::mutex> guard(exitLock);
      --running;
      exitWake.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(exitLock);
    --running;
    throw;
  }
}

// Only the first request sets the deadline. Notifying under pictureLock wakes QueuePicture and the
// flush wait, whose predicates check videoQueue.Aborted().
void CFFPipeline::RequestStop() {
  {
    std::lock_guard<std::mutex> guard(exitLock);
    if (!stopRequested) {
      stopRequested = true;
      stopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    }
  }
  quit.store(true, std::memory_order_release);
  audioQueue.Abort();
  audioQueue.Flush();
  videoQueue.Abort();
  std::lock_guard<std::mutex> guard(pictureLock);
  pictureWake.notify_all();
}

// Waits until the later of the first request's deadline and a grace period from now. Threads still
// running then are detached and the pipeline marked given up, after which every Stop, the
// destructor's included, returns false at once and frees nothing.
bool CFFPipeline::Stop() {
  if (givenUp) return false;
  RequestStop();
  bool ended;
  {
    std::unique_lock<std::mutex> guard(exitLock);
    const auto until =
        std::max(stopDeadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs));
    ended = exitWake.wait_until(guard, until, [this] { return running == 0; });
  }
  if (!ended) {
    // Its teardown would run beside it: the thread keeps the pipeline, and the pipeline
    // everything it uses, until it returns.
    givenUp = true;
    if (decodeThread.joinable()) decodeThread.detach();
    if (displayThread.joinable()) displayThread.detach();
    DecodeLog("CFFPipeline: a thread did not stop within %d ms: given up", kStopWaitMs);
    // It runs this library's code until it returns: an unload must not unmap it.
    HBX2::Platform::KeepMapped(reinterpret_cast<const void*>(&DecodeLog));
    return false;
  }
  // Pictures, frame and packet are freed only after both threads ended, since the threads use
  // them.
  if (decodeThread.joinable()) decodeThread.join();
  if (displayThread.joinable()) displayThread.join();
  videoQueue.Flush();
  if (picturesAllocated && codec) {
    VXAPicture pictures[2] = {entries[0].picture, entries[1].picture};
    codec->FreePictures(pictures);
    entries[0].picture = pictures[0];
    entries[1].picture = pictures[1];
    picturesAllocated = false;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  started = false;
  return true;
}

// Type 2 is audio, dropped with 0 when not accepted; any other type is video. Only accepted video
// bytes count toward the cache.
int CFFPipeline::Input(const uint8_t* data, int length, int type, int64_t pts, bool acceptAudio) {
  if (!data || length <= 0) return -1;
  if (type == 2) {
    if (!acceptAudio) return 0;
    return audioQueue.Put(data, length, pts, pts);
  }
  const int r = videoQueue.Put(data, length, pts, pts);
  if (r == 0) queuedBytes.fetch_add(length, std::memory_order_relaxed);
  return r;
}

// Video bytes queued minus bytes taken by the decode thread; ClearBuffer zeroes the first and the
// decode thread's flush handling the second.
int CFFPipeline::GetCacheCount() const {
  return queuedBytes.load(std::memory_order_relaxed) - consumedBytes.load(std::memory_order_relaxed);
}

// Both clocks pause at the same instant; pausedSince lets Resume push frameTimer on by the pause
// length. A second Pause does nothing.
void CFFPipeline::Pause() {
  std::lock_guard<std::mutex> guard(timingLock);
  if (paused.load(std::memory_order_relaxed)) return;
  const double now = CAVClock::Now();
  videoClock.SetPaused(true, now);
  audioClock.SetPaused(true, now);
  pausedSince = now;
  paused.store(true, std::memory_order_release);
  videoQueue.Wake();
}

void CFFPipeline::Resume() {
  {
    std::lock_guard<std::mutex> guard(timingLock);
    if (paused.load(std::memory_order_relaxed)) {
      const double now = CAVClock::Now();
      // The time spent paused is not stream time: the frame timer moves on by it.
      frameTimer += now - pausedSince;
      videoClock.SetPaused(false, now);
      audioClock.SetPaused(false, now);
      paused.store(false, std::memory_order_release);
    }
  }
  // Cleared even when not paused, so Resume also ends a pending single step.
  step.store(false, std::memory_order_release);
}

// Refresh draws one picture, then pauses again and clears step.
void CFFPipeline::StepOne() {
  if (paused.load(std::memory_order_acquire)) {
    Resume();
  }
  step.store(true, std::memory_order_release);
}

void CFFPipeline::SetSpeed(float factor) { speedFactor.store(factor, std::memory_order_relaxed); }

// Flush markers follow in both queues so each consumer resets at the new serial; a paused pipeline
// steps once so the first picture after the clear is shown.
void CFFPipeline::ClearBuffer() {
  videoQueue.Flush();
  videoQueue.PutFlush();
  audioQueue.Flush();
  audioQueue.PutFlush();
  if (paused.load(std::memory_order_acquire)) StepOne();
  queuedBytes.store(0, std::memory_order_relaxed);
}

// ---- decode thread

bool CFFPipeline::QueuePicture(AVFrame* decoded, double pts, int serial) {
  std::unique_lock<std::mutex> guard(pictureLock);
  // Waits for one of the two entries to be free; an abort ends the wait and the false return ends
  // the decode thread.
  pictureWake.wait(guard, [&] { return size < 2 || videoQueue.Aborted(); });
  if (videoQueue.Aborted()) return false;
  PictureEntry& entry = entries[writeIndex];
  guard.unlock();
  // The display thread reads only entries that are counted in `size`; this one is not.
  {
    CCodecTurn turn(host);
    codec->ConvertPicture(&entry.picture, decoded);
  }
  entry.pts = pts;
  entry.serial = serial;
  guard.lock();
  // Counting the entry only after conversion is what publishes it to the display thread.
  writeIndex = (writeIndex + 1) % 2;
  ++size;
  pictureWake.notify_all();
  return true;
}

void CFFPipeline::DecodeThread() {
  for (;;) {
    // While paused the thread polls every kIdleMs instead of decoding ahead.
    while (paused.load(std::memory_order_acquire) && !videoQueue.Aborted())
      HBX2::Platform::Sleep(kIdleMs);
    FFPacket p;
    const int r = videoQueue.Get(&p, 100, &paused);
    if (r < 0) break;
    if (r == 0) continue;
    // After the codec flush, waits until the display thread has taken every queued picture (stale
    // ones go by serial), then restarts timing so the next picture starts a fresh timer.
    if (p.flush) {
      {
        CCodecTurn turn(host);
        codec->Flush();
      }
      {
        std::unique_lock<std::mutex> guard(pictureLock);
        pictureWake.wait(guard, [&] { return size == 0 || videoQueue.Aborted(); });
      }
      {
        std::lock_guard<std::mutex> guard(timingLock);
        frameLastValid = false;
        frameLastDelay = 0;
        frameTimer = CAVClock::Now();
      }
      consumedBytes.store(0, std::memory_order_relaxed);
      continue;
    }
    consumedBytes.fetch_add(p.size, std::memory_order_relaxed);
    packet->data = const_cast<uint8_t*>(p.data);
    packet->size = p.size;
    packet->pts = p.pts;
    packet->dts = p.dts;
    int got = 0;
    {
      CCodecTurn turn(host);
      codec->DecodePacket(frame, &got, packet);
    }
    // The packet data belongs to the queue entry, so packet's pointers are cleared after its
    // release.
    videoQueue.Release(&p);
    packet->data = nullptr;
    packet->size = 0;
    if (!got) continue;
    // Pictures are allocated at the first decoded frame; a failure drops that frame and tries
    // again on the next.
    if (!picturesAllocated) {
      VXAPicture pictures[2] = {entries[0].picture, entries[1].picture};
      CCodecTurn turn(host);
      if (codec->AllocPictures(pictures) < 0) {
        av_frame_unref(frame);
        continue;
      }
      entries[0].picture = pictures[0];
      entries[1].picture = pictures[1];
      picturesAllocated = true;
    }
    // Falls back from best effort to frame pts to the packet's pts; the division turns e.g. 40000
    // into 40.0 s.
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) ts = p.pts;
    const double pts = static_cast<double>(ts) / 1000.0;
    const bool queued = QueuePicture(frame, pts, p.serial);
    av_frame_unref(frame);
    if (!queued) break;
  }
}

// ---- display thread

void CFFPipeline::DropStalePictures() {
  std::lock_guard<std::mutex> guard(pictureLock);
  const int current = videoQueue.Serial();
  while (size > 0 && entries[readIndex].serial != current) {
    readIndex = (readIndex + 1) % 2;
    --size;
    pictureWake.notify_all();
  }
}

// The threshold is delay clamped to [0.01, 0.1]. With delay 0.04: diff -0.05 gives max(0, -0.01) =
// 0, diff +0.05 doubles to 0.08; delay 0.2 with diff 0.15 gives 0.35. A NaN clock or a diff beyond
// kMaxFrameDuration keeps delay.
double CFFPipeline::TargetDelay(double delay) const {
  const double now = CAVClock::Now();
  const double diff = videoClock.Get(now) - audioClock.Get(now);
  const double threshold = std::max(kSyncThresholdMin, std::min(kSyncThresholdMax, delay));
  if (!std::isnan(diff) && std::fabs(diff) < kMaxFrameDuration) {
    if (diff <= -threshold) {
      delay = std::max(0.0, delay + diff);
    } else if (diff >= threshold && delay > kSyncFrameDupThreshold) {
      delay = delay + diff;
    } else if (diff >= threshold) {
      delay = 2 * delay;
    }
  }
  return delay;
}

// Paused, it only redraws the last picture every kPausedRedraw. Otherwise the head entry's due
// time is frameTimer plus its synced, speed-scaled duration; before that it only shortens the next
// sleep.
void CFFPipeline::Refresh(double* remaining) {
  DropStalePictures();
  std::unique_lock<std::mutex> timing(timingLock);
  const double now = CAVClock::Now();
  if (paused.load(std::memory_order_acquire)) {
    if (now - lastRedraw >= kPausedRedraw) {
      lastRedraw = now;
      timing.unlock();
      host->RedrawPicture();
    }
    return;
  }
  PictureEntry* current;
  PictureEntry* next = nullptr;
  {
    std::lock_guard<std::mutex> guard(pictureLock);
    if (size == 0) return;
    current = &entries[readIndex];
    if (size > 1) next = &entries[(readIndex + 1) % 2];
  }
  const double speed = speedFactor.load(std::memory_order_relaxed);
  // No previous picture or a new serial restarts the timer at now.
  if (!frameLastValid || current->serial != frameLastSerial) frameTimer = now;
  double duration = frameLastValid && current->serial == frameLastSerial ? current->pts - frameLastPts : 0;
  // E.g. pts 1.00 then 1.04 gives 0.04; a zero, negative, NaN or too large gap reuses
  // frameLastDelay.
  if (!(duration > 0 && duration < kMaxFrameDuration)) duration = frameLastDelay;
  const double delay = TargetDelay(speed * duration);
  if (now < frameTimer + delay) {
    *remaining = std::min(frameTimer + delay - now, *remaining);
    return;
  }
  frameTimer += delay;
  // More than 0.1 s behind, the timer jumps to now instead of catching up with a burst of
  // pictures.
  if (delay > 0 && now - frameTimer > kSyncThresholdMax) frameTimer = now;
  frameLastDelay = duration;
  frameLastPts = current->pts;
  frameLastSerial = current->serial;
  frameLastValid = true;
  videoClock.Set(current->pts, current->serial, now);

  // Not while stepping, which must show each picture, nor across serials.
  if (next && !step.load(std::memory_order_acquire) && next->serial == current->serial) {
    const double nextDuration = next->pts - current->pts;
    if (nextDuration > 0 && nextDuration < kMaxFrameDuration && now > frameTimer + speed * nextDuration) {
      std::lock_guard<std::mutex> guard(pictureLock);
      readIndex = (readIndex + 1) % 2;
      --size;
      pictureWake.notify_all();
      return;  // late: the next picture is due as well
    }
  }
  // The timing lock is released before drawing so Pause and Resume don't wait on the host.
  timing.unlock();
  host->DrawPicture(current->picture);
  drawn.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> guard(pictureLock);
    readIndex = (readIndex + 1) % 2;
    --size;
    pictureWake.notify_all();
  }
  // A step ends after exactly one drawn picture.
  if (step.load(std::memory_order_acquire) && !paused.load(std::memory_order_acquire)) {
    Pause();
    step.store(false, std::memory_order_release);
  }
}

void CFFPipeline::DisplayThread() {
  double remaining = 0;
  while (!quit.load(std::memory_order_acquire)) {
    // Sleeps at most kRefreshRate; Refresh shortens remaining when a picture is due sooner.
    if (remaining > 0) std::this_thread::sleep_for(std::chrono::duration<double>(remaining));
    remaining = kRefreshRate;
    Refresh(&remaining);
  }
}

// ---- sound thread

void CFFPipeline::PullAudio(uint8_t* dst, int bytes) {
  // Fills exactly `bytes` bytes of dst, decoding one packet at a time into audioBuffer and using
  // kSilenceBytes of zeros whenever the queue is empty, a flush marker arrives or decoding gives
  // nothing.
  const double now = CAVClock::Now();
  while (bytes > 0) {
    if (audioIndex >= audioSize) {
      FFPacket p;
      int decoded = -1;
      if (audioQueue.Get(&p, 0) > 0) {
        if (p.flush) {
          audioPtsValid = false;
          audioSerial = p.serial;
        } else {
          decoded = host->DecodeAudio(p.data, p.size, audioBuffer.data(), static_cast<int>(audioBuffer.size()));
          if (decoded > 0) {
            // The end time of the decoded PCM: pts 2000 plus PCM worth 0.02 s gives 2.02.
            audioPts = static_cast<double>(p.pts) / 1000.0 + static_cast<double>(decoded) / kPcmBytesPerSecond;
            audioSerial = p.serial;
            audioPtsValid = true;
          }
        }
        audioQueue.Release(&p);
      }
      if (decoded <= 0) {
        // Nothing to play (or undecodable): silence, never a gap.
        decoded = kSilenceBytes;
        std::memset(audioBuffer.data(), 0, kSilenceBytes);
      }
      // Clamped to the buffer so a larger decoder return cannot read past it.
      audioSize = std::min(decoded, static_cast<int>(audioBuffer.size()));
      audioIndex = 0;
    }
    const int n = std::min(bytes, audioSize - audioIndex);
    std::memcpy(dst, audioBuffer.data() + audioIndex, static_cast<size_t>(n));
    dst += n;
    bytes -= n;
    audioIndex += n;
  }
  // The clock is set to the time of the next byte to play: with 0.01 s still buffered, 2.02
  // becomes 2.01. After a flush marker it stays unset until audio is decoded again.
  if (audioPtsValid) {
    const double buffered = static_cast<double>(audioSize - audioIndex) / kPcmBytesPerSecond;
    audioClock.Set(audioPts - buffered, audioSerial, now);
  }
}

}  // namespace VXA
