// The audio decoders against the G.711 code tables, ffmpeg's decode of the same bytes
// and the opencore-amr libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "include/vxa_player.h"
#include "foundation/platform/Module.h"
#include "player/audio/AACDecoder.h"
#include "player/audio/AMRDecoder.h"
#include "player/audio/G711Decoder.h"
#include "tests/support/PlayerExports.h"
#include "tests/audio/SoundFixture.h"
#include "tests/player/TestSupport.h"

using namespace soundtest;

namespace {

TEST(G711, ExpandsTheCodeWords) {
  struct Case {
    int16_t (*expand)(uint8_t);
    uint8_t code;
    int16_t value;
  } cases[] = {
      {VXA::ExpandALaw, 0xD5, 8},     {VXA::ExpandALaw, 0x55, -8},      {VXA::ExpandALaw, 0xAA, 32256},
      {VXA::ExpandALaw, 0x2A, -32256}, {VXA::ExpandULaw, 0xFF, 0},       {VXA::ExpandULaw, 0x7F, 0},
      {VXA::ExpandULaw, 0x80, 32124},  {VXA::ExpandULaw, 0x00, -32124},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expand(c.code), c.value) << std::hex << int(c.code);
}

// Every code word as ffmpeg expands it.
TEST(G711, MatchesFfmpegForEveryCodeWord) {
  SoundEnv& env = SoundEnv::Get();
  Bytes codes(256);
  for (int i = 0; i < 256; ++i) codes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  WriteBytes(env.Path("codes.g711"), codes);
  for (auto law : {std::make_pair("alaw", &VXA::ExpandALaw), std::make_pair("mulaw", &VXA::ExpandULaw)}) {
    const std::string out = env.Path(std::string("codes.") + law.first + ".s16");
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f " + std::string(law.first) + " -ar 8000 -ac 1 -i " + env.Path("codes.g711") +
                    " -f s16le " + out));
    const std::vector<int16_t> reference = Samples(ReadBytes(out));
    ASSERT_EQ(reference.size(), 256u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(law.second(static_cast<uint8_t>(i)), reference[static_cast<size_t>(i)]) << law.first << " " << i;
  }
}

TEST(G711, FrameHeaderIsSkipped) {
  VXA::CG711A_Decoder decoder(nullptr);
  ASSERT_NE(decoder.Init(), 0);
  std::vector<int16_t> pcm(VXA::kPcmBufferBytes / 2, 1);
  struct Case {
    int length;
    int pcmBytes;
  } cases[] = {{164, 320}, {5, 2}, {4, 0}, {1, 0}};
  for (const Case& c : cases) {
    Bytes frame(static_cast<size_t>(c.length), 0xD5);
    for (int i = 0; i < 4 && i < c.length; ++i) frame[static_cast<size_t>(i)] = 0x55;  // would give -8
    int pcmBytes = -1;
    int got = -1;
    EXPECT_EQ(decoder.DecodeTo(frame.data(), c.length, pcm.data(), &pcmBytes, &got), c.length);
    EXPECT_EQ(pcmBytes, c.pcmBytes) << c.length;
    EXPECT_EQ(got, c.pcmBytes > 0 ? 1 : 0);
    for (int i = 0; i < c.pcmBytes / 2; ++i) ASSERT_EQ(pcm[static_cast<size_t>(i)], 8);
  }
}

// AMR through the same entry points the library context binds.
class AmrLibraries {
 public:
  AmrLibraries() {
    nbOk = nb.Open("libopencore-amrnb.so.0");
    wbOk = wb.Open("libopencore-amrwb.so.0");
    nbEntry = {reinterpret_cast<VXA::AmrInitFn>(nb.Symbol("Decoder_Interface_init")),
               reinterpret_cast<VXA::AmrExitFn>(nb.Symbol("Decoder_Interface_exit")),
               reinterpret_cast<VXA::AmrDecodeFn>(nb.Symbol("Decoder_Interface_Decode"))};
    wbEntry = {reinterpret_cast<VXA::AmrInitFn>(wb.Symbol("D_IF_init")),
               reinterpret_cast<VXA::AmrExitFn>(wb.Symbol("D_IF_exit")),
               reinterpret_cast<VXA::AmrDecodeFn>(wb.Symbol("D_IF_decode"))};
  }
  HBX2::Platform::CModule nb, wb;
  bool nbOk, wbOk;
  VXA::AmrEntryPoints nbEntry, wbEntry;
};

