#include "player/VXAPlayer.h"

namespace VXA {

namespace {
// Player thread pauses (ms): sound closed, audio ring empty.
constexpr int kSoundClosedSleepMs = 100;
constexpr int kRingEmptySleepMs = 5;
}  // namespace

CVXAPlayer::CVXAPlayer(int w, int h, WindowId win, int codec, int option, IClock* clk)
    : CVXADecoder(w, h, win, codec, option, clk), HBX2::CThread(true) {
  kind = kKindPlayer;
}

CVXAPlayer::~CVXAPlayer() {
  // The list stops players before deleting them; this covers players used on their own.
  if (!IsSuspended()) HBX2::CThread::Stop();
}

void CVXAPlayer::Start() {
  if (IsSuspended()) Resume();
}

void CVXAPlayer::Stop() { HBX2::CThread::Stop(); }

void CVXAPlayer::Step() {
  if (soundOpen.load(std::memory_order_acquire)) {
    audioRing.Step(this, clock, kRingEmptySleepMs);
  } else {
    clock->SleepMs(kSoundClosedSleepMs);
  }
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
  int render = PrepareRender();
  if (render <= 0) return render;  // 0 or -11
  if (window != 0) lastRenderResult.store(Draw(), std::memory_order_relaxed);
  return 0;
}

}  // namespace VXA
