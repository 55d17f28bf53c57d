// CFFPipeline: the machinery of the pipeline player (kind 2): a video and an audio packet
// queue, a decode thread that turns video packets into YUY2 pictures, a two-entry
// picture queue, a display thread that shows each picture at its time (paced by the
// timestamps, synchronised to the audio clock when sound plays), and the sound pull that
// feeds decoded audio (or silence) to the sound output.
//
// Threads and what they touch:
//   input caller    Input, Control, ClearBuffer (the owner serialises these)
//   decode thread   video queue (consumer), codec, picture queue (producer)
//   display thread  picture queue (consumer), video clock, frame timing, host Draw
//   sound thread    PullAudio: audio queue (consumer), audio buffer, audio clock
// Locks: each packet queue has its own; pictureLock guards the picture queue; timingLock
// guards the frame timing; exitLock (a leaf) counts the running threads. Order when two
// are held: timingLock before pictureLock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "player/pipeline/AVClock.h"
#include "player/decode/BaseDecode.h"
#include "player/pipeline/PacketQueue.h"

struct AVFrame;
struct AVPacket;

namespace VXA {

// What the pipeline needs from its player.
class IFFPipelineHost {
 public:
  virtual ~IFFPipelineHost() = default;
  // Display thread: show a YUY2 picture of picture.width x picture.height. Returns the
  // render result (0 drawn; the device codes of the renderer otherwise).
  virtual long DrawPicture(const VXAPicture& picture) = 0;
  // Display thread, while paused: show the last picture again.
  virtual void RedrawPicture() = 0;
  // Sound thread: decode one audio packet into at most `capacity` bytes of 16-bit PCM
  // (8000 Hz mono) at pcm. Bytes written, or < 0 when it could not be decoded.
  virtual int DecodeAudio(const uint8_t* data, int size, uint8_t* pcm, int capacity) = 0;
  // Decode thread: held around each use of the codec, so that other users of the same
  // codec (a synchronous decode on a host thread) take turns with it. Never held while
  // the decode thread waits.
  virtual void LockCodec() {}
  virtual void UnlockCodec() {}
};

class CFFPipeline {
 public:
  // PCM of the sound pull: 8000 samples/s, 16 bits, one channel.
  static constexpr int kPcmBytesPerSecond = 16000;
  static constexpr int kSilenceBytes = 1024;

  CFFPipeline(IFFPipelineHost* host, CBaseDecode* codec);
  ~CFFPipeline();
  CFFPipeline(const CFFPipeline&) = delete;
  CFFPipeline& operator=(const CFFPipeline&) = delete;

  // Opens the queues and starts both threads. false when memory or a thread is missing.
  bool Start();
  // A thread still running this long after it was asked to end is given up (ms); Stop()
  // grants at least kStopGraceMs.
  static constexpr int kStopWaitMs = 5000;
  static constexpr int kStopGraceMs = 200;

  // Asks both threads to end without waiting for them. The owner's thread; idempotent.
  void RequestStop();
  // Stops both threads and frees the pictures; true: the pipeline can be deleted
  // afterwards. False when a thread (stuck in a host call) did not end within
  // kStopWaitMs of the first request: it is given up and may still run, so nothing was
  // freed and the pipeline, its host and its codec must stay alive for good.
  bool Stop();

  // One frame from the host: type 2 audio (kept only when acceptAudio), anything else
  // video. pts in ms. 0 queued or dropped audio, -10 queue full, -1 refused.
  int Input(const uint8_t* data, int length, int type, int64_t pts, bool acceptAudio);

  // Play states (Control): resume cancels pause and step.
  void Pause();
  void Resume();
  // One more picture, then paused.
  void StepOne();
  void SetSpeed(float factor);
  // Drops everything queued; a paused pipeline shows one more picture and pauses again.
  void ClearBuffer();

  // Sound thread: fills `bytes` bytes of PCM at dst; silence where there is nothing.
  void PullAudio(uint8_t* dst, int bytes);

  int GetCacheCount() const;
  bool Paused() const { return paused.load(std::memory_order_acquire); }
  // Seconds of stream time shown now (NaN before the first picture).
  double VideoClock() const { return videoClock.Get(CAVClock::Now()); }
  uint64_t DrawnPictures() const { return drawn.load(std::memory_order_relaxed); }
  CPacketQueue& VideoQueue() { return videoQueue; }
  CPacketQueue& AudioQueue() { return audioQueue; }

 private:
  struct PictureEntry {
    VXAPicture picture;
    double pts = 0;  // seconds from the first timestamp
    int serial = 0;
  };

  void DecodeThread();
  void DisplayThread();
  // Display thread: shows or drops the due picture; *remaining: seconds to wait.
  void Refresh(double* remaining);
  double TargetDelay(double delay) const;
  void DropStalePictures();
  bool QueuePicture(AVFrame* frame, double pts, int serial);
  // Starts one thread that runs `body` and counts itself out when body returns.
  void StartThread(std::thread* thread, void (CFFPipeline::*body)());

  class CCodecTurn {
   public:
    explicit CCodecTurn(IFFPipelineHost* host_) : host(host_) { host->LockCodec(); }
    ~CCodecTurn() { host->UnlockCodec(); }

   private:
    IFFPipelineHost* host;
  };

  IFFPipelineHost* host;
  CBaseDecode* codec;
  CPacketQueue videoQueue;
  CPacketQueue audioQueue;
  CAVClock audioClock;
  CAVClock videoClock;

  // -- picture queue, guarded by pictureLock
  std::mutex pictureLock;
  std::condition_variable pictureWake;
  PictureEntry entries[2];
  int readIndex = 0;
  int writeIndex = 0;
  int size = 0;
  bool picturesAllocated = false;  // decode thread only

  // -- frame timing, guarded by timingLock (display thread, flush, pause)
  std::mutex timingLock;
  double frameTimer = 0;
  double frameLastPts = 0;
  double frameLastDelay = 0;
  int frameLastSerial = -1;
  bool frameLastValid = false;
  double pausedSince = 0;
  double lastRedraw = 0;
  static constexpr double kMaxFrameDuration = 10.0;

  // -- decode thread only
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  // -- sound thread only
  std::vector<uint8_t> audioBuffer;
  int audioSize = 0;
  int audioIndex = 0;
  double audioPts = 0;  // seconds, end of the buffered audio
  int audioSerial = -1;
  bool audioPtsValid = false;

  // Flags polled across threads; relaxed loads are enough where a late view only delays
  // the next step by one round, acquire/release where they publish other state.
  std::atomic<bool> paused{false};
  std::atomic<bool> step{false};
  std::atomic<bool> quit{false};
  std::atomic<float> speedFactor{1.0f};
  std::atomic<int> queuedBytes{0};
  std::atomic<int> consumedBytes{0};
  std::atomic<uint64_t> drawn{0};

  // -- threads still running, guarded by exitLock
  std::mutex exitLock;
  std::condition_variable exitWake;
  int running = 0;
  bool stopRequested = false;
  std::chrono::steady_clock::time_point stopDeadline;

  std::thread decodeThread;
  std::thread displayThread;
  bool started = false;
  bool givenUp = false;  // owner only
};

}  // namespace VXA
