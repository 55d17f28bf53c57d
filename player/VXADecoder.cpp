#include "player/VXADecoder.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "player/VXAContext.h"
#include "player/audio/AudioBase.h"
#include "player/decode/DecodeLog.h"
#include "player/decode/H264Decode.h"
#include "player/decode/MPEG4Decode.h"
#include "player/render/Capture.h"

namespace VXA {

namespace {
// PlayPcm: attempts to find room in the sound queue, and the pause between them (ms).
constexpr int kPcmAttempts = 3;
constexpr int kPcmRetryMs = 50;
// Wait for the sound queue's mutex (ms); the PCM is dropped after it.
constexpr int kPcmLockWaitMs = 2000;

// The codecs' own lines go to the same debug log as the set-up steps.
void WriteDecodeLine(const char* line) { DebugLog("%s", line); }
}  // namespace

CVXADecoder::CVXADecoder(int kind_, int w, int h, WindowId win, int codec, int option, IClock* clk)
    : kind(kind_), window(win), codecSelector(codec), drawOption(option), clock(clk ? clk : RealClock()) {
  width.store(w, std::memory_order_relaxed);
  height.store(h, std::memory_order_relaxed);
}

CVXADecoder::~CVXADecoder() {
  ReleaseResources();
  CH264Decode::FreeContext(&preparedContext);
}

bool CVXADecoder::SetUp() {
  SetDecodeLogWriterIfUnset(&WriteDecodeLine);
  const int w = width.load(std::memory_order_relaxed);
  const int h = height.load(std::memory_order_relaxed);
  DecodeLog("-------------------------------------------Decoder Init!");
  DecodeLog("1.Decoder Init in8: Step in 1!");
  DecodeLog("1.1 ---  Decoder Init width = %d, Height = %d", w, h);

  if (m_pDecode == nullptr) {
    CBaseDecode* codec;
    if (codecSelector == 0) {
      const CVXAContext* library = CurrentContext();
      auto* h264 = new (std::nothrow) CH264Decode(window, w, h, library != nullptr && library->HardwareWanted());
      if (h264 != nullptr) h264->AdoptContext(std::exchange(preparedContext, nullptr));
      codec = h264;
    } else {
      codec = new (std::nothrow) CMPEG4Decode(w, h);
    }
    if (codec == nullptr) return false;
    // Owned from here on: Release() closes and deletes it, also after a failed set-up.
    m_pDecode = codec;
    DecodeLog("2.Decoder Init in8: begin dec_init 2!");
    if (codec->dec_init() < 0) {
      DecodeLog("Decoder Init: m_pDecode->dec_init() failed!!!!!!!!!!!!!!!!!!");
      return false;
    }
  }
  const auto* h264 = dynamic_cast<const CH264Decode*>(m_pDecode);
  // The codec downloads hardware pictures to memory, so the player draws, captures and
  // hands out pictures on its memory path either way.
  DecodeLog(h264 != nullptr && h264->HardwareReady() ? "3.Decoder Init in8: use dxva 3!"
                                                     : "3.Decoder Init in8: use ffmpeg entirely 3!");
  DecodeLog("4.Decoder Init in8: begin Open AAC 4!");

  if (window == 0) {
    DecodeLog("Decoder Init in8: hWnd is NULL.jump!%lu",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_pDecode)));
    drawOption = 3;
  }
  if (renderer == nullptr) {
    DecodeLog(h264 != nullptr ? "5.Decoder Init in8: begin Creat D3DRenderVA 5!"
                              : "5.Decoder Init in8: begin Creat D3DRenderNULL 5!");
    renderer = new (std::nothrow) CD3DRender();
    if (renderer == nullptr) {
      DecodeLog("Decoder Init: Creat D3DRender failed!!!!!!!!!!!!!!!!!!!!!!!");
      return false;
    }
  }
  if (!Init()) return false;
  DecodeLog("6.Decoder Init in8: Init done 6!");
  return true;
}

void CVXADecoder::UseCodec(CBaseDecode* codec) {
  HBX2::CAutoLock g(pictureLock);
  if (m_pDecode != nullptr && m_pDecode != codec) {
    m_pDecode->Close();
    delete m_pDecode;
  }
  m_pDecode = codec;
}