// A push player whose audio decoder is a real AMR decoder; its output keeps the PCM.
class AmrPlayer : public vxatest::Recording<VXA::CVXAPlayer> {
 public:
  AmrPlayer(VXA::IClock* clock, VXA::AmrEntryPoints entry, bool wide)
      : Recording(clock), entry(entry), wide(wide) {}
  VXA::CAudioBase* NewAudioDecoder(int) override {
    if (wide) return new VXA::CAMR_WB_Decoder(this, entry);
    return new VXA::CAMR_NB_Decoder(this, entry);
  }
  VXA::AmrEntryPoints entry;
  bool wide;
};

TEST(AMR, NarrowBandFramesGive320BytesAndWideBand640) {
  AmrLibraries libs;
  ASSERT_TRUE(libs.nbOk && libs.wbOk);
  vxatest::FakeClock clock;

  // Narrow-band through the player's type 3 path: three 12.2 kbit/s frames in one input.
  AmrPlayer nb(&clock, libs.nbEntry, false);
  ASSERT_TRUE(nb.OpenSound(4, 8000));
  Bytes frames(3 * 32, 0x5A);
  for (int i = 0; i < 3; ++i) frames[static_cast<size_t>(32 * i)] = 0x3C;  // mode 7, quality bit
  ASSERT_EQ(nb.Input(frames.data(), static_cast<int>(frames.size()), VXA::kFrameAmr, 0, 0), 0);
  nb.Step();
  EXPECT_EQ(nb.output->keptBytes.size(), 3u * 320u);
  EXPECT_EQ(nb.output->openedRate, 8000u);

  // Wide-band: one 23.85 kbit/s frame, and the output plays at 16000 Hz.
  AmrPlayer wb(&clock, libs.wbEntry, true);
  ASSERT_TRUE(wb.OpenSound(5, 8000));
  Bytes frame(61, 0x33);
  frame[0] = 0x44;  // mode 8
  ASSERT_EQ(wb.Input(frame.data(), static_cast<int>(frame.size()), VXA::kFrameAudio, 0, 0), 0);
  wb.Step();
  EXPECT_EQ(wb.output->keptBytes.size(), 640u);
  EXPECT_EQ(wb.output->openedRate, 16000u);

  // The pull path's DecodeTo gives the same sizes.
  for (bool wide : {false, true}) {
    VXA::CAMR_Base_Decoder* d = wide ? static_cast<VXA::CAMR_Base_Decoder*>(new VXA::CAMR_WB_Decoder(nullptr, libs.wbEntry))
                                     : new VXA::CAMR_NB_Decoder(nullptr, libs.nbEntry);
    ASSERT_NE(d->Init(), 0);
    std::vector<int16_t> pcm(320);
    int bytes = 0;
    int got = 0;
    const int length = wide ? 61 : 32;
    EXPECT_EQ(d->DecodeTo(wide ? frame.data() : frames.data(), length, pcm.data(), &bytes, &got), length);
    EXPECT_EQ(bytes, wide ? 640 : 320);
    EXPECT_EQ(got, 1);
    delete d;
  }
}

// A frame whose last byte lies just before a page that cannot be read: a decoder that
// reads past the frame faults.
class GuardedFrame {
 public:
  explicit GuardedFrame(const Bytes& bytes) : page(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base = static_cast<uint8_t*>(map);
    mprotect(base + page, page, PROT_NONE);
    data = base + page - bytes.size();
    std::memcpy(data, bytes.data(), bytes.size());
    length = static_cast<int>(bytes.size());
  }
  ~GuardedFrame() {
    if (base != nullptr) munmap(base, 2 * page);
  }
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;

