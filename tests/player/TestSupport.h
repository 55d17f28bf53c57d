// Test doubles of the player tests: a clock driven by the test, a codec that numbers its
// pictures, an audio decoder and a sound output that record what reaches them, and a
// temporary folder.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "player/common/Clock.h"
#include "player/VXADecoder.h"
#include "player/VXAPlayer.h"
#include "player/VXAPlayerEx.h"
#include "player/audio/AudioBase.h"
#include "player/audio/DirectSound.h"
#include "player/decode/BaseDecode.h"

namespace vxatest {

// Time moves only when somebody sleeps.
class FakeClock : public VXA::IClock {
 public:
  uint32_t TickCount() override {
    std::lock_guard<std::mutex> g(lock);
    return static_cast<uint32_t>(nowUs / 1000);
  }
  int64_t NowUs() override {
    std::lock_guard<std::mutex> g(lock);
    return nowUs;
  }
  void SleepMs(int ms) override {
    std::lock_guard<std::mutex> g(lock);
    sleeps.push_back(ms);
    nowUs += static_cast<int64_t>(ms) * 1000;
  }
  void Advance(int ms) {
    std::lock_guard<std::mutex> g(lock);
    nowUs += static_cast<int64_t>(ms) * 1000;
  }
  // Sleeps of at least minMs since the last call.
  std::vector<int> TakeSleeps(int minMs = 10) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int> out;
    for (int s : sleeps) {
      if (s >= minMs) out.push_back(s);
    }
    sleeps.clear();
    return out;
  }

 private:
  std::mutex lock;
  int64_t nowUs = 1000000000;
  std::vector<int> sleeps;
};

// Decodes every frame into a picture of 16 x 8 whose first 4 bytes are the frame's first
// 4 bytes (the tests put a frame number there).
class TestCodec : public VXA::CBaseDecode {
 public:
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 8;

  int dec_init() override { return 0; }
  int DecodeYuy2(const uint8_t*, uint8_t*, int, int*) override { return 1; }
  int DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) override {
    received.push_back(data);
    lengths.push_back(length);
    if (length >= 4) {
      uint32_t number;
      std::memcpy(&number, data, 4);
      numbers.push_back(number);
    }
    if (result != 1) return result;
    return Picture(data, picture, length, got);
  }
  int DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) override {
    return Picture(data, picture, length, got);
  }
  int DecodeYv12(const uint8_t*, uint8_t*, int, int*) override { return 1; }
  int DecodeBgra(const uint8_t*, uint8_t*, int) override { return 1; }
  void Flush() override {}
  int Close() override { return 0; }
  bool Reset() override { return true; }

  int result = 1;  // what DecodeForDisplay answers
  std::vector<const uint8_t*> received;
  std::vector<int> lengths;
  std::vector<uint32_t> numbers;

 private:
  int Picture(const uint8_t* data, uint8_t** picture, int length, int* got) {
    if (*picture == nullptr) *picture = static_cast<uint8_t*>(std::calloc(kWidth * kHeight * 2, 1));
    width = kWidth;
    height = kHeight;
    std::memcpy(*picture, data, static_cast<size_t>(length < 4 ? length : 4));
    *got = 1;
    return 1;
  }
};

class RecordingAudioDecoder : public VXA::CAudioBase {
 public:
  explicit RecordingAudioDecoder(VXA::IPcmSink* sink) : CAudioBase(sink), sink(sink) {}
  int Init() override { return 1; }
  bool Close() override { return true; }
  int DecodeTo(const uint8_t*, int length, int16_t*, int*, int*) override { return length; }
  // Records the frame and hands its bytes on as PCM, as a real decoder would.
  int Decode(const uint8_t* data, int length) override {
    frames.emplace_back(data, data + length);
    return sink->PlayPcm(data, length) ? 0 : -2;
  }
  VXA::IPcmSink* sink;
  std::vector<std::vector<uint8_t>> frames;
};

// A sound output without a device: it opens at once and keeps what was appended.
class RecordingOutput : public VXA::CDirectSound {
 public:
  RecordingOutput() : CDirectSound("null") {}
  int Open(const VXA::WaveFormat& wanted) override {
    ++opens;
    openedRate = wanted.samplesPerSec;
    isOpen = true;
    return 1;
  }
  void Start(int offsetMs) override { ++starts; }
  void Stop() override {
    ++stops;
    isOpen = false;
    CDirectSound::Stop();
  }
  bool HasBuffer() const override { return isOpen; }
  // Keeps what was appended and drains the queue, as if it had been played.
  void OnAppended() override {
    kept = fill;
    keptBytes.insert(keptBytes.end(), pcmQueue, pcmQueue + fill);
    fill = 0;
  }
  std::atomic<bool> isOpen{false};
  int opens = 0;
  int starts = 0;
  int stops = 0;
  uint32_t openedRate = 0;
  int kept = 0;
  std::vector<uint8_t> keptBytes;
};

// Players that record their pictures as they are drawn, with the test's codec, audio
// decoder and sound output.
template <class Base>
class Recording : public Base {
 public:
  Recording(VXA::IClock* clock, VXA::WindowId window = 1)
      : Base(0, 0, window, 0, 0, clock) {
    codec = new TestCodec();
    this->UseCodec(codec);
    this->Init();
  }
  // A draw result to start from (the device state the next input sees).
  void SetLastRenderResult(VXA::HRESULT_T result) { this->lastRenderResult.store(result); }
  VXA::HRESULT_T Draw() override {
    HBX2::CAutoLock g(this->pictureLock);
    uint32_t number = 0;
    if (this->picture != nullptr) std::memcpy(&number, this->picture, 4);
    drawn.push_back(number);
    return VXA::kRenderOk;
  }
  VXA::CDirectSound* NewSoundOutput() override { return output = new RecordingOutput(); }
  VXA::CAudioBase* NewAudioDecoder(int type) override { return audio = new RecordingAudioDecoder(this); }

  TestCodec* codec = nullptr;
  RecordingOutput* output = nullptr;
  RecordingAudioDecoder* audio = nullptr;
  std::vector<uint32_t> drawn;
};

// A frame of `length` bytes whose first 4 bytes are `number`.
inline std::vector<uint8_t> Frame(uint32_t number, size_t length = 100) {
  std::vector<uint8_t> f(length, 0x5A);
  std::memcpy(f.data(), &number, 4);
  return f;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vxaplayerXXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path = mkdtemp(buf.data());
    path += '/';
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  void Write(const std::string& name, const std::string& text) const {
    FILE* f = std::fopen((path + name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string path;  // with a trailing '/'
};

}  // namespace vxatest
