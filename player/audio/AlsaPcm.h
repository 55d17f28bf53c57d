// CAlsaPcm: one ALSA playback PCM, 16-bit interleaved, opened without blocking. The only
// file of the player library that talks to ALSA. Used by one thread at a time (the sound
// output's open/stop under its control lock, otherwise its output thread).
#pragma once

#include <atomic>
#include <string>

namespace VXA {

class CAlsaPcm {
 public:
  CAlsaPcm() = default;
  ~CAlsaPcm() { Close(); }
  CAlsaPcm(const CAlsaPcm&) = delete;
  CAlsaPcm& operator=(const CAlsaPcm&) = delete;

  // Opens `device` for channels x rate with a buffer and period of about the given byte
  // sizes (the device may grant others: BufferBytes, PeriodBytes); the stream starts
  // only on Start(). False with the reason in *error.
  bool Open(const std::string& device, int channels, unsigned rate, int bufferBytes, int periodBytes,
            std::string* error);
  // Discards what is still queued and closes the PCM.
  void Close();
  bool IsOpen() const { return pcm != nullptr; }

  enum WriteResult { kWritten, kStopped, kRecovered, kFailed };
  // Writes all bytes (whole frames), waiting for room in steps of at most 10 ms.
  // kStopped: `stop` was set first; kRecovered: an underrun or suspend was recovered and
  // the stream must be started again; kFailed: the device is unusable.
  WriteResult Write(const void* data, int bytes, const std::atomic<bool>& stop);
  bool Start();
  // Bytes the device still has to play; 0 when it cannot tell (the null device).
  int DelayBytes();

  // Of the open stream: bytes of one frame (every channel), and the buffer and period
  // the device granted (whole frames).
  int FrameBytes() const { return frameBytes; }
  int BufferBytes() const { return grantedBufferBytes; }
  int PeriodBytes() const { return grantedPeriodBytes; }

 private:
  void* pcm = nullptr;  // snd_pcm_t
  int frameBytes = 2;
  int grantedBufferBytes = 0;
  int grantedPeriodBytes = 0;
};

}  // namespace VXA
