// Unloading: a host that loads libmx_video.so, starts work and then unloads it (or just
// exits) ends in bounded time, and the player library is de-initialised. Under
// AddressSanitizer the host also reports no leaks (a leak fails its exit code).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/client/ClientTestUtil.h"

using namespace mxtest;

namespace {

class UnloadTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UnloadTest, HostEndsInBoundedTimeAndThePlayerIsDeInitialised) {
  CLibraryCopy lib(Player::kFull, 0, false);
  CProcessResult r = RunProcess({MX_UNLOAD_HOST, lib.LibraryPath(), GetParam()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\nVXAPlayer_DeInit\n");
}

// The tasks are all waiting for a platform server that never answers (10 s each): the
// unload ends their waits instead of waiting them out.
TEST_P(UnloadTest, TasksWaitingForTheirRepliesDoNotHoldTheUnloadUp) {
  CSilentServer platform;
  CLibraryCopy lib(Player::kFull, 0, false);
  CProcessResult r = RunProcess({MX_UNLOAD_HOST, lib.LibraryPath(), GetParam(), std::to_string(platform.Port())});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.seconds, 5.0);
  EXPECT_GT(platform.Accepted(), 0);
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\nVXAPlayer_DeInit\n");
}

// The same on a busy machine (two spinning threads beside the host): tasks that only
// begin to open their connections after the unload started are ended as well, since the
// abort reaches work that starts after it. Meant for the sanitizer builds too.
TEST_P(UnloadTest, TasksOpeningTheirConnectionsOnABusyMachineDoNotHoldTheUnloadUp) {
  CSilentServer platform;
  CLibraryCopy lib(Player::kFull, 0, false);
  std::atomic<bool> spin{true};
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i)
    busy.emplace_back([&] {
      while (spin.load(std::memory_order_relaxed)) {
      }
    });
  CProcessResult r = RunProcess({MX_UNLOAD_HOST, lib.LibraryPath(), GetParam(), std::to_string(platform.Port())});
  spin = false;
  for (std::thread& t : busy) t.join();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_LT(r.seconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, UnloadTest, ::testing::Values("unload", "exit"));

}  // namespace