void CVXADecoder::UseRenderer(CD3DRender* newRenderer) {
  HBX2::CAutoLock g(pictureLock);
  if (renderer != newRenderer) delete renderer;
  renderer = newRenderer;
}

bool CVXADecoder::RenewAudioDecoder() {
  int type;
  {
    HBX2::CAutoLock g(soundLock);
    type = audioType;
  }
  SetWaveFormat(WaveFormat());
  CAudioBase* fresh = NewAudioDecoder(type);
  if (fresh == nullptr || fresh->Init() == 0) {
    delete fresh;
    return false;
  }
  CAudioBase* old;
  {
    HBX2::CAutoLock g(soundLock);
    old = audioDecoder.exchange(fresh, std::memory_order_acq_rel);
  }
  if (old != nullptr) {
    old->Close();
    delete old;
  }
  return true;
}

void CVXADecoder::PrepareCodec() {
  if (codecSelector == 0 && m_pDecode == nullptr && preparedContext == nullptr)
    preparedContext = CH264Decode::PrepareContext();
}

bool CVXADecoder::OpenSound(int type, int sampleRate) {
  soundWanted.store(true, std::memory_order_release);
  return OpenSoundInternal(type);
}

void CVXADecoder::CloseSound() {
  soundWanted.store(false, std::memory_order_release);
  MuteSound();
}

bool CVXADecoder::OpenSoundInternal(int type) {
  HBX2::CAutoLock g(soundLock);
  if (soundReleased) return false;
  if (soundOpen.load(std::memory_order_acquire)) return true;
  CDirectSound* output = soundOutput.load(std::memory_order_acquire);
  if (output != nullptr) {
    // A stopped output reopens itself at the next PCM, so sound is on either way.
    output->Restart();
    soundOpen.store(true, std::memory_order_release);
    return true;
  }
  output = NewSoundOutput();
  if (output == nullptr) return false;
  if (type != -1) audioType = type;
  SetWaveFormat(WaveFormat());
  CAudioBase* decoder = NewAudioDecoder(audioType);
  if (decoder != nullptr && decoder->Init() == 0) {
    DebugLog("OpenSound: audio decoder of type %d did not initialise", audioType);
  }
  audioDecoder.store(decoder, std::memory_order_release);
  soundOutput.store(output, std::memory_order_release);
  soundOpen.store(true, std::memory_order_release);
  return true;
}

void CVXADecoder::MuteSound() {
  HBX2::CAutoLock g(soundLock);
  if (!soundOpen.exchange(false, std::memory_order_acq_rel)) return;
  CDirectSound* output = soundOutput.load(std::memory_order_acquire);
  if (output != nullptr && output->HasBuffer()) output->Stop();
}

void CVXADecoder::SetWaveFormat(const WaveFormat& format) {
  // Not soundLock: for kind 2 this runs on the sound output's thread, which MuteSound
  // joins with soundLock held.
  HBX2::CAutoLock g(formatLock);
  waveFormat = format;
}

WaveFormat CVXADecoder::CurrentWaveFormat() {
  HBX2::CAutoLock g(formatLock);
  return waveFormat;
}

CDirectSound* CVXADecoder::NewSoundOutput() {
  const CVXAContext* library = CurrentContext();
  return new (std::nothrow) CDirectSound(library != nullptr ? library->SoundDevice() : std::string());
}

CAudioBase* CVXADecoder::NewAudioDecoder(int type) {
  const CVXAContext* library = CurrentContext();
  return CreateAudioDecoder(type, this, library != nullptr ? &library->Amr() : nullptr);
}

void CVXADecoder::DecodeAudio(const uint8_t* data, int length) {
  if (!soundOpen.load(std::memory_order_acquire)) return;
  CAudioBase* decoder = audioDecoder.load(std::memory_order_acquire);
  if (decoder == nullptr || soundOutput.load(std::memory_order_acquire) == nullptr) return;
  decoder->Decode(data, length);
}

