#include <gtest/gtest.h>

#include <atomic>

#include "foundation/Thread.h"
#include "foundation/platform/Platform.h"

using namespace HBX2;

namespace {

class CountingThread : public CThread {
 public:
  std::atomic<int> starts{0}, stops{0}, runs{0};
  void OnStart() override { ++starts; }
  void OnStop() override { ++stops; }
  void Run() override { ++runs; }
};

}  // namespace

TEST(ThreadTest, CreatedSuspendedRunsNothingUntilResume) {
  CountingThread t;
  Platform::Sleep(50);
  EXPECT_EQ(t.starts.load(), 0);
  t.Resume();
  for (int i = 0; i < 200 && t.runs.load() < 3; ++i) Platform::Sleep(5);
  EXPECT_EQ(t.starts.load(), 1);
  EXPECT_GE(t.runs.load(), 3);
  EXPECT_TRUE(t.Stop());
  EXPECT_TRUE(t.HasExited());
  EXPECT_EQ(t.stops.load(), 1);
}
