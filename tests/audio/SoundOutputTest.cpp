// Sound reaching an ALSA device: a file PCM on the null device, compared with ffmpeg's
// decode of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "player/audio/AACDecoder.h"
#include "player/audio/AudioBase.h"
#include "player/audio/DirectSound.h"
#include "player/pipeline/FFPlayer.h"
#include "tests/audio/SoundFixture.h"
#include "tests/player/TestSupport.h"
#include "tests/support/WaitFor.h"

using namespace soundtest;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// A live player (kind 0) with the library's decoders and its sound on `device`.
class SoundPlayer : public VXA::CVXAPlayer {
 public:
  explicit SoundPlayer(std::string device) : CVXAPlayer(0, 0, 0, 0, 0), device(std::move(device)) { Start(); }
  ~SoundPlayer() override {
    Stop();
    Release();
  }
  VXA::CDirectSound* NewSoundOutput() override { return new VXA::CDirectSound(device); }
  VXA::CDirectSound* Output() { return soundOutput.load(); }
  std::string device;
};

using mxtest::WaitFor;

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// Expects `played` to be `reference` followed by silence only.
void ExpectReferenceThenSilence(const Bytes& played, const Bytes& reference) {
  ASSERT_GE(played.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(played[i], reference[i]) << "byte " << i;
  for (size_t i = reference.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << "byte " << i;
}

struct G711Case {
  const char* name;
  int audioType;
  const char* ffmpegFormat;
};

class G711Sound : public ::testing::TestWithParam<G711Case> {};

// Frames fed to a player reach the device in order, none lost, as ffmpeg decodes their
// code words; nothing is played before 24,576 bytes are queued.
TEST_P(G711Sound, ReachesTheDeviceAsFfmpegDecodes) {
  const G711Case& c = GetParam();
  SoundEnv& env = SoundEnv::Get();
  const std::string file = std::string("g711_") + c.name + ".raw";
  constexpr int kFrames = 150;
  constexpr int kCodes = 160;
  Bytes codes;
  std::srand(7);
  for (int i = 0; i < kFrames * kCodes; ++i) codes.push_back(static_cast<uint8_t>(std::rand()));
  WriteBytes(env.Path(file + ".g711"), codes);
  ASSERT_TRUE(Shell(std::string("ffmpeg -v error -y -f ") + c.ffmpegFormat + " -ar 8000 -ac 1 -i " + env.Path(file + ".g711") +
                  " -f s16le " + env.Path(file + ".ref")));
  const Bytes reference = ReadBytes(env.Path(file + ".ref"));
  ASSERT_EQ(reference.size(), codes.size() * 2);

  {
    SoundPlayer player(env.Device(file));
    ASSERT_TRUE(player.OpenSound(c.audioType, 8000));
    auto feed = [&](int i) {
      Bytes frame = {0x00, 0x01, 0xA0, 0x00};
      frame.insert(frame.end(), codes.begin() + i * kCodes, codes.begin() + (i + 1) * kCodes);
      ASSERT_EQ(player.Input(frame.data(), static_cast<int>(frame.size()), VXA::kFrameAudio, 0, 0), 0);
    };
    // 76 frames are 24,320 bytes: not enough to start.
    for (int i = 0; i < 76; ++i) feed(i);
    ASSERT_TRUE(WaitFor([&] { return player.Output() && player.Output()->QueuedBytes() == 76 * 320; }, 5000));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(player.Output()->WrittenBytes(), 0);
    EXPECT_LE(FileSize(env.Path(file)), 0);
    feed(76);
    ASSERT_TRUE(WaitFor([&] { return player.Output()->WrittenBytes() >= VXA::CDirectSound::kStartBytes; }, 5000));
    // The rest at about the real pace (20 ms a frame).
    const auto begin = Clock::now();
    for (int i = 77; i < kFrames; ++i) {
      feed(i);
      std::this_thread::sleep_until(begin + milliseconds(20 * (i - 76)));
    }
    ASSERT_TRUE(WaitFor([&] { return player.Output()->WrittenBytes() >= static_cast<int64_t>(reference.size()); }, 10000));
    player.CloseSound();
  }
  ExpectReferenceThenSilence(ReadBytes(env.Path(file)), reference);
}

INSTANTIATE_TEST_SUITE_P(Laws, G711Sound,
                         ::testing::Values(G711Case{"alaw", 0, "alaw"}, G711Case{"mulaw", 1, "mulaw"}),
                         [](const ::testing::TestParamInfo<G711Case>& info) { return std::string(info.param.name); });

// Stop, Open and Start(0) play again from an empty queue; a dry queue plays silence and
// the stream keeps running.
TEST(SoundOutput, RestartsEmptyAndPlaysSilenceWhenDry) {
  SoundEnv& env = SoundEnv::Get();
  VXA::CDirectSound output(env.Device("restart.raw"));
  const VXA::WaveFormat format;
  ASSERT_EQ(output.Open(format), 1);
  output.Start(0);
  const Bytes first(10000, 0x11);
  ASSERT_TRUE(output.Append(first.data(), static_cast<int>(first.size()), 2000));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(output.WrittenBytes(), 0);
  output.Stop();
  EXPECT_EQ(output.QueuedBytes(), 0);
  EXPECT_FALSE(output.HasBuffer());
  EXPECT_EQ(output.Restart(), 0);

  ASSERT_EQ(output.Open(format), 1);
  output.Start(0);
  const Bytes second(VXA::CDirectSound::kStartBytes + 100, 0x22);
  ASSERT_TRUE(output.Append(second.data(), static_cast<int>(second.size()), 2000));
  // The 100 bytes left go out padded with silence when the device is about to run dry,
  // then silence follows, a period at a time.
  const int64_t padded = VXA::CDirectSound::kStartBytes + 2 * VXA::CDirectSound::kPeriodBytes;
  ASSERT_TRUE(WaitFor([&] { return output.WrittenBytes() >= padded; }, 10000));
  EXPECT_EQ(output.Restart(), 1);
  output.Stop();
  ExpectReferenceThenSilence(ReadBytes(env.Path("restart.raw")), second);
}

// A playback player (kind 1: video and sound on one thread) on a device that does not
// exist, with real G.711 decoding; it notes when pictures are drawn.
class DeviceLessPlayer : public vxatest::Recording<VXA::CVXAPlayerEx> {
 public:
  DeviceLessPlayer() : Recording(VXA::RealClock()) {}
  ~DeviceLessPlayer() override {
    Stop();
    Release();
  }
  VXA::CDirectSound* NewSoundOutput() override { return sound = new VXA::CDirectSound("vxa_no_such_device"); }
  VXA::CAudioBase* NewAudioDecoder(int type) override { return VXA::CreateAudioDecoder(type, this); }
  VXA::HRESULT_T Draw() override {
    {
      std::lock_guard<std::mutex> g(drawnLock);
      drawnAt.push_back(Clock::now());
    }
    return Recording::Draw();
  }
  std::vector<Clock::time_point> DrawnAt() {
    std::lock_guard<std::mutex> g(drawnLock);
    return drawnAt;
  }
  VXA::CDirectSound* sound = nullptr;
  std::mutex drawnLock;
  std::vector<Clock::time_point> drawnAt;
};

// Without a sound device the PCM is dropped at once: pictures keep their pace.
TEST(SoundOutput, NoDeviceKeepsTheVideoPace) {
  DeviceLessPlayer player;
  player.Start();
  ASSERT_TRUE(player.OpenSound(0, 8000));
  constexpr int kPictures = 80;  // 3.2 s of 25 fps with 2 audio frames each (51,200 PCM bytes)
  const auto begin = Clock::now();
  Bytes audio(164, 0xD5);
  // A full queue (-10) means the player fell behind: the feeder waits, as a view would.
  auto input = [&](const Bytes& frame, int type, uint32_t time) {
    int result;
    while ((result = player.Input(frame.data(), static_cast<int>(frame.size()), type, time, 0)) == -10) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return result;
  };
  for (int i = 0; i < kPictures; ++i) {
    ASSERT_EQ(input(vxatest::Frame(static_cast<uint32_t>(i)), 1, static_cast<uint32_t>(40 * i)), 0);
    for (int a = 0; a < 2; ++a) ASSERT_EQ(input(audio, VXA::kFrameAudio, 0), 0);
    std::this_thread::sleep_until(begin + milliseconds(40 * (i + 1)));
  }
  ASSERT_TRUE(WaitFor([&] { return player.DrawnAt().size() >= static_cast<size_t>(kPictures); }, 5000));
  player.Stop();
  const std::vector<Clock::time_point> drawnAt = player.DrawnAt();
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < drawnAt.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<milliseconds>(drawnAt[i] - drawnAt[i - 1]).count());
  }
  std::sort(gaps.begin(), gaps.end());
  const int64_t p95 = gaps[gaps.size() * 95 / 100];
  std::printf("no device: %zu pictures, gaps: 95%% under %lld ms, longest %lld ms; %d opening attempts\n",
              drawnAt.size(), static_cast<long long>(p95), static_cast<long long>(gaps.back()),
              player.sound->DeviceAttempts());
  // 40 ms apart (the longest about 55 ms on an idle machine). A sound path that waits for
  // room costs 150 ms per audio frame, two per picture, on every picture once the queue
  // is full; a loaded machine delays pictures now and then.
  EXPECT_LT(p95, 150);
  EXPECT_LT(gaps.back(), 400);
  // One attempt, then none for a few seconds.
  EXPECT_LE(player.sound->DeviceAttempts(), 2);
  EXPECT_GE(player.sound->DeviceAttempts(), 1);
}

