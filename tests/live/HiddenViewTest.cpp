// A live view's hidden state against a real frame store and window state: what it does
// once hidden, how it sleeps, and where it starts reading again when seen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "client/live/HiddenView.h"

namespace {

using MX::CFrameStore;
using MX::CHiddenView;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class HiddenViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t byte = 1;
    // Frames 1 to 4: a key frame, a picture, a key frame, a picture.
    for (int type : {0, 1, 0, 1}) ASSERT_TRUE(store.Publish(type, &byte, 1));
  }
  bool Hidden() {
    return view.Hidden(store, cursor, [this] { return done.load(); }, [this] { ++clears; });
  }

  CFrameStore store;
  CFrameStore::Cursor cursor;  // at frame 1
  std::shared_ptr<HBX2::CWindowState> state = std::make_shared<HBX2::CWindowState>();
  CHiddenView view{state};
  std::atomic<bool> done{false};
  int clears = 0;
};

TEST_F(HiddenViewTest, ViewableWindowOrNoneReadsOn) {
  EXPECT_FALSE(Hidden());
  CHiddenView none(nullptr);  // window 0
  EXPECT_FALSE(none.Hidden(store, cursor, [] { return false; }, [this] { ++clears; }));
  EXPECT_EQ(cursor.seq, 1u) << "a view never hidden stays where it reads";
  EXPECT_EQ(clears, 0);
}

TEST_F(HiddenViewTest, HiddenClearsThePlayerOnceAndSeenAgainStartsAtTheLastKeyFrame) {
  state->Set(false);
  done = true;  // each pass returns at once
  EXPECT_TRUE(Hidden());
  EXPECT_TRUE(Hidden());
  EXPECT_EQ(clears, 1) << "the player is cleared once per hiding";
  EXPECT_EQ(view.Hides(), 1);
  state->Set(true);
  EXPECT_FALSE(Hidden());
  EXPECT_EQ(cursor.seq, 3u) << "seen again at the last key frame";
  // Hidden and seen a second time.
  state->Set(false);
  EXPECT_TRUE(Hidden());
  EXPECT_EQ(clears, 2);
  EXPECT_EQ(view.Hides(), 2);
}

// The sleep of a hidden view ends when the window is mapped, or when a stop changes what
// `done` reads and wakes it; otherwise after its bound (one wake-up a second).
TEST_F(HiddenViewTest, SleepEndsAtAMapOrAWake) {
  state->Set(false);
  const struct {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"mapped", [this] { state->Set(true); }},
      {"woken for a stop", [this] {
         done = true;
         view.Wake();
       }},
  };
  for (const auto& c : cases) {
    state->Set(false);
    done = false;
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.act();
    });
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(Hidden());
    const double ms = MsSince(start);
    other.join();
    std::printf("[ figures  ] %s: the sleep ended after %.1f ms (the change came after 50 ms)\n", c.what, ms);
    EXPECT_LT(ms, 800) << c.what << ": the sleep ran to its bound of " << CHiddenView::kHiddenCheckMs << " ms";
  }
  // Nobody wakes it: one pass a second.
  state->Set(false);
  done = false;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(Hidden());
  EXPECT_GE(MsSince(start), CHiddenView::kHiddenCheckMs - 50);
}

}  // namespace
