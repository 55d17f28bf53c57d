// The playback player (kind 1): queue, pacing, pause, single step, speed, clearing and
// audio, with its thread step driven by the test on a fake clock.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "player/VXAPlayerEx.h"

namespace {

using vxatest::FakeClock;
using vxatest::Frame;
using PlayerEx = vxatest::Recording<VXA::CVXAPlayerEx>;

// Builds a test frame carrying number and length and inputs it as type 1 with the given timestamp.
// The number is what drawn records, so tests compare the order in which pictures were drawn.
int Push(PlayerEx& player, uint32_t number, uint32_t timestampMs, size_t length = 100) {
  auto f = Frame(number, length);
  return player.Input(f.data(), static_cast<int>(f.size()), 1, timestampMs, 0);
}

// Ten frames fill the queue and the eleventh gets -10. One Step takes frame 1 and frees one entry,
// so 11 fits and 12 is refused. Ten more steps draw 2 to 11: eleven steps, eleven pictures.
TEST(PlaybackPlayer, QueuesExactlyTenVideoFrames) {
  FakeClock clock;
  PlayerEx player(&clock);
  for (uint32_t n = 1; n <= 10; ++n) ASSERT_EQ(Push(player, n, n * 40), 0) << n;
  EXPECT_EQ(Push(player, 11, 440), -10);
  player.Step();
  EXPECT_EQ(Push(player, 11, 440), 0);
  EXPECT_EQ(Push(player, 12, 480), -10);
  for (int i = 0; i < 10; ++i) player.Step();
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Null data gives -3 and a length of zero or less gives -9. Type 2 audio with the sound closed
// returns 0 without adding to the cache count. Once the codec is removed, video is refused with
// -3.
TEST(PlaybackPlayer, InputCodes) {
  FakeClock clock;
  PlayerEx player(&clock);
  auto f = Frame(1);
  EXPECT_EQ(player.Input(nullptr, 100, 1, 0, 0), -3);
  EXPECT_EQ(player.Input(f.data(), 0, 1, 0, 0), -9);
  EXPECT_EQ(player.Input(f.data(), -1, 1, 0, 0), -9);
  // Audio while the sound is closed: accepted and dropped.
  EXPECT_EQ(player.Input(f.data(), 100, 2, 0, 0), 0);
  EXPECT_EQ(player.GetCacheCount(), 0);
  player.UseCodec(nullptr);
  EXPECT_EQ(player.Input(f.data(), 100, 1, 0, 0), -3);
}

// The 1000-byte frame is handed to the codec from inside the slab, while the 600000-byte one comes
// from outside it, with its full length and number. The cache count sums both, 601000 bytes. Frame
// 3 is cleared without being taken and frame 4 queued after it, covering the clear path for such
// frames.
TEST(PlaybackPlayer, LargeFrameHasItsOwnAllocation) {
  FakeClock clock;
  PlayerEx player(&clock);
  const size_t big = 600000;
  ASSERT_EQ(Push(player, 1, 0, 1000), 0);
  ASSERT_EQ(Push(player, 2, 40, big), 0);
  EXPECT_EQ(player.GetCacheCount(), static_cast<int>(1000 + big));
  player.Step();
  player.Step();
  ASSERT_EQ(player.codec->received.size(), 2u);
  const uint8_t* slab = player.Slab();
  auto inSlab = [&](const uint8_t* p) { return p >= slab && p < slab + VXA::CVXAPlayerEx::kSlabBytes; };
  EXPECT_TRUE(inSlab(player.codec->received[0]));
  EXPECT_FALSE(inSlab(player.codec->received[1]));
  EXPECT_EQ(player.codec->lengths[1], static_cast<int>(big));
  EXPECT_EQ(player.codec->numbers[1], 2u);
  EXPECT_EQ(player.GetCacheCount(), 0);
  // Queued again and cleared before it was taken: freed by the clear (leak checkers).
  ASSERT_EQ(Push(player, 3, 80, big), 0);
  EXPECT_TRUE(player.ClearBuffer());
  ASSERT_EQ(Push(player, 4, 120, big), 0);
}

// The cache count is in bytes: three 1000-byte frames give 3000, and one Step takes one frame,
// leaving 2000.
TEST(PlaybackPlayer, CacheCountIsQueuedMinusTaken) {
  FakeClock clock;
  PlayerEx player(&clock);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Push(player, n, n * 40, 1000), 0);
  EXPECT_EQ(player.GetCacheCount(), 3000);
  player.Step();
  EXPECT_EQ(player.GetCacheCount(), 2000);
}

struct PacingCase {
  int command;
  uint32_t gapMs;
  std::vector<int> sleeps;  // waits of 10 ms or more before the second picture
};

class Pacing : public ::testing::TestWithParam<PacingCase> {};

// Control sets the speed before any frame arrives. The second Step waits for the timestamp gap
// scaled by the speed factor: with command 0 and a 40 ms gap, 0.8 × 40 = 32 ms.
TEST_P(Pacing, WaitsForTheScaledGap) {
  const PacingCase& c = GetParam();
  FakeClock clock;
  PlayerEx player(&clock);
  player.Control(c.command);
  ASSERT_EQ(Push(player, 1, 1000), 0);
  ASSERT_EQ(Push(player, 2, 1000 + c.gapMs), 0);
  player.Step();
  // The first picture after creation is not waited for.
  EXPECT_TRUE(clock.TakeSleeps().empty());
  player.Step();
  EXPECT_EQ(clock.TakeSleeps(), c.sleeps);
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2}));
}