// The pull output plays silence while there is nothing to pull and then the pulled PCM,
// without a gap.
TEST(SoundOutput, PullFeedsSilenceWhenEmpty) {
  SoundEnv& env = SoundEnv::Get();
  VXA::CDirectSoundEx output(env.Device("pull.raw"));
  ASSERT_EQ(output.Open(VXA::WaveFormat()), 1);
  output.Start(0);
  // No callback yet: the start needs no queued PCM.
  ASSERT_TRUE(WaitFor([&] { return output.WrittenBytes() >= VXA::CDirectSound::kStartBytes; }, 3000));
  struct Counter {
    std::atomic<int> next{0};
    static void Pull(void* user, uint8_t* dst, int bytes) {
      auto* self = static_cast<Counter*>(user);
      for (int i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>(1 + self->next++ % 250);
    }
  } counter;
  output.SetPullCallback(&Counter::Pull, &counter);
  ASSERT_TRUE(WaitFor([&] { return counter.next >= 2 * VXA::CDirectSound::kPeriodBytes; }, 5000));
  output.SetPullCallback(nullptr, nullptr);
  const int pulled = counter.next;
  const int64_t before = output.WrittenBytes();
  ASSERT_TRUE(WaitFor([&] { return output.WrittenBytes() >= before + VXA::CDirectSound::kPeriodBytes; }, 5000));
  output.Stop();

  const Bytes played = ReadBytes(env.Path("pull.raw"));
  size_t at = 0;
  while (at < played.size() && played[at] == 0) ++at;
  EXPECT_GE(at, static_cast<size_t>(VXA::CDirectSound::kStartBytes));
  ASSERT_GE(played.size(), at + static_cast<size_t>(pulled));
  for (int i = 0; i < pulled; ++i) ASSERT_EQ(played[at + static_cast<size_t>(i)], 1 + i % 250) << i;
  for (size_t i = at + static_cast<size_t>(pulled); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
}

// ADTS frames of an AAC file.
std::vector<Bytes> SplitAdts(const Bytes& data) {
  std::vector<Bytes> frames;
  size_t at = 0;
  while (at + 7 <= data.size() && data[at] == 0xFF && (data[at + 1] & 0xF0) == 0xF0) {
    const size_t length = static_cast<size_t>(((data[at + 3] & 3) << 11) | (data[at + 4] << 3) | (data[at + 5] >> 5));
    if (length < 7 || at + length > data.size()) break;
    frames.emplace_back(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
    at += length;
  }
  return frames;
}

// A stereo 44.1 kHz stream plays at 44,100 Hz in two channels, as ffmpeg decodes it.
TEST(AACSound, PlaysAtItsOwnRateAndChannels) {
  SoundEnv& env = SoundEnv::Get();
  const std::string aac = env.Path("stereo.aac");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.5 -f lavfi -i "
                  "sine=frequency=660:sample_rate=44100:duration=1.5 -filter_complex amerge=inputs=2 -c:a aac -b:a 128k "
                  "-f adts " + aac));
  ASSERT_TRUE(Shell("ffmpeg -v error -y -i " + aac + " -f s16le -acodec pcm_s16le " + env.Path("stereo.ref")));
  const std::vector<int16_t> reference = Samples(ReadBytes(env.Path("stereo.ref")));
  const std::vector<Bytes> frames = SplitAdts(ReadBytes(aac));
  ASSERT_GT(frames.size(), 50u);
  {
    SoundPlayer player(env.Device("stereo.wav", true));
    ASSERT_TRUE(player.OpenSound(3, 8000));
    const auto begin = Clock::now();
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(player.Input(frames[i].data(), static_cast<int>(frames[i].size()), VXA::kFrameAudio, 0, 0), 0);
      std::this_thread::sleep_until(begin + std::chrono::microseconds(static_cast<int64_t>(i + 1) * 1024 * 1000000 / 44100));
    }
    ASSERT_TRUE(WaitFor([&] { return player.Output() && player.Output()->WrittenBytes() >= static_cast<int64_t>(reference.size()) * 2; }, 10000));
    player.CloseSound();
  }
  const Bytes wav = ReadBytes(env.Path("stereo.wav"));
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav[22] | (wav[23] << 8), 2);  // channels
  EXPECT_EQ(wav[24] | (wav[25] << 8) | (wav[26] << 16) | (wav[27] << 24), 44100);
  const std::vector<int16_t> played = Samples(wav, 44);
  // The decoders may differ in the priming frames they emit: find the alignment.
  const size_t span = 44100;  // half a second of both channels
  ASSERT_GT(reference.size(), span + 8192);
  double best = 1e9;
  size_t bestShift = 0;
  bool playedLeads = false;
  for (bool lead : {false, true}) {
    for (size_t shift = 0; shift <= 4096; shift += 2) {
      const std::vector<int16_t>& a = lead ? played : reference;
      const std::vector<int16_t>& b = lead ? reference : played;
      if (shift + span > a.size() || span > b.size()) break;
      double diff = 0;
      for (size_t i = 0; i < span; i += 7) diff += std::abs(a[shift + i] - b[i]);
      diff /= static_cast<double>(span / 7);
      if (diff < best) {
        best = diff;
        bestShift = shift;
        playedLeads = lead;
      }
    }
  }
  std::printf("AAC: %zu frames, alignment %s%zu samples, mean difference %.2f\n", frames.size(), playedLeads ? "-" : "+",
              bestShift, best);
  EXPECT_LT(best, 4.0);
}

}  // namespace

