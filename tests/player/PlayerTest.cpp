// The live player (kind 0): synchronous decoding and drawing, audio ring, sound.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "player/audio/AudioRing.h"
#include "player/VXAPlayer.h"

namespace {

using vxatest::FakeClock;
using vxatest::Frame;
using Player = vxatest::Recording<VXA::CVXAPlayer>;

// Recording::Draw reads the first 4 bytes of the kept picture, which TestCodec copied from the
// frame, so drawn lists frame numbers in the order they were shown; no Step runs, yet all three
// are drawn once the Input calls return.
TEST(LivePlayer, DecodesAndDrawsInTheInputCall) {
  FakeClock clock;
  Player player(&clock);
  int width = -7, height = -7;
  // Before any picture has been decoded, GetResolution answers -1 and leaves its outputs alone,
  // which the -7 sentinels show.
  EXPECT_EQ(player.GetResolution(&width, &height), -1);
  EXPECT_EQ(width, -7);
  for (uint32_t n = 1; n <= 3; ++n) {
    auto f = Frame(n);
    EXPECT_EQ(player.Input(f.data(), static_cast<int>(f.size()), 1, 0, 0), 0);
  }
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2, 3}));
  // TestCodec::Picture sets the codec's size to 16 x 8 on each decode, and from then on
  // GetResolution answers 1 with that size.
  EXPECT_EQ(player.GetResolution(&width, &height), 1);
  EXPECT_EQ(width, vxatest::TestCodec::kWidth);
  EXPECT_EQ(height, vxatest::TestCodec::kHeight);
  // No renderer: the state says so, and decoding goes on.
  EXPECT_EQ(player.RenderState(), VXA::kRenderNone);
  EXPECT_NE(player.LastDecodeTick(), 0u);
}

TEST(LivePlayer, WithoutWindowNothingIsDrawn) {
  FakeClock clock;
  // Window 0 means no window, so the frame is decoded (the codec records its number) but never
  // drawn.
  Player player(&clock, 0);
  auto f = Frame(1);
  EXPECT_EQ(player.Input(f.data(), 100, 0, 0, 0), 0);
  EXPECT_TRUE(player.drawn.empty());
  EXPECT_EQ(player.codec->numbers.size(), 1u);
}

TEST(LivePlayer, CodecResults) {
  FakeClock clock;
  Player player(&clock);
  auto f = Frame(1);
  // DecodeForDisplay hands back result unchanged unless it is 1, so -1 reaches Input's caller as
  // -1, while 0 gives Input 0 with no picture to draw.
  player.codec->result = -1;  // conversion could not be prepared
  EXPECT_EQ(player.Input(f.data(), 100, 0, 0, 0), -1);
  player.codec->result = 0;  // undecodable
  EXPECT_EQ(player.Input(f.data(), 100, 0, 0, 0), 0);
  EXPECT_TRUE(player.drawn.empty());
}

TEST(LivePlayer, UnusableDeviceRefusesVideo) {
  FakeClock clock;
  Player player(&clock);
  // A last draw result of kNotAvailable makes Input answer -11 before the codec is called, so no
  // frame number is recorded.
  player.SetLastRenderResult(VXA::kNotAvailable);
  auto f = Frame(1);
  EXPECT_EQ(player.Input(f.data(), 100, 0, 0, 0), -11);
  EXPECT_TRUE(player.codec->numbers.empty());
}