// The factors are those SpeedCommands checks: 0.8, 1.6, 0.4 and 3.2. Scaled gaps of 128 and 160 ms
// are both treated as jumps, and 9.6 ms falls below the 10 ms that sleeps records.
INSTANTIATE_TEST_SUITE_P(Cases, Pacing,
                         ::testing::Values(PacingCase{0, 40, {32}},   // 0.8 x 40 ms
                                           PacingCase{0, 200, {}},    // 160 ms: a jump, not waited
                                           PacingCase{0, 12, {}},     // 9.6 ms: too short to wait
                                           PacingCase{6, 40, {64}},   // 1.6 x 40 ms
                                           PacingCase{4, 40, {16}},   // 0.4 x 40 ms
                                           PacingCase{7, 40, {}}),    // 128 ms
                         [](const ::testing::TestParamInfo<PacingCase>& info) {
                           // The gap is part of the name because command 0 appears with three
                           // gaps.
                           return "Command" + std::to_string(info.param.command) + "Gap" +
                                  std::to_string(info.param.gapMs);
                         });

// The scaled gap of 32 ms minus the 12 ms already advanced leaves a 20 ms wait.
TEST(PlaybackPlayer, PacingCountsTheTimeAlreadySpent) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_EQ(Push(player, 1, 0), 0);
  ASSERT_EQ(Push(player, 2, 40), 0);
  player.Step();
  clock.Advance(12);
  player.Step();
  EXPECT_EQ(clock.TakeSleeps(), (std::vector<int>{20}));
}

// Discards the waits recorded so far, so only the second Step's waits are checked.
TEST(PlaybackPlayer, FirstFrameAfterClearIsNotWaitedFor) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_EQ(Push(player, 1, 0), 0);
  player.Step();
  EXPECT_TRUE(player.ClearBuffer());
  ASSERT_EQ(Push(player, 2, 40), 0);
  clock.TakeSleeps();
  player.Step();
  EXPECT_TRUE(clock.TakeSleeps().empty());
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2}));
}

// Command 3 lets the next Step draw frame 2, after which the player is paused and no longer
// stepping. Two more steps draw nothing, so frames 3 and 4, 200 bytes, stay queued. Command 0
// resumes playback and the next Step draws 3.
TEST(PlaybackPlayer, SingleStepDrawsOneFrameThenPauses) {
  FakeClock clock;
  PlayerEx player(&clock);
  for (uint32_t n = 1; n <= 4; ++n) ASSERT_EQ(Push(player, n, n * 40), 0);
  player.Step();
  EXPECT_TRUE(player.Control(3));
  player.Step();
  EXPECT_TRUE(player.IsPaused());
  EXPECT_FALSE(player.IsStepping());
  player.Step();
  player.Step();
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(player.GetCacheCount(), 200);
  EXPECT_TRUE(player.Control(0));
  player.Step();
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{1, 2, 3}));
}

// A paused Step waits 50 ms without taking the frame, so its 100 bytes stay counted.
TEST(PlaybackPlayer, PauseHoldsTheQueue) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_EQ(Push(player, 1, 0), 0);
  EXPECT_TRUE(player.Control(2));
  clock.TakeSleeps(0);
  player.Step();
  EXPECT_EQ(clock.TakeSleeps(0), (std::vector<int>{50}));
  EXPECT_TRUE(player.drawn.empty());
  EXPECT_EQ(player.GetCacheCount(), 100);
}

// With one Step per pushed frame, only 6, 12 and 18 of the 20 frames are drawn.
TEST(PlaybackPlayer, SkipFourDrawsEverySixthPicture) {
  FakeClock clock;
  PlayerEx player(&clock);
  EXPECT_TRUE(player.Control(5));
  EXPECT_EQ(player.Skip(), 4u);
  EXPECT_FLOAT_EQ(player.SpeedFactor(), 0.2f);
  EXPECT_EQ(player.GetInterval(), 5);
  for (uint32_t n = 1; n <= 20; ++n) {
    ASSERT_EQ(Push(player, n, n * 40), 0);
    player.Step();
  }
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{6, 12, 18}));
  // Every picture was decoded all the same.
  EXPECT_EQ(player.codec->numbers.size(), 20u);
}