  size_t page;
  uint8_t* base = nullptr;
  uint8_t* data = nullptr;
  int length = 0;
};

// A push player (kind 0) with the library's decoders for every audio type; its output
// keeps the PCM.
class RealDecoderPlayer : public vxatest::Recording<VXA::CVXAPlayer> {
 public:
  RealDecoderPlayer(VXA::IClock* clock, const AmrLibraries& libs) : Recording(clock), libs(libs) {}
  VXA::CAudioBase* NewAudioDecoder(int type) override { return NewDecoder(type, this, libs); }
  static VXA::CAudioBase* NewDecoder(int type, VXA::CVXADecoder* owner, const AmrLibraries& libs) {
    if (type == 4) return new VXA::CAMR_NB_Decoder(owner, libs.nbEntry);
    if (type == 5) return new VXA::CAMR_WB_Decoder(owner, libs.wbEntry);
    return VXA::CreateAudioDecoder(type, owner);
  }
  const AmrLibraries& libs;
};

// Speech bytes after the mode byte, from a fixed seed.
Bytes AmrFrame(uint8_t mode, int length, unsigned seed) {
  Bytes frame(static_cast<size_t>(length));
  std::srand(seed);
  for (auto& b : frame) b = static_cast<uint8_t>(std::rand());
  frame[0] = static_cast<uint8_t>((mode << 3) | 0x04);  // quality bit set
  return frame;
}