CDirectSound* CVXADecoder::OpenSoundOutput() {
  // Under soundLock, so that a mute either comes first (nothing is opened) or stops the
  // device opened here, and a release cannot delete the output meanwhile.
  HBX2::CAutoLock g(soundLock);
  CDirectSound* output = soundOutput.load(std::memory_order_acquire);
  if (output == nullptr || !soundOpen.load(std::memory_order_acquire)) return nullptr;
  if (!output->HasBuffer()) {
    if (output->Open(CurrentWaveFormat()) == 1 && output->HasBuffer()) output->Start(0);
  }
  // Without a device the PCM is dropped at once: the output retries later by itself.
  return output->HasBuffer() ? output : nullptr;
}

bool CVXADecoder::PlayPcm(const uint8_t* pcm, int length) {
  if (pcm == nullptr || length < 0) return false;
  CDirectSound* output = OpenSoundOutput();
  if (output == nullptr) return false;
  for (int attempt = 0; attempt < kPcmAttempts; ++attempt) {
    if (output->QueuedBytes() + length <= CDirectSound::kQueueBytes) {
      // A mutex that cannot be had in time drops this PCM; the caller goes on.
      output->Append(pcm, length, kPcmLockWaitMs);
      return true;
    }
    clock->SleepMs(kPcmRetryMs);
  }
  return false;
}

bool CVXADecoder::Release() {
  if (!Uninit()) return false;
  ReleaseResources();
  return true;
}

void CVXADecoder::ReleaseResources() {
  CAudioBase* decoder;
  CDirectSound* output;
  {
    // Taken out under soundLock, so that OpenSound and MuteSound on other threads either
    // finish with the output first or find none; none is created afterwards.
    HBX2::CAutoLock g(soundLock);
    soundReleased = true;
    soundOpen.store(false, std::memory_order_release);
    decoder = audioDecoder.exchange(nullptr, std::memory_order_acq_rel);
    output = soundOutput.exchange(nullptr, std::memory_order_acq_rel);
  }
  // The output's thread may pull through the decoder (kind 2): it ends first.
  if (output != nullptr) {
    output->Stop();
    delete output;
  }
  if (decoder != nullptr) {
    decoder->Close();
    delete decoder;
  }
  HBX2::CAutoLock g(pictureLock);
  if (renderer != nullptr) {
    // Clears the window, then gives the device back.
    delete renderer;
    renderer = nullptr;
  }
  if (m_pDecode != nullptr) {
    m_pDecode->Close();
    delete m_pDecode;
    m_pDecode = nullptr;
  }
  std::free(picture);
  picture = nullptr;
  pictureFormat = -1;
}

int CVXADecoder::InitRender(int w, int h) {
  HBX2::CAutoLock g(pictureLock);
  if (renderer == nullptr) return SetUpRenderer(w, h);
  // Under the set-up lock, as TrySetUpRender's, so that one set-up of this window runs.
  renderer->LockSetUp();
  const int state = SetUpRenderer(w, h);
  renderer->UnlockSetUp();
  return state;
}

int CVXADecoder::SetUpRenderer(int w, int h) {
  int state = renderState.load(std::memory_order_acquire);
  if (state != kRenderNotSetUp) return state;
  width.store(w, std::memory_order_relaxed);
  height.store(h, std::memory_order_relaxed);
  DebugLog("InitRender width = %d, height = %d", w, h);
  if (renderer == nullptr) {
    state = kRenderNone;
  } else {
    DebugLog("7.Decoder Init in8: Step in InitRender 7!");
    renderer->FindInfo(window);
    if (renderer->CreateOffScreen(w, h) == 0) {
      state = kRenderReady;
      DebugLog("8.Decoder Init in8: D3DRender Init done 8!");
    } else {
      state = kRenderFailed;
    }
  }
  renderState.store(state, std::memory_order_release);
  return state;
}

