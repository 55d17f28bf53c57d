// The audio decoders against the G.711 code tables, ffmpeg's decode of the same bytes
// and the opencore-amr libraries.
#include <gtest/gtest.h>

#include "player/Module.h"
#include "player/audio/AMRDecoder.h"
#include "player/audio/G711Decoder.h"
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
  VXA::CModule nb, wb;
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
    EXPECT_EQ(d->DecodeTo(wide ? frame.data() : frames.data(), 32, pcm.data(), &bytes, &got), 32);
    EXPECT_EQ(bytes, wide ? 640 : 320);
    EXPECT_EQ(got, 1);
    delete d;
  }
}

}  // namespace