namespace {

// A pipeline player (kind 2) whose pull output plays on `device`.
class PullPlayer : public VXA::CFFPlayer {
 public:
  explicit PullPlayer(std::string device) : CFFPlayer(0, 0, 0, 0, 0), device(std::move(device)) {}
  ~PullPlayer() override {
    Stop();
    Release();
  }
  VXA::CDirectSoundEx* NewPullOutput() override { return new VXA::CDirectSoundEx(device); }
  VXA::CDirectSound* Output() { return soundOutput.load(); }
  std::string device;
};

// The kind 2 path decodes its audio packets as the output pulls them: silence before
// there is any, then every packet's PCM without a gap, then silence again.
TEST(PullSound, PipelinePlayerFeedsItsDecodedAudio) {
  SoundEnv& env = SoundEnv::Get();
  constexpr int kFrames = 150;
  constexpr int kCodes = 160;  // 20 ms device frames: the packet queue holds 9 of them
  Bytes codes;
  std::srand(11);
  for (int i = 0; i < kFrames * kCodes; ++i) codes.push_back(static_cast<uint8_t>(std::rand()));
  WriteBytes(env.Path("pull_player.g711"), codes);
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f alaw -ar 8000 -ac 1 -i " + env.Path("pull_player.g711") + " -f s16le " +
                    env.Path("pull_player.ref")));
  const Bytes reference = ReadBytes(env.Path("pull_player.ref"));
  {
    PullPlayer player(env.Device("pull_player.raw"));
    ASSERT_TRUE(player.SetUp());
    player.Start();  // sound on with G.711 A-law
    ASSERT_NE(player.Output(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return player.Output()->WrittenBytes() >= VXA::CDirectSound::kStartBytes; }, 3000));
    const int64_t end = player.Output()->WrittenBytes() + static_cast<int64_t>(reference.size()) + 2 * VXA::CDirectSound::kPeriodBytes;
    // Fed ahead, as from a file: the queue full (-10) paces the feeder.
    for (int i = 0; i < kFrames; ++i) {
      Bytes frame = {0x00, 0x01, 0x50, 0x00};
      frame.insert(frame.end(), codes.begin() + i * kCodes, codes.begin() + (i + 1) * kCodes);
      int result;
      while ((result = player.Input(frame.data(), static_cast<int>(frame.size()), VXA::kFrameAudio,
                                    static_cast<uint32_t>(20 * i), 0)) == -10) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      ASSERT_EQ(result, 0);
    }
    ASSERT_TRUE(WaitFor([&] { return player.Output()->WrittenBytes() >= end; }, 10000));
  }
  const Bytes played = ReadBytes(env.Path("pull_player.raw"));
  size_t at = 0;
  while (at + 1 < played.size() && played[at] == 0 && played[at + 1] == 0) at += 2;  // A-law never gives 0
  EXPECT_GE(at, static_cast<size_t>(VXA::CDirectSound::kStartBytes));
  ExpectReferenceThenSilence(Bytes(played.begin() + static_cast<long>(at), played.end()), reference);
}

}  // namespace