// The first ADTS frame of a short stereo AAC stream made by ffmpeg.
Bytes FirstAdtsFrame() {
  SoundEnv& env = SoundEnv::Get();
  const std::string aac = env.Path("bounds.aac");
  if (!Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.2 -ac 2 -c:a aac -f adts " + aac))
    return {};
  const Bytes data = ReadBytes(aac);
  if (data.size() < 7) return {};
  const size_t length = static_cast<size_t>(((data[3] & 3) << 11) | (data[4] << 3) | (data[5] >> 5));
  return Bytes(data.begin(), data.begin() + static_cast<long>(std::min(length, data.size())));
}

// A stream of frames FAAD2 refuses at its set-up (here the SSR profile, which it does
// not decode), as a hostile server could send for ever: each try starts on a fresh
// handle, since FAAD2 keeps what a failed set-up allocated and allocates it again.
TEST(AAC, RefusedFramesDoNotGrowMemory) {
  Bytes frame = FirstAdtsFrame();
  ASSERT_GE(frame.size(), 7u);
  frame[2] = static_cast<uint8_t>((frame[2] & 0x3F) | 0x80);
  VXA::CAAC_Decoder decoder(nullptr);
  ASSERT_EQ(decoder.Init(), 1);
  std::vector<int16_t> pcm(VXA::kPcmBufferBytes / 2);
  auto decodeMany = [&](int times) {
    for (int i = 0; i < times; ++i) {
      int pcmBytes = 0, got = 0;
      EXPECT_EQ(decoder.DecodeTo(frame.data(), static_cast<int>(frame.size()), pcm.data(), &pcmBytes, &got), -1);
    }
  };
  decodeMany(10);
  // The heap's bytes in use (0 under AddressSanitizer, whose leak check covers that run).
  const size_t before = mallinfo2().uordblks;
  decodeMany(2000);
  const size_t after = mallinfo2().uordblks;
  const long grown = static_cast<long>(after) - static_cast<long>(before);
  std::printf("2000 refused AAC frames: heap in use grew by %ld bytes\n", grown);
  EXPECT_LT(grown, 64 * 1024);
}

struct FrameCase {
  const char* name;
  int audioType;
  Bytes frame;
  int pcmBytes;  // what one decode yields; -1: not checked (the library decides)
};

std::vector<FrameCase> FrameCases() {
  const Bytes adts = FirstAdtsFrame();
  return {
      // AMR-NB: 12.2 kbit/s needs 32 bytes, 4.75 kbit/s 13, a SID frame 6; no-data 1.
      {"nb_one_byte_12k2", 4, {0x3C}, 0},
      {"nb_12k2_short", 4, AmrFrame(7, 31, 1), 0},
      {"nb_12k2_full", 4, AmrFrame(7, 32, 2), 320},
      {"nb_4k75_short", 4, AmrFrame(0, 12, 3), 0},
      {"nb_4k75_full", 4, AmrFrame(0, 13, 4), 320},
      {"nb_sid_full", 4, AmrFrame(8, 6, 5), 320},
      {"nb_no_data", 4, {0x7C}, 320},
      // AMR-WB: 23.85 kbit/s needs 61 bytes, 6.6 kbit/s 18; no-data 1.
      {"wb_one_byte_23k85", 5, {0x44}, 0},
      {"wb_23k85_short", 5, AmrFrame(8, 60, 6), 0},
      {"wb_23k85_full", 5, AmrFrame(8, 61, 7), 640},
      {"wb_6k6_short", 5, AmrFrame(0, 17, 8), 0},
      {"wb_6k6_full", 5, AmrFrame(0, 18, 9), 640},
      {"wb_no_data", 5, {0x7C}, 640},
      // AAC: FAAD2 looks for an "ADIF" mark in the first frame whatever its length.
      {"aac_one_byte", 3, {'A'}, 0},
      {"aac_three_bytes", 3, {'A', 'D', 'I'}, 0},
      {"aac_adts_header_only", 3, Bytes(adts.begin(), adts.begin() + std::min<long>(7, static_cast<long>(adts.size()))), -1},
      {"aac_adts_full", 3, adts, -1},
      // G.711: a 4-byte header, then a code word per sample.
      {"g711_one_byte", 0, {0x00}, 0},
      {"g711_header_only", 0, {0, 1, 2, 3}, 0},
      {"g711_one_sample", 1, {0, 1, 2, 3, 0xFF}, 2},
      {"g711_frame", 0, Bytes(164, 0xD5), 320},
  };
}

// In a child process: decodes the case's frame, its last byte before a page that cannot
// be read, through both paths; exits with 0 when both gave the PCM the case expects.
[[noreturn]] void DecodeGuardedAndExit(const FrameCase& c, const AmrLibraries& libs) {
  GuardedFrame frame(c.frame);
  if (frame.data == nullptr) std::_Exit(3);
  vxatest::FakeClock clock;
  RealDecoderPlayer player(&clock, libs);
  if (!player.OpenSound(c.audioType, 8000)) std::_Exit(4);
  player.DecodeAudio(frame.data, frame.length);
  const int pushed = player.output != nullptr ? static_cast<int>(player.output->keptBytes.size()) : 0;
  std::unique_ptr<VXA::CAudioBase> decoder(RealDecoderPlayer::NewDecoder(c.audioType, nullptr, libs));
  if (decoder == nullptr || decoder->Init() == 0) std::_Exit(5);
  std::vector<int16_t> pcm(VXA::kPcmBufferBytes / 2);
  int pcmBytes = 0;
  int got = 0;
  decoder->DecodeTo(frame.data, frame.length, pcm.data(), &pcmBytes, &got);
  const int pulled = got == 1 ? pcmBytes : 0;
  if (c.pcmBytes >= 0 && (pushed != c.pcmBytes || pulled != c.pcmBytes)) {
    std::fprintf(stderr, "PCM: %d bytes pushed, %d pulled, %d expected\n", pushed, pulled, c.pcmBytes);
    std::_Exit(6);
  }
  std::_Exit(0);
}

// Each frame, ending where reading further faults, through both decoding paths: the push
// path of kinds 0 and 1 (Decode, its PCM to the sound output) and the pull path of kind 2
// (DecodeTo). Short frames are dropped; nothing is read past any frame.
TEST(AudioFrames, NoReadPastTheFrame) {
  AmrLibraries libs;
  ASSERT_TRUE(libs.nbOk && libs.wbOk);
  for (const FrameCase& c : FrameCases()) {
    ASSERT_FALSE(c.frame.empty()) << c.name;
    EXPECT_EXIT(DecodeGuardedAndExit(c, libs), ::testing::ExitedWithCode(0), "") << c.name;
  }
}

// The player library as the host loads it, its sound on a file PCM.
class SoundLibrary : public mxtest::CPlayerExports {
 public:
  explicit SoundLibrary(const std::string& device) {
    const std::string library = folder.path + "VXA_Player.so";
    std::filesystem::copy_file(VXA_PLAYER_SO, library);
    folder.Write("VXA_Player.ini", "[Config]\nSoundDevice=" + device + "\n");
    // Stays loaded: the library's logger keeps a holder for the life of the process.
    module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    Bind(module);
  }
  bool Bound() const { return Init && DeInit && AddPlayer && DelPlayer && OpenSound && CloseSound && InputFrame; }

  vxatest::TempDir folder;
  void* module = nullptr;
};

// The AMR frames of the table, fed as the host feeds them, each ending where reading
// further faults: what reaches the device is the PCM of the whole frames only, as
// opencore-amr decodes them from a fresh state.
TEST(AudioFrames, OnlyWholeAmrFramesReachTheDevice) {
  AmrLibraries libs;
  ASSERT_TRUE(libs.nbOk && libs.wbOk);
  SoundEnv& env = SoundEnv::Get();
  SoundLibrary lib(env.Device("amr_frames.raw"));
  ASSERT_TRUE(lib.Bound()) << dlerror();
  ASSERT_EQ(lib.Init(), 0);
  const std::vector<FrameCase> cases = FrameCases();
  for (int type : {4, 5}) {
    std::vector<const FrameCase*> rows;
    int wholeBytes = 0;
    for (const FrameCase& c : cases) {
      if (c.audioType != type) continue;
      rows.push_back(&c);
      wholeBytes += c.pcmBytes;
    }
    // Enough rounds of the table to start the device, few enough to fit its queue.
    const int rounds = VXA::CDirectSound::kStartBytes / wholeBytes + 1;
    ASSERT_LE(rounds * wholeBytes, VXA::CDirectSound::kQueueBytes);

    Bytes reference;
    {
      const VXA::AmrEntryPoints& entry = type == 4 ? libs.nbEntry : libs.wbEntry;
      void* state = entry.init();
      for (int r = 0; r < rounds; ++r) {
        for (const FrameCase* c : rows) {
          if (c->pcmBytes == 0) continue;
          Bytes padded(c->frame);
          padded.resize(128, 0);
          int16_t samples[320];
          entry.decode(state, padded.data(), samples, 0);
          const auto* p = reinterpret_cast<const uint8_t*>(samples);
          reference.insert(reference.end(), p, p + c->pcmBytes);
        }
      }
      entry.exit(state);
    }

    const std::string path = env.Path("amr_frames.raw");
    std::filesystem::remove(path);
    const int handle = lib.AddPlayer(0, 0, 0, 0, 0);
    ASSERT_GT(handle, 1);
    ASSERT_EQ(lib.OpenSound(handle, type), 0);
    for (int r = 0; r < rounds; ++r) {
      for (const FrameCase* c : rows) {
        GuardedFrame frame(c->frame);
        ASSERT_NE(frame.data, nullptr);
        int result;
        // A full audio ring (-10): the player's thread is behind, the host retries.
        while ((result = lib.InputFrame(handle, frame.data, frame.length, VXA::kFrameAudio)) == -10) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(result, 0) << c->name;
      }
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto written = [&] {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      return ec ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < end && written() < reference.size() + VXA::CDirectSound::kPeriodBytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(lib.CloseSound(handle), 0);
    EXPECT_EQ(lib.DelPlayer(handle), 0);
    const Bytes played = ReadBytes(path);
    ASSERT_GE(played.size(), reference.size()) << "type " << type;
    size_t mismatch = 0;
    while (mismatch < reference.size() && played[mismatch] == reference[mismatch]) ++mismatch;
    EXPECT_EQ(mismatch, reference.size()) << "type " << type << ": the device's PCM differs from byte " << mismatch;
    for (size_t i = reference.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << "type " << type << " byte " << i;
  }
  EXPECT_EQ(lib.DeInit(), 0);
}

}  // namespace
