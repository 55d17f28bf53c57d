/*
 * Drives one ALSA playback stream. Open negotiates the hardware and software parameters and keeps
 * the sizes the device granted. Write pushes whole frames, waiting for room; Start begins
 * playback; DelayBytes reports what is still left to play. Write, Start and DelayBytes need a
 * stream opened by Open, while Close may be called at any time.
 */
#include "player/audio/AlsaPcm.h"

#include <alsa/asoundlib.h>

#include <cstdint>

namespace VXA {

namespace {
snd_pcm_t* P(void* pcm) { return static_cast<snd_pcm_t*>(pcm); }
constexpr int kRoomWaitMs = 10;
}  // namespace

bool CAlsaPcm::Open(const std::string& device, int channels, unsigned rate, int bufferBytes, int periodBytes,
                    std::string* error) {
  Close();
  snd_pcm_t* handle = nullptr;
  // The stream is opened non-blocking, so a write with no room returns -EAGAIN instead of holding
  // up the calling thread.
  int err = snd_pcm_open(&handle, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    *error = std::string("open: ") + snd_strerror(err);
    return false;
  }
  frameBytes = 2 * channels;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_malloc(&hw);
  snd_pcm_sw_params_malloc(&sw);
  // Byte sizes become frames: 32000 bytes in stereo, at 4 bytes a frame, is 8000 frames.
  snd_pcm_uframes_t buffer = static_cast<snd_pcm_uframes_t>(bufferBytes / frameBytes);
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(periodBytes / frameBytes);
  unsigned actualRate = rate;
  const char* step = "hw_params_any";
  err = snd_pcm_hw_params_any(handle, hw);
  // The comma operator records each step's name before its call, so a failure reports the step
  // that refused.
  if (err >= 0 && (step = "access", err = snd_pcm_hw_params_set_access(handle, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
      (step = "format", err = snd_pcm_hw_params_set_format(handle, hw, SND_PCM_FORMAT_S16_LE)) >= 0 &&
      (step = "channels", err = snd_pcm_hw_params_set_channels(handle, hw, static_cast<unsigned>(channels))) >= 0 &&
      (step = "rate", err = snd_pcm_hw_params_set_rate_near(handle, hw, &actualRate, nullptr)) >= 0 &&
      (step = "buffer", err = snd_pcm_hw_params_set_buffer_size_near(handle, hw, &buffer)) >= 0 &&
      (step = "period", err = snd_pcm_hw_params_set_period_size_near(handle, hw, &period, nullptr)) >= 0 &&
      (step = "hw_params", err = snd_pcm_hw_params(handle, hw)) >= 0 &&
      (step = "sw_params", err = snd_pcm_sw_params_current(handle, sw)) >= 0) {
    // Started by Start() only; refilled a period at a time.
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
    snd_pcm_uframes_t boundary = 0;
    snd_pcm_sw_params_get_boundary(sw, &boundary);
    // A start threshold equal to the boundary keeps writes from starting the stream on their own.
    // An avail_min of one period ends a wait only once a whole period is free.
    snd_pcm_sw_params_set_start_threshold(handle, sw, boundary);
    snd_pcm_sw_params_set_avail_min(handle, sw, period);
    step = "sw_params";
    err = snd_pcm_sw_params(handle, sw);
  }
  snd_pcm_hw_params_free(hw);
  snd_pcm_sw_params_free(sw);
  if (err < 0) {
    *error = std::string(step) + ": " + snd_strerror(err);
    snd_pcm_close(handle);
    return false;
  }
  // The caller's PCM is at `rate`, so a device that grants a different rate is refused rather than
  // played at the wrong speed.
  if (actualRate != rate) {
    *error = "rate " + std::to_string(rate) + " not available";
    snd_pcm_close(handle);
    return false;
  }
  pcm = handle;
  // These are the sizes read back after hw_params, counted in whole frames.
  grantedBufferBytes = static_cast<int>(buffer) * frameBytes;
  grantedPeriodBytes = static_cast<int>(period) * frameBytes;
  return true;
}

void CAlsaPcm::Close() {
  if (pcm == nullptr) return;
  snd_pcm_drop(P(pcm));
  snd_pcm_close(P(pcm));
  pcm = nullptr;
}

CAlsaPcm::WriteResult CAlsaPcm::Write(const void* data, int bytes, const std::atomic<bool>& stop) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Trailing bytes that do not make a whole frame are not written.
  snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(bytes / frameBytes);
  while (frames > 0) {
    if (stop.load(std::memory_order_acquire)) return kStopped;
    snd_pcm_sframes_t n = snd_pcm_writei(P(pcm), p, frames);
    // No room (some plugins report it as 0 frames written): wait for some.
    if (n == -EAGAIN || n == 0) {
      snd_pcm_wait(P(pcm), kRoomWaitMs);
      continue;
    }
    if (n < 0) {
      // An underrun (-EPIPE) or a suspend (-ESTRPIPE) leaves the stream prepared again.
      if (snd_pcm_recover(P(pcm), static_cast<int>(n), 1) == 0) return kRecovered;
      return kFailed;
    }
    p += n * frameBytes;
    frames -= static_cast<snd_pcm_uframes_t>(n);
  }
  return kWritten;
}

bool CAlsaPcm::Start() {
  if (snd_pcm_state(P(pcm)) == SND_PCM_STATE_RUNNING) return true;
  return snd_pcm_start(P(pcm)) == 0;
}

int CAlsaPcm::DelayBytes() {
  snd_pcm_sframes_t delay = 0;
  // An error or a negative delay yields 0.
  if (snd_pcm_delay(P(pcm), &delay) < 0 || delay < 0) return 0;
  return static_cast<int>(delay) * frameBytes;
}

}  // namespace VXA