TEST(LivePlayer, AudioRingHoldsOneHundredFrames) {
  FakeClock clock;
  Player player(&clock);
  auto f = Frame(1, 164);
  // Sound closed: dropped, still 0.
  EXPECT_EQ(player.Input(f.data(), 164, 2, 0, 0), 0);
  ASSERT_TRUE(player.OpenSound(0, 8000));
  // Each accepted frame takes one of the ring's kEntries slots; the next one finds the ring full
  // and Input answers -10.
  for (int i = 0; i < VXA::CAudioRing::kEntries; ++i) ASSERT_EQ(player.Input(f.data(), 164, 2, 0, 0), 0) << i;
  EXPECT_EQ(player.Input(f.data(), 164, 2, 0, 0), -10);
  // One Step, run here on the test thread, hands a single ring entry to the audio decoder and
  // frees one slot for the next input.
  player.Step();
  EXPECT_EQ(player.Input(f.data(), 164, 2, 0, 0), 0);
  // The frame dropped before OpenSound never reaches the decoder.
  ASSERT_NE(player.audio, nullptr);
  EXPECT_EQ(player.audio->frames.size(), 1u);
}

TEST(LivePlayer, ControlChangesNothing) {
  FakeClock clock;
  Player player(&clock);
  // Every command from -3 to 20 answers true, and the frame fed afterwards is still drawn, so none
  // of them paused or stopped decoding.
  for (int command = -3; command <= 20; ++command) EXPECT_TRUE(player.Control(command));
  auto f = Frame(9);
  EXPECT_EQ(player.Input(f.data(), 100, 0, 0, 0), 0);
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{9}));
}

TEST(LivePlayer, PlayPcmOpensTheOutputAndGivesUpWhenFull) {
  FakeClock clock;
  Player player(&clock);
  ASSERT_TRUE(player.OpenSound(1, 44100));
  ASSERT_NE(player.output, nullptr);
  // kQueueBytes + 1 bytes can never fit the output's queue, so the second PlayPcm must give up.
  const std::vector<uint8_t> pcm(VXA::CDirectSound::kQueueBytes + 1, 0x11);
  EXPECT_TRUE(player.PlayPcm(pcm.data(), 320));
  EXPECT_EQ(player.output->opens, 1);
  EXPECT_EQ(player.output->starts, 1);
  EXPECT_EQ(player.output->openedRate, 8000u);  // the rate argument is ignored
  EXPECT_EQ(player.output->keptBytes, std::vector<uint8_t>(320, 0x11));
  clock.TakeSleeps(0);
  // More than the queue holds: three attempts 50 ms apart, then refused.
  EXPECT_FALSE(player.PlayPcm(pcm.data(), VXA::CDirectSound::kQueueBytes + 1));
  EXPECT_EQ(clock.TakeSleeps(0), (std::vector<int>{50, 50, 50}));
}

TEST(LivePlayer, SoundCanBeReopenedAfterClose) {
  FakeClock clock;
  Player player(&clock);
  const std::vector<uint8_t> pcm(100, 0);
  ASSERT_TRUE(player.OpenSound(0, 8000));
  EXPECT_TRUE(player.PlayPcm(pcm.data(), 100));
  player.CloseSound();
  EXPECT_FALSE(player.SoundOpen());
  EXPECT_EQ(player.output->stops, 1);
  // PCM decoded while the sound was being closed does not open the device again.
  EXPECT_FALSE(player.PlayPcm(pcm.data(), 100));
  EXPECT_EQ(player.output->opens, 1);
  ASSERT_TRUE(player.OpenSound(0, 8000));
  EXPECT_TRUE(player.SoundOpen());
  EXPECT_TRUE(player.PlayPcm(pcm.data(), 100));
  // opens reaches 2 on the same RecordingOutput, so reopening reuses the output made by the first
  // OpenSound instead of making another.
  EXPECT_EQ(player.output->opens, 2);
}

TEST(LivePlayer, DecodeToPictureCopiesThePlanarPicture) {
  FakeClock clock;
  Player player(&clock);
  // memcpy stores the number in host byte order; on a little-endian host the frame starts 1, 2, 3,
  // 4, and Picture copies those bytes into the picture.
  auto f = Frame(0x04030201);
  ASSERT_EQ(player.DecodeToPicture(f.data(), 100), 1);
  // A planar picture of 16 x 8 takes w * h * 3 / 2 = 192 bytes, the count CopyPlanarPicture
  // reports.
  std::vector<uint8_t> out(vxatest::TestCodec::kWidth * vxatest::TestCodec::kHeight * 3 / 2, 0);
  EXPECT_EQ(player.CopyPlanarPicture(out.data()), static_cast<int>(out.size()));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 4);
  player.UseCodec(nullptr);
  EXPECT_EQ(player.DecodeToPicture(f.data(), 100), -3);
}

