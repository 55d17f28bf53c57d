#include "player/VXAPlayer.h"

namespace VXA {

namespace {
// Player thread pauses (ms): longest sleep while sound is closed (OpenSound and Stop wake
// it at once), audio ring empty.
constexpr int kSoundClosedSleepMs = 5000;
constexpr int kRingEmptySleepMs = 5;
}  // namespace

CVXAPlayer::CVXAPlayer(int w, int h, WindowId win, int codec, int option, IClock* clk)
    : CVXADecoder(kKindPlayer, w, h, win, codec, option, clk), HBX2::CThread(true) {}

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
  if (setUpDeferred.load(std::memory_order_acquire)) {
    if (renderState.load(std::memory_order_acquire) != kRenderNotSetUp) {
      setUpDeferred.store(false, std::memory_order_release);
    } else if (!soundOpen.load(std::memory_order_acquire)) {
      setUpDeferred.store(false, std::memory_order_release);
      FinishDeferredSetUp();
      return;
    } else {
      // With sound open the thread does not wait for other windows' set-ups: the ring
      // is stepped in between, and the set-up tried again.
      const int tried = TrySetUpRender();
      if (tried != 0) setUpDeferred.store(false, std::memory_order_release);
      if (tried > 0) Redraw();
    }
  }
  if (soundOpen.load(std::memory_order_acquire)) {
    audioRing.Step([this](const uint8_t* frame, int length) { DecodeAudio(frame, length); }, clock, kRingEmptySleepMs);
    return;
  }
  std::unique_lock<std::mutex> g(wakeLock);
  soundChanged.wait_for(g, std::chrono::milliseconds(kSoundClosedSleepMs), [this] {
    return soundOpen.load(std::memory_order_acquire) || IsStopRequested() ||
           setUpDeferred.load(std::memory_order_acquire);
  });
}

bool CVXAPlayer::ClearBuffer() {
  HBX2::CAutoLock g(pictureLock);
  if (m_pDecode != nullptr) m_pDecode->DropHeldPictures();
  return true;
}

int CVXAPlayer::DrainBuffer() {
  if (m_pDecode == nullptr) return 0;
  int count = 0;
  for (int got = 1; got != 0;) {
    {
      HBX2::CAutoLock g(pictureLock);
      m_pDecode->PutOutHeldPicture(&got);
    }
    // The host's picture callback runs under no lock of ours.
    m_pDecode->RunPendingCallback();
    count += got;
  }
  // Only the last picture is drawn: the others would be replaced at once.
  if (count > 0 && PrepareRender(false) > 0 && window != 0) lastRenderResult.store(Draw(), std::memory_order_relaxed);
  return count;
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
  // The window's set-up is left to the player thread: decoding goes on meanwhile.
  int render = PrepareRender(false);
  if (render <= 0) return render;  // 0 or -11
  if (window != 0) lastRenderResult.store(Draw(), std::memory_order_relaxed);
  return 0;
}

}  // namespace VXA
