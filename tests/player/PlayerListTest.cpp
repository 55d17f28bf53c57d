// The player list: creation by kind, handles, removal and the status report.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "player/VXAPlayer.h"
#include "player/VXAPlayerList.h"

namespace {

using vxatest::FakeClock;

// A list whose live players (kind 0) carry status ticks the test sets.
class TickedList : public VXA::CVXAPlayerList {
 public:
  class Player : public VXA::CVXAPlayer {
   public:
    using CVXAPlayer::CVXAPlayer;
    void SetTicks(uint32_t receive, uint32_t decode, uint32_t render) {
      lastReceiveTick.store(receive);
      lastDecodeTick.store(decode);
      lastRenderTick.store(render);
    }
  };
  using CVXAPlayerList::CVXAPlayerList;
  Player* Live(int handle) { return static_cast<Player*>(Find(handle).get()); }

 protected:
  VXA::CVXADecoder* NewPlayer(int width, int height, VXA::WindowId window, int codec, int option, int kind) override {
    if (kind != VXA::kKindPlayer) return CVXAPlayerList::NewPlayer(width, height, window, codec, option, kind);
    return new Player(width, height, window, codec, option);
  }
};

TEST(PlayerList, HandlesByKind) {
  FakeClock clock;
  VXA::CVXAPlayerList list(&clock);
  EXPECT_EQ(list.Add(0, 0, 0, 0, 0, 3), -1);
  EXPECT_EQ(list.Add(0, 0, 0, 0, 0, -1), -1);
  int live = list.Add(352, 288, 0, 0, 0, VXA::kKindPlayer);
  int playback = list.Add(352, 288, 0, 1, 1, VXA::kKindPlayerEx);
  ASSERT_GT(live, 1);
  ASSERT_GT(playback, 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Find(live)->Kind(), VXA::kKindPlayer);
  EXPECT_EQ(list.Find(playback)->Kind(), VXA::kKindPlayerEx);
  EXPECT_EQ(list.Find(playback)->CodecSelector(), 1);
  // Decoder set-up turns the drawing option of a player without a window into 3.
  EXPECT_EQ(list.Find(playback)->DrawOption(), 3);
  list.Remove(live);
  list.Remove(live);
  list.Remove(12345);
  EXPECT_FALSE(list.Contains(live));
  EXPECT_TRUE(list.Contains(playback));
  EXPECT_EQ(list.Count(), 1);
}

// A live player without sound sleeps until sound opens; removing it wakes it at once
// instead of waiting out its sleep (which held every view's stop for 5 s).
TEST(PlayerList, RemovingASleepingLivePlayerDoesNotWaitOutItsSleep) {
  VXA::CVXAPlayerList list;
  const int handle = list.Add(0, 0, 0, 0, 0, VXA::kKindPlayer);
  ASSERT_GT(handle, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into its sleep
  const auto start = std::chrono::steady_clock::now();
  list.Remove(handle);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A call that holds a player keeps its codec and sound until it lets go: removal only
// stops the player's thread (an ASan build catches a use after free here).
TEST(PlayerList, ALookupKeepsThePlayerAndItsResourcesAliveAfterRemoval) {
  FakeClock clock;
  VXA::CVXAPlayerList list(&clock);
  for (int kind : {VXA::kKindPlayer, VXA::kKindPlayerEx}) {
    int handle = list.Add(0, 0, 0, 0, 0, kind);
    ASSERT_GT(handle, 1);
    std::shared_ptr<VXA::CVXADecoder> pinned = list.Find(handle);
    list.Remove(handle);
    EXPECT_FALSE(list.Contains(handle));
    EXPECT_TRUE(pinned->Thread()->HasExited());
    EXPECT_NE(pinned->Codec(), nullptr);
    EXPECT_EQ(pinned->GetCacheCount(), 0);
    pinned->OpenSound(0, 8000);
    pinned->CloseSound();
    EXPECT_EQ(pinned->Capture("/nonexistent/x.jpg", 1), -3);
  }
}

TEST(PlayerList, ReportLines) {
  FakeClock clock;
  TickedList list(&clock);
  int a = list.Add(0, 0, 0, 0, 0, VXA::kKindPlayer);
  int b = list.Add(0, 0, 0, 0, 0, VXA::kKindPlayerEx);
  list.Live(a)->SetTicks(11, 22, 33);
  std::vector<std::string> lines = list.ReportLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Player Count:2");
  EXPECT_EQ(lines[1], "Player :[" + std::to_string(a) +
                          "]; Last Receive time :[11]; Last DecoderN time :[22]; Last Rendertime :[33]");
  EXPECT_EQ(lines[2].rfind("Player :[" + std::to_string(b) + "]", 0), 0u);
}

// The report thread rests in its thread's pause, which a stop ends at once, rather than
// in a sleep of its own; it looks at the report time once a second.
TEST(PlayerList, ReportStepDoesNotSleep) {
  FakeClock clock;
  VXA::CVXAPlayerList list(&clock);
  clock.TakeSleeps(0);
  list.Step();
  EXPECT_TRUE(clock.TakeSleeps(0).empty());
  EXPECT_EQ(list.GetInterval(), 1000);
}

}  // namespace