// Commands 9 and 42 return true but leave the 12.8 set by command 11 unchanged. Command 1 gives
// 0.8, the factor command 0 paced with. Only commands 5 and 8 set a skip, 4 and 8, and a shorter
// interval, 5 and 1.
TEST(PlaybackPlayer, SpeedCommands) {
  struct Case {
    int command;
    float speed;
    int interval;
    uint32_t skip;
  };
  FakeClock clock;
  PlayerEx player(&clock);
  for (const Case& c : {Case{4, 0.4f, 10, 0}, Case{5, 0.2f, 5, 4}, Case{6, 1.6f, 10, 0}, Case{7, 3.2f, 10, 0},
                        Case{8, 0.1f, 1, 8}, Case{10, 6.4f, 10, 0}, Case{11, 12.8f, 10, 0},
                        Case{9, 12.8f, 10, 0}, Case{42, 12.8f, 10, 0}, Case{1, 0.8f, 10, 0}}) {
    EXPECT_TRUE(player.Control(c.command));
    EXPECT_FLOAT_EQ(player.SpeedFactor(), c.speed) << c.command;
    EXPECT_EQ(player.GetInterval(), c.interval) << c.command;
    EXPECT_EQ(player.Skip(), c.skip) << c.command;
  }
}

// Sound opened at 12.8 stays open, while 1.6 closes it and keeps it wanted. Command 0 reopens it
// only while it is wanted, so after CloseSound it stays closed.
TEST(PlaybackPlayer, SpeedCommandsMuteAndPlayRestoresSound) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_TRUE(player.OpenSound(0, 8000));
  EXPECT_TRUE(player.Control(11));
  EXPECT_TRUE(player.SoundOpen());
  EXPECT_TRUE(player.Control(6));
  EXPECT_FALSE(player.SoundOpen());
  EXPECT_TRUE(player.SoundWanted());
  EXPECT_TRUE(player.Control(0));
  EXPECT_TRUE(player.SoundOpen());
  player.CloseSound();
  EXPECT_TRUE(player.Control(0));
  EXPECT_FALSE(player.SoundOpen());
}

// Clearing a paused player resumes it and keeps the 1.6 speed. It frees all ten entries: ten
// pushes fit, the eleventh gets -10, and the next Step draws frame 101.
TEST(PlaybackPlayer, ClearBufferOnPausedPlayerLeavesItPlaying) {
  FakeClock clock;
  PlayerEx player(&clock);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(Push(player, n, n * 40), 0);
  EXPECT_TRUE(player.Control(6));
  EXPECT_TRUE(player.Control(2));
  ASSERT_TRUE(player.IsPaused());
  EXPECT_TRUE(player.ClearBuffer());
  EXPECT_FALSE(player.IsPaused());
  EXPECT_FLOAT_EQ(player.SpeedFactor(), 1.6f);  // speed settings stay
  EXPECT_EQ(player.GetCacheCount(), 0);
  // All ten entries are free again.
  for (uint32_t n = 1; n <= 10; ++n) ASSERT_EQ(Push(player, 100 + n, n * 40), 0);
  EXPECT_EQ(Push(player, 111, 480), -10);
  player.Step();
  EXPECT_EQ(player.drawn, (std::vector<uint32_t>{101}));
}

// The 45 bytes hold a 32-byte frame followed by a 13-byte one. Type 3 input is dropped before
// OpenSound. After it, one Step gives the decoder a single frame equal to the first 32 bytes.
TEST(PlaybackPlayer, AmrFrameIsSplitBeforeDecoding) {
  FakeClock clock;
  PlayerEx player(&clock);
  std::vector<uint8_t> frame(32 + 13, 0x77);
  frame[0] = 0x3C;   // mode 7 (12.2 kbit/s)
  frame[32] = 0x04;  // mode 0
  // Before OpenSound: accepted, never played.
  EXPECT_EQ(player.Input(frame.data(), static_cast<int>(frame.size()), 3, 0, 0), 0);
  ASSERT_TRUE(player.OpenSound(4, 8000));
  EXPECT_EQ(player.Input(frame.data(), static_cast<int>(frame.size()), 3, 0, 0), 0);
  player.Step();
  ASSERT_NE(player.audio, nullptr);
  ASSERT_EQ(player.audio->frames.size(), 1u);
  EXPECT_EQ(player.audio->frames[0], std::vector<uint8_t>(frame.begin(), frame.begin() + 32));
}

// All five type 2 inputs return 0, and five steps run with the sound open.
TEST(PlaybackPlayer, AudioTypeTwoIsAcceptedAndNotDecoded) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_TRUE(player.OpenSound(2, 8000));
  auto f = Frame(1, 164);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(player.Input(f.data(), 164, 2, 0, 0), 0);
  for (int i = 0; i < 5; ++i) player.Step();
  // The test factory makes a decoder for every type; the real one none for type 2.
  EXPECT_EQ(VXA::CreateAudioDecoder(2, &player), nullptr);
}

// The three audio frames are cleared before any Step, so the decoder receives none.
TEST(PlaybackPlayer, ClearBufferDropsQueuedAudio) {
  FakeClock clock;
  PlayerEx player(&clock);
  ASSERT_TRUE(player.OpenSound(0, 8000));
  auto f = Frame(1, 164);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(player.Input(f.data(), 164, 2, 0, 0), 0);
  EXPECT_TRUE(player.ClearBuffer());
  for (int i = 0; i < 3; ++i) player.Step();
  EXPECT_TRUE(player.audio->frames.empty());
}

}  // namespace