bool CVXADecoder::CurrentView(PictureView* view) {
  if (m_pDecode != nullptr && m_pDecode->CurrentPicture(view)) return true;
  if (picture == nullptr || pictureFormat < 0) return false;
  int w = width.load(std::memory_order_relaxed);
  int h = height.load(std::memory_order_relaxed);
  if (m_pDecode != nullptr && m_pDecode->width > 0 && m_pDecode->height > 0) {
    w = m_pDecode->width;
    h = m_pDecode->height;
  }
  if (w <= 0 || h <= 0) return false;
  if (pictureFormat == AV_PIX_FMT_YUYV422) {
    *view = PictureView::Yuy2(picture, w, h);
    return true;
  }
  // Planar 4:2:0, rows packed (VXAPlayer_DecodeFrame).
  uint8_t* planes[4];
  int strides[4];
  if (av_image_fill_arrays(planes, strides, picture, AV_PIX_FMT_YUV420P, w, h, 1) < 0) return false;
  for (int i = 0; i < 4; ++i) {
    view->planes[i] = planes[i];
    view->strides[i] = strides[i];
  }
  view->width = w;
  view->height = h;
  view->format = AV_PIX_FMT_YUV420P;
  return true;
}

HRESULT_T CVXADecoder::Draw() {
  HBX2::CAutoLock g(pictureLock);
  if (renderer == nullptr) return kRenderOk;
  PictureView view;
  HRESULT_T result = CurrentView(&view) ? renderer->DrawPicture(view) : renderer->DrawHw();
  lastRenderTick.store(renderer->GetLastPresentTick(), std::memory_order_relaxed);
  return result;
}

void CVXADecoder::FinishDeferredSetUp() {
  // Other windows' set-ups are waited for without pictureLock, so that this window's
  // decoding goes on meanwhile; the set-up itself is tried as on the decoding path.
  for (;;) {
    if (renderer != nullptr) renderer->WaitForSetUps();
    int tried = TrySetUpRender();
    if (tried < 0) return;
    if (tried > 0) break;
  }
  Redraw();
}

int CVXADecoder::TrySetUpRender() {
  int w = 0, h = 0;
  {
    HBX2::CAutoLock g(pictureLock);
    if (renderState.load(std::memory_order_acquire) != kRenderNotSetUp || m_pDecode == nullptr ||
        m_pDecode->height == 0)
      return -1;
    w = m_pDecode->width;
    h = m_pDecode->height;
    if (renderer == nullptr) return InitRender(w, h) != kRenderNotSetUp ? 1 : -1;
  }
  // The try never waits, so it needs no order with pictureLock. The window's set-up (X
  // round trips, slow on a busy machine) then runs without pictureLock: decoding goes on
  // meanwhile. Nothing draws with the renderer before renderState leaves
  // kRenderNotSetUp, and the renderer's set-ups are kept apart by the lock held here.
  if (!renderer->TryLockSetUp()) return 0;
  const int state = SetUpRenderer(w, h);
  renderer->UnlockSetUp();
  return state != kRenderNotSetUp ? 1 : -1;
}

void CVXADecoder::Redraw() {
  HBX2::CAutoLock g(pictureLock);
  if (renderer == nullptr) return;
  PictureView view;
  if (renderState.load(std::memory_order_acquire) == kRenderReady && CurrentView(&view)) renderer->DrawPicture(view);
}

bool CVXADecoder::CopyYuy2Picture(std::vector<uint8_t>& out, int* widthOut, int* heightOut) {
  HBX2::CAutoLock g(pictureLock);
  PictureView view;
  if (!CurrentView(&view)) return false;
  int w = width.load(std::memory_order_relaxed);
  int h = height.load(std::memory_order_relaxed);
  if (w <= 0 || h <= 0) {
    w = view.width;
    h = view.height;
  }
  if (!PictureToYuy2(view, w, h, out)) return false;
  *widthOut = w;
  *heightOut = h;
  return true;
}

int CVXADecoder::DecodeToPicture(const uint8_t* data, int length) {
  HBX2::CAutoLock d(decoderLock);
  if (m_pDecode == nullptr) return -3;
  int got = 0;
  int result;
  {
    HBX2::CAutoLock g(pictureLock);
    result = m_pDecode->DecodePlanar(data, &picture, length, &got);
    if (result == 1 && got != 0) pictureFormat = AV_PIX_FMT_YUV420P;
  }
  if (result == 1 && got != 0) {
    if (renderState.load(std::memory_order_acquire) == kRenderNotSetUp) {
      if (m_pDecode->height == 0) return 0;
      InitRender(m_pDecode->width, m_pDecode->height);
    }
    return 1;
  }
  return result;
}