namespace {

// Host threads switching sound while the player releases it never reach a deleted
// output, and no output is made after the release.
TEST(SoundOutput, ReleaseWhileHostThreadsSwitchSound) {
  for (int round = 0; round < 100; ++round) {
    struct NullPlayer : VXA::CVXAPlayer {
      NullPlayer() : CVXAPlayer(0, 0, 0, 0, 0) {}
      VXA::CDirectSound* NewSoundOutput() override { return new VXA::CDirectSound("null"); }
    } player;
    std::atomic<bool> released{false};
    std::thread host([&] {
      for (int i = 0; i < 200; ++i) {
        // `released` is set before Release() begins, so a refusal with it still false came
        // before the release.
        if (!player.OpenSound(0, 8000) && !released.load()) ADD_FAILURE() << "refused before the release";
        // The device opens and closes as the audio path and the pause commands do (the
        // output returned is the player thread's to use, not this thread's).
        player.OpenSoundOutput();
        player.CloseSound();
      }
    });
    std::this_thread::sleep_for(milliseconds(round % 5));
    released = true;
    player.Release();
    host.join();
    EXPECT_EQ(player.SoundOutput(), nullptr);
  }
}

}  // namespace

namespace {

// An AAC decoder that, at its first call, lets the sound be closed before it decodes: the
// format of the stream's first samples then reaches the player while the close is under
// way.
class CloseAtFirstFrame : public VXA::CAAC_Decoder {
 public:
  explicit CloseAtFirstFrame(VXA::CVXADecoder* player) : CAAC_Decoder(player), player(player) {}
  int DecodeTo(const uint8_t* data, int length, int16_t* pcm, int* pcmBytes, int* gotSamples) override {
    if (!entered.exchange(true)) {
      const auto end = Clock::now() + milliseconds(2000);
      while (player->SoundOpen() && Clock::now() < end) std::this_thread::sleep_for(milliseconds(1));
    }
    return CAAC_Decoder::DecodeTo(data, length, pcm, pcmBytes, gotSamples);
  }
  VXA::CVXADecoder* player;
  std::atomic<bool> entered{false};
};

class AacPullPlayer : public PullPlayer {
 public:
  AacPullPlayer() : PullPlayer("null") {}
  VXA::CAudioBase* NewAudioDecoder(int) override { return decoder = new CloseAtFirstFrame(this); }
  CloseAtFirstFrame* decoder = nullptr;
};

// Closing sound on a pipeline player (kind 2) while its sound output's thread decodes the
// first AAC frame, which sets the player's format: the close returns.
TEST(PullSound, CloseAtTheFirstAacFrameReturns) {
  SoundEnv& env = SoundEnv::Get();
  const std::string aac = env.Path("close.aac");
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.1 -ac 2 -c:a aac -f adts " + aac));
  const std::vector<Bytes> frames = SplitAdts(ReadBytes(aac));
  ASSERT_FALSE(frames.empty());
  // Each round closes at the first frame for sure (the decoder waits for it); under the
  // thread sanitizer, where a round takes about a second, fewer of them.
#if defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 50;
#else
  constexpr int kRounds = 200;
#endif
  // The rounds run on a thread of their own that the test gives up on when it hangs; what
  // it uses is its own.
  struct Progress {
    std::atomic<int> rounds{0};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
  };
  auto progress = std::make_shared<Progress>();
  // FAAD2 gives no samples for the first frame: the second one sets the format.
  ASSERT_GE(frames.size(), 2u);
  Bytes packet = frames[0];
  packet.insert(packet.end(), frames[1].begin(), frames[1].end());
  std::thread cycle([progress, packet] {
    for (int round = 0; round < kRounds; ++round) {
      AacPullPlayer player;
      // Sound wanted and the decoder made, the packet queued, and only then the device
      // opened: its first pull finds the packet.
      if (!player.SetUp() || !player.CVXADecoder::OpenSound(3, 8000) || player.decoder == nullptr ||
          player.Input(packet.data(), static_cast<int>(packet.size()), VXA::kFrameAudio, 0, 0) != 0 ||
          !player.OpenSound(3, 8000) || !WaitFor([&] { return player.decoder->entered.load(); }, 5000)) {
        ++progress->failures;
        break;
      }
      player.CloseSound();
      // The pipeline's threads end before the player's destructors begin.
      player.Release();
      progress->rounds.store(round + 1);
    }
    progress->done.store(true);
  });
  const auto begin = Clock::now();
  // A hang is a round that does not end within 20 s (a round takes a few ms, under the
  // thread sanitizer about a second).
  bool finished = false;
  for (int seen = -1; !finished && seen != progress->rounds.load();) {
    seen = progress->rounds.load();
    finished = WaitFor([&] { return progress->done.load() || progress->rounds.load() != seen; }, 20000) &&
               progress->done.load();
  }
  std::printf("closed %d of %d rounds in %lld ms\n", progress->rounds.load(), kRounds,
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count()));
  if (!finished) {
    cycle.detach();  // blocked for good: left behind
    FAIL() << "closing sound hangs in round " << progress->rounds.load() + 1;
  }
  cycle.join();
  EXPECT_EQ(progress->failures.load(), 0);
  EXPECT_EQ(progress->rounds.load(), kRounds);
}

}  // namespace