class OsdProbe : public VXA::CD3DRender {
 public:
  using VXA::CD3DRender::osd;
};

TEST(LivePlayer, OsdIndexOutsideZeroToThreeChangesNothing) {
  FakeClock clock;
  Player player(&clock, 0);
  OsdProbe* probe = new OsdProbe();
  player.UseRenderer(probe);
  player.SetOSD(0, "zero", 5, 6, 0x00FF00);
  player.SetOSD(4, "four", 1, 1, 1);
  player.SetOSD(-1, "minus", 1, 1, 1);
  EXPECT_EQ(probe->osd[0].text, "zero");
  EXPECT_EQ(probe->osd[0].x, 5);
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(probe->osd[i].visible);
  player.SetOSD(0, "again", 7, 8, -1);  // -1 keeps the colour
  EXPECT_EQ(probe->osd[0].color, 0x00FF00);
}

// Each case lists the frames SplitAmr should hand to the callback: in these cases splitting stops
// at the first frame whose type is not 7, even when that frame comes first.
TEST(AmrSplit, StopsAtTheFirstFrameOfAnotherMode) {
  struct Case {
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> frames;
  };
  std::vector<uint8_t> a(32, 0xA1), b(32, 0xB2);
  a[0] = 0x3C;  // frame type 7: 12.2 kbit/s
  b[0] = 0x3C;
  std::vector<uint8_t> other(13, 0x22);
  other[0] = 0x04;  // frame type 0
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Ten bytes with a type-7 header are shorter than a 32-byte frame; SplitAmr hands the tail on
  // zero-padded to 32 bytes, as padded shows.
  std::vector<uint8_t> shortTail(10, 0x3C);
  std::vector<uint8_t> padded(shortTail);
  padded.resize(32, 0);
  std::vector<Case> cases = {
      {join({a, other, b}), {a}},
      {join({a, b}), {a, b}},
      {join({other, a}), {}},
      {shortTail, {padded}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::vector<uint8_t>> got;
    VXA::CAudioRing::SplitAmr(cases[i].data.data(), static_cast<int>(cases[i].data.size()),
                              [&](const uint8_t* f, int n) { got.emplace_back(f, f + n); });
    EXPECT_EQ(got, cases[i].frames) << "case " << i;
  }
}

}  // namespace

namespace {

TEST(LivePlayer, CaptureWritesTheCurrentPicture) {
  vxatest::TempDir dir;
  vxatest::FakeClock clock;
  Player player(&clock, 0);
  EXPECT_EQ(player.Capture((dir.path + "none.bmp").c_str(), 0), -3);
  auto f = Frame(0x80108010);  // Y0 U Y1 V = 16 128 16 128
  ASSERT_EQ(player.Input(f.data(), 100, 0, 0, 0), 0);
  const int w = vxatest::TestCodec::kWidth, h = vxatest::TestCodec::kHeight;
  // Format 0 writes a bitmap of a 54-byte header plus 4 bytes per pixel: 54 + 16 * 8 * 4 = 566
  // bytes, which is also the returned size.
  EXPECT_EQ(player.Capture((dir.path + "a.bmp").c_str(), 0), 54 + w * h * 4);
  EXPECT_EQ(std::filesystem::file_size(dir.path + "a.bmp"), static_cast<uintmax_t>(54 + w * h * 4));
  EXPECT_GT(player.Capture((dir.path + "a.jpg").c_str(), 1), 0);
  // Format 2 is refused with -1 and no file is left behind.
  EXPECT_EQ(player.Capture((dir.path + "a.png").c_str(), 2), -1);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "a.png"));
}

}  // namespace