int CVXADecoder::CopyPlanarPicture(uint8_t* dest) {
  HBX2::CAutoLock g(pictureLock);
  if (picture == nullptr) return 0;
  int w = width.load(std::memory_order_relaxed);
  int h = height.load(std::memory_order_relaxed);
  if (w <= 0 || h <= 0) return 0;
  int bytes = w * h * 3 / 2;
  if (dest != nullptr) std::memcpy(dest, picture, static_cast<size_t>(bytes));
  return bytes;
}

int CVXADecoder::DecodeForDisplay(const uint8_t* data, int length, bool callHost) {
  HRESULT_T last = lastRenderResult.load(std::memory_order_relaxed);
  if (last == kDeviceNotReset) {
    {
      HBX2::CAutoLock g(pictureLock);
      if (renderer != nullptr) renderer->ReleaseDevice();
    }
    if (!m_pDecode->Reset()) return 0;
    HBX2::CAutoLock g(pictureLock);
    if (renderer != nullptr) renderer->CreateOffScreen(renderer->GetWidth(), renderer->GetHeight());
    return 1;  // not decoded: the last picture is drawn again
  }
  if (last == kRenderOk) {
    int got = 0;
    int result;
    {
      HBX2::CAutoLock g(pictureLock);
      result = m_pDecode->DecodeForDisplay(data, &picture, length, &got);
      if (result == 1 && got != 0 && picture != nullptr) pictureFormat = AV_PIX_FMT_YUYV422;
    }
    // The host's picture callback runs under no lock of ours.
    if (callHost) m_pDecode->RunPendingCallback();
    if (result < 0) return -1;
    if (result == 0 || got == 0) return 0;
    // The status report shows decoding times of live players only.
    if (kind == kKindPlayer) lastDecodeTick.store(clock->TickCount(), std::memory_order_relaxed);
    return 1;
  }
  if (last == kNotAvailable) return -11;
  return 1;  // another device state: not decoded, the last picture is drawn again
}

int CVXADecoder::PrepareRender(bool waitForSetUp) {
  int state = renderState.load(std::memory_order_acquire);
  if (state == kRenderNotSetUp) {
    if (m_pDecode == nullptr || m_pDecode->height == 0) return 0;
    // A failed set-up still draws once: that draw only reports the device state.
    // Without a renderer the set-up is no more than a state.
    if (waitForSetUp || renderer == nullptr) {
      InitRender(m_pDecode->width, m_pDecode->height);
      return 1;
    }
    SetUpDeferred();
    return 0;
  }
  if (state < 0) return -11;
  return 1;
}

void CVXADecoder::SetYUVCallback(YUVCallback callback, long user) {
  // Not under pictureLock: a view that decodes without pause would hold the call up.
  // The codec lives until Release(), after every holder of the player let go.
  if (m_pDecode != nullptr) m_pDecode->SetCallback(callback, user);
}

int CVXADecoder::Capture(const char* path, int format) {
  // Converted under pictureLock, encoded outside it: decoding goes on meanwhile.
  std::vector<uint8_t> yuy2;
  int w = 0;
  int h = 0;
  if (!CopyYuy2Picture(yuy2, &w, &h)) return -3;
  if (path == nullptr) return -1;
  return CapturePicture(yuy2.data(), w, h, path, format);
}

void CVXADecoder::SetOSD(int index, const char* text, int x, int y, int color) {
  if (index < 0 || index > 3) return;
  HBX2::CAutoLock g(pictureLock);
  if (renderer != nullptr) renderer->SetOSD(index, x, y, color, text ? text : "");
}

int CVXADecoder::GetResolution(int* widthOut, int* heightOut) {
  if (renderState.load(std::memory_order_acquire) == kRenderNotSetUp) return -1;
  if (widthOut != nullptr) *widthOut = width.load(std::memory_order_relaxed);
  if (heightOut != nullptr) *heightOut = height.load(std::memory_order_relaxed);
  return 1;
}

}  // namespace VXA