namespace {

struct DeviceCase {
  const char* name;
  bool smallBuffer;  // a device granting at most 8192 bytes of buffer
  int channels;
  uint32_t rate;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceShape : public ::testing::TestWithParam<DeviceCase> {};

// PCM in which every sample tells its channel and its frame.
Bytes ChannelRamp(int channels, int frames) {
  Bytes out;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const int16_t value = static_cast<int16_t>((c + 1) * 4000 + f % 2000);
      out.push_back(static_cast<uint8_t>(value & 0xFF));
      out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    }
  }
  return out;
}

// What the device gets is the PCM as appended, every channel in its place, followed by
// silence: the output starts on a device whose buffer is below the usual start fill, and
// moves whole frames only.
TEST_P(DeviceShape, PlaysEveryFrameInPlace) {
  const DeviceCase& c = GetParam();
  SoundEnv& env = SoundEnv::Get();
  const std::string file = std::string("shape_") + c.name + ".raw";
  const Bytes pcm = ChannelRamp(c.channels, 60000 / (2 * c.channels));
  {
    VXA::CDirectSound output(c.smallBuffer ? env.SmallDevice(file) : env.Device(file));
    ASSERT_EQ(output.Open(VXA::WaveFormat::Pcm16(c.channels, c.rate)), 1);
    output.Start(0);
    // Appended as room allows, a tenth of a second at a time.
    const size_t chunk = static_cast<size_t>(c.rate / 10) * static_cast<size_t>(2 * c.channels);
    for (size_t at = 0; at < pcm.size();) {
      const int n = static_cast<int>(std::min(chunk, pcm.size() - at));
      ASSERT_TRUE(WaitFor([&] { return output.QueuedBytes() + n <= VXA::CDirectSound::kQueueBytes; }, 5000))
          << "the output takes nothing: " << output.WrittenBytes() << " bytes written";
      ASSERT_TRUE(output.Append(pcm.data() + at, n, 2000));
      at += static_cast<size_t>(n);
    }
    ASSERT_TRUE(WaitFor([&] { return output.WrittenBytes() >= static_cast<int64_t>(pcm.size()); }, 10000))
        << output.WrittenBytes() << " of " << pcm.size() << " bytes written";
    output.Stop();
  }
  ExpectReferenceThenSilence(ReadBytes(env.Path(file)), pcm);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceShape,
                         ::testing::Values(DeviceCase{"small_buffer", true, 1, 16000},
                                           DeviceCase{"small_buffer_stereo", true, 2, 8000},
                                           DeviceCase{"three_channels", false, 3, 8000},
                                           DeviceCase{"six_channels", false, 6, 8000},
                                           DeviceCase{"small_buffer_six_channels", true, 6, 8000}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
