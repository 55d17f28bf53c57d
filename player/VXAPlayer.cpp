#include "player/VXAPlayer.h"

namespace VXA {

namespace {
// Player thread pauses (ms): longest sleep while sound is closed (OpenSound and Stop wake
// it at once), audio ring empty.
constexpr int kSoundClosedSleepMs = 5000;
constexpr int kRingEmptySleepMs = 5;
// A set-up left while other windows' set-ups ran is done by the player thread once no
// frame came for this long (while frames come, each picture tries again).
constexpr uint32_t kQuietSetUpMs = 200;
}  // namespace

CVXAPlayer::CVXAPlayer(int w, int h, WindowId win, int codec, int option, IClock* clk)
    : CVXADecoder(w, h, win, codec, option, clk), HBX2::CThread(true) {
  kind = kKindPlayer;
}

CVXAPlayer::~CVXAPlayer() {
  // The list stops players before deleting them; this covers players used on their own.
  if (!IsSuspended()) Stop();
}

void CVXAPlayer::Start() {
  if (IsSuspended()) Resume();
}

void CVXAPlayer::Stop() {
  {
    std::lock_guard<std::mutex> g(wakeLock);
    RequestStop();
  }
  soundChanged.notify_all();
  HBX2::CThread::Stop();
}

void CVXAPlayer::WakeStep() {
  { std::lock_guard<std::mutex> g(wakeLock); }
  soundChanged.notify_all();
}

bool CVXAPlayer::OpenSound(int audioType, int sampleRate) {
  bool result = CVXADecoder::OpenSound(audioType, sampleRate);
  WakeStep();
  return result;
}

void CVXAPlayer::SetUpDeferred() {
  if (!setUpDeferred.exchange(true, std::memory_order_acq_rel)) WakeStep();
}

void CVXAPlayer::Step() {
  bool deferred = setUpDeferred.load(std::memory_order_acquire);
  if (deferred) {
    if (renderState.load(std::memory_order_acquire) != kRenderNotSetUp) {
      setUpDeferred.store(false, std::memory_order_release);
      deferred = false;
    } else if (clock->TickCount() - lastReceiveTick.load(std::memory_order_relaxed) >= kQuietSetUpMs) {
      setUpDeferred.store(false, std::memory_order_release);
      FinishDeferredSetUp();
      return;
    }
  }
  if (soundOpen.load(std::memory_order_acquire)) {
    audioRing.Step(this, clock, kRingEmptySleepMs);
    return;
  }
  std::unique_lock<std::mutex> g(wakeLock);
  soundChanged.wait_for(g, std::chrono::milliseconds(deferred ? kQuietSetUpMs : kSoundClosedSleepMs), [this, deferred] {
    return soundOpen.load(std::memory_order_acquire) || IsStopRequested() ||
           (!deferred && setUpDeferred.load(std::memory_order_acquire));
  });
}

bool CVXAPlayer::ClearBuffer() {
  HBX2::CAutoLock g(pictureLock);
  if (m_pDecode != nullptr) m_pDecode->DropHeldPictures();
  return true;
}

int CVXAPlayer::Input(const uint8_t* data, int length, int type, uint32_t, uint32_t) {
  lastReceiveTick.store(clock->TickCount(), std::memory_order_relaxed);
  if (data == nullptr || length <= 0) return -9;
  if (type == kFrameAudio || type == kFrameAmr) {
    if (!soundOpen.load(std::memory_order_acquire)) return 0;
    return audioRing.Push(data, length, type);
  }
  if (m_pDecode == nullptr) return 0;
  int decoded = DecodeForDisplay(data, length);
  if (decoded <= 0) return decoded;  // 0, -1 or -11
  // Not waiting for other windows' set-ups: decoding goes on meanwhile.
  int render = PrepareRender(false);
  if (render <= 0) return render;  // 0 or -11
  if (window != 0) lastRenderResult.store(Draw(), std::memory_order_relaxed);
  return 0;
}

}  // namespace VXA
