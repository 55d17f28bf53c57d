/*
 * Ties CFFPipeline to this player's codec, renderer, audio decoder and pull sound output. Init
 * builds the pipeline with this object as its host and starts its threads. Input and Control
 * forward the host's frames and play commands to it. The pipeline's display thread calls back into
 * DrawPicture and RedrawPicture, and the sound output's thread pulls PCM through PullSound into
 * PullAudio, which uses DecodeAudio. Uninit detaches and stops the sound output before stopping
 * the pipeline, so no pull can run into a pipeline that is being freed.
 */
#include "player/pipeline/FFPlayer.h"

#include <new>

#include "player/VXAContext.h"
#include "player/audio/AudioBase.h"
#include "player/audio/DirectSound.h"

namespace VXA {

namespace {
// A renderer that lost its device is rebuilt at most this often (ms): each attempt opens
// a display connection.
constexpr uint32_t kRecoveryIntervalMs = 1000;
}  // namespace

CFFPlayer::CFFPlayer(int width_, int height_, WindowId window_, int codecSelector_, int drawOption_, IClock* clock_)
    : CVXADecoder(kKindFFPlayer, width_, height_, window_, codecSelector_, drawOption_, clock_) {}

CFFPlayer::~CFFPlayer() {
  // After a given-up Uninit the pointer was released to null, so the destructor does not stop or
  // touch that pipeline again.
  if (pipeline) Uninit();
}

bool CFFPlayer::Init() {
  if (m_pDecode == nullptr) return false;
  // The nothrow new gives null without memory, and Init then fails before any thread starts.
  pipeline.reset(new (std::nothrow) CFFPipeline(this, m_pDecode));
  if (!pipeline) return false;
  return pipeline->Start();
}

bool CFFPlayer::Uninit() {
  // No pull may run into the pipeline or the audio decoder once they go: the output's
  // thread is ended first.
  CDirectSoundEx* pull;
  {
    HBX2::CAutoLock g(soundLock);
    pull = PullOutputLocked();
  }
  if (pull != nullptr) pull->SetPullCallback(nullptr, nullptr);
  CDirectSound* output = soundOutput.load(std::memory_order_acquire);
  if (output != nullptr) output->Stop();
  soundOpen.store(false, std::memory_order_release);
  if (pipeline) {
    if (!pipeline->Stop()) {
      // A given-up thread uses the pipeline, the codec, the renderer and this player
      // until it returns: all of it stays, for good.
      (void)pipeline.release();
      // givenUp stays set, so every later Uninit returns false through the last line even though
      // the pipeline pointer is now null.
      givenUp = true;
      return false;
    }
    pipeline.reset();
  }
  return !givenUp;
}

void CFFPlayer::Start() { OpenSound(0, 8000); }

void CFFPlayer::Stop() { CloseSound(); }

void CFFPlayer::BeginStop() {
  if (pipeline) pipeline->RequestStop();
}

bool CFFPlayer::OpenSound(int audioType_, int sampleRate) {
  if (!CVXADecoder::OpenSound(audioType_, sampleRate)) return false;
  HBX2::CAutoLock g(soundLock);
  CDirectSoundEx* pull = PullOutputLocked();
  // The callback is installed only while a pipeline exists; the output is opened and started only
  // when it has no buffer yet and Open returns 1.
  if (pull != nullptr && pipeline) {
    pull->SetPullCallback(&CFFPlayer::PullSound, this);
    if (!pull->HasBuffer() && pull->Open(CurrentWaveFormat()) == 1) pull->Start(0);
  }
  return true;
}

CDirectSoundEx* CFFPlayer::PullOutputLocked() {
  // The output NewSoundOutput made is soundOutput until a release takes it out (and
  // deletes it).
  return soundOutput.load(std::memory_order_acquire) != nullptr ? pullOutput : nullptr;
}

CDirectSound* CFFPlayer::NewSoundOutput() {
  pullOutput = NewPullOutput();
  return pullOutput;
}

CDirectSoundEx* CFFPlayer::NewPullOutput() {
  const CVXAContext* library = CurrentContext();
  return new (std::nothrow) CDirectSoundEx(library != nullptr ? library->SoundDevice() : std::string());
}

void CFFPlayer::PullSound(void* user, uint8_t* destination, int bytes) {
  auto* self = static_cast<CFFPlayer*>(user);
  // Null after Uninit reset the pipeline or before Init built one, so the pull then leaves the
  // destination untouched.
  if (self->pipeline) self->pipeline->PullAudio(destination, bytes);
}

bool CFFPlayer::Control(int command) {
  // skip is cleared for every command, so the thinning stays non-zero only after commands 5 and 8
  // reach the stores below.
  skip.store(0, std::memory_order_relaxed);
  if (!pipeline) return true;
  float speed = 0;
  int thinning = 0;
  switch (command) {
    case 0:
    case 1:
      OpenSound(-1, 8000);
      pipeline->Resume();
      speed = 1.0f;
      break;
    case 2:
      CloseSound();
      // Pause and step return before the stores, so SpeedFactor keeps the speed of the last speed
      // command.
      pipeline->Pause();
      return true;
    case 3:
      CloseSound();
      pipeline->StepOne();
      return true;
    case 4: speed = 0.5f; break;
    case 5: speed = 0.25f; thinning = 4; break;
    case 6: speed = 2.0f; break;
    case 7: speed = 4.0f; break;
    case 8: speed = 0.125f; thinning = 8; break;
    case 10: speed = 8.0f; break;
    case 11: speed = 16.0f; break;
    default:
      return true;
  }
  // Commands 4 to 10 close sound; 0 and 1 opened it above.
  if (command >= 4 && command <= 10) CloseSound();
  speedFactor.store(speed, std::memory_order_relaxed);
  skip.store(thinning, std::memory_order_relaxed);
  pipeline->SetSpeed(speed);
  return true;
}

int CFFPlayer::Input(const uint8_t* data, int length, int type, uint32_t timestampLow, uint32_t timestampHigh) {
  HBX2::CAutoLock g(decoderLock);
  lastReceiveTick.store(clock->TickCount(), std::memory_order_relaxed);
  // -3 also covers the time before Init and after Uninit, when there is no pipeline.
  if (m_pDecode == nullptr || data == nullptr || !pipeline) return -3;
  if (length <= 0) return -9;
  // The two halves form one 64-bit value: high 1 and low 5 give 4294967301.
  const int64_t timestamp = static_cast<int64_t>((static_cast<uint64_t>(timestampHigh) << 32) | timestampLow);
  return pipeline->Input(data, length, type, timestamp, soundWanted.load(std::memory_order_acquire));
}

int CFFPlayer::GetCacheCount() { return pipeline ? pipeline->GetCacheCount() : 0; }

bool CFFPlayer::ClearBuffer() {
  if (pipeline) pipeline->ClearBuffer();
  return true;
}

void CFFPlayer::RecoverDevice() {
  // Acts only after a draw stored kDeviceNotReset.
  if (lastRenderResult.load(std::memory_order_acquire) != kDeviceNotReset || renderer == nullptr) return;
  const uint32_t now = clock->TickCount();
  // Unsigned subtraction stays correct across tick wraparound: last 4294967000 and now 100 give
  // 396, under 1000, so no attempt; 0 means no attempt yet.
  if (lastRecoveryTick != 0 && now - lastRecoveryTick < kRecoveryIntervalMs) return;
  lastRecoveryTick = now;
  // pictureLock keeps Draw and DrawHw off the renderer while its device is released and rebuilt.
  HBX2::CAutoLock g(pictureLock);
  renderer->ReleaseDevice();
  const bool rebuilt = renderer->CreateOffScreen(m_pDecode->width, m_pDecode->height) == 0;
  // A failed rebuild keeps kDeviceNotReset, so the next attempt comes after another
  // kRecoveryIntervalMs.
  lastRenderResult.store(rebuilt ? kRenderOk : kDeviceNotReset, std::memory_order_release);
}

long CFFPlayer::DrawPicture(const VXAPicture& entry) {
  RecoverDevice();
  // The renderer is set up lazily with the size of the first picture shown.
  if (renderState.load(std::memory_order_acquire) == kRenderNotSetUp) InitRender(entry.width, entry.height);
  if (renderer == nullptr || window == 0 || renderState.load(std::memory_order_acquire) != kRenderReady)
    return kRenderOk;
  // While the device is lost no Draw is tried; RecoverDevice above retries at its interval.
  if (lastRenderResult.load(std::memory_order_acquire) == kDeviceNotReset) return kDeviceNotReset;
  HRESULT_T result;
  {
    HBX2::CAutoLock g(pictureLock);
    result = renderer->Draw(entry.data);
    lastRenderTick.store(renderer->GetLastPresentTick(), std::memory_order_relaxed);
  }
  lastRenderResult.store(result, std::memory_order_release);
  // Lets RedrawPicture repeat a picture only once one was really uploaded.
  lastDrawnValid = true;
  return result;
}

void CFFPlayer::RedrawPicture() {
  if (renderer == nullptr || window == 0 || !lastDrawnValid) return;
  if (renderState.load(std::memory_order_acquire) != kRenderReady) return;
  HBX2::CAutoLock g(pictureLock);
  renderer->DrawHw();
}

int CFFPlayer::DecodeAudio(const uint8_t* data, int size, uint8_t* pcm, int capacity) {
  CAudioBase* decoder = audioDecoder.load(std::memory_order_acquire);
  if (decoder == nullptr || !soundOpen.load(std::memory_order_acquire)) return -1;
  int total = 0;
  // A decoder writes up to kPcmBufferBytes per call without being told the room.
  while (size > 0 && capacity - total >= kPcmBufferBytes) {
    int pcmBytes = 0;
    int gotSamples = 0;
    const int used = decoder->DecodeTo(data, size, reinterpret_cast<int16_t*>(pcm + total), &pcmBytes, &gotSamples);
    // A decode error keeps the PCM already produced; -1 only when there is none.
    if (used < 0) return total > 0 ? total : -1;
    if (gotSamples && pcmBytes > 0) total += pcmBytes;
    // A call that consumed nothing would otherwise loop forever on the same bytes.
    if (used == 0) break;
    data += used;
    size -= used;
  }
  return total > 0 ? total : -1;
}

}  // namespace VXA
