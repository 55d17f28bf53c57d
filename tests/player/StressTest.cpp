// A running playback player fed by one thread while another steers it (for the thread
// sanitizer), and list removal of running players.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "player/VXAPlayerList.h"

namespace {

using vxatest::Frame;

// One thread feeds 400 video frames with timestamps 5 apart plus an audio frame each, while
// another cycles Control through commands 0 to 11, clearing the buffer and closing and reopening
// the sound along the way, so the thread sanitizer sees every call overlap.
TEST(PlayerThreads, FeedWhileSteering) {
  vxatest::Recording<VXA::CVXAPlayerEx> player(VXA::RealClock());
  ASSERT_TRUE(player.OpenSound(0, 8000));
  player.Start();
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread feeder([&] {
    auto video = Frame(1, 2000);
    auto audio = Frame(2, 164);
    for (uint32_t n = 0; n < 400; ++n) {
      // A video input counts as taken only when it answers 0; refusals while the buffer is full
      // are allowed.
      if (player.Input(video.data(), 2000, 1, n * 5, 0) == 0) ++taken;
      player.Input(audio.data(), 164, 2, 0, 0);
      if (n % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  std::thread steering([&] {
    int command = 0;
    while (!done) {
      player.Control(command);
      command = (command + 1) % 12;
      player.GetCacheCount();
      if (command == 5) player.ClearBuffer();
      if (command == 7) player.CloseSound();
      if (command == 9) player.OpenSound(0, 8000);
      player.Redraw();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  feeder.join();
  steering.join();
  player.Control(0);
  player.Stop();
  EXPECT_TRUE(player.HasExited());
  EXPECT_GT(taken.load(), 0);
}

TEST(PlayerThreads, ListRemovesRunningPlayers) {
  VXA::CVXAPlayerList list;
  list.Resume();
  std::vector<int> handles;
  // Kinds alternate 0 and 1 while the list's thread runs, so removal from another thread must stop
  // players of both kinds mid-run.
  for (int kind : {0, 1, 0, 1}) handles.push_back(list.Add(0, 0, 0, 0, 0, kind));
  std::thread remover([&] {
    for (int h : handles) list.Remove(h);
  });
  remover.join();
  EXPECT_EQ(list.Count(), 0);
  list.Stop();
}

}  // namespace
