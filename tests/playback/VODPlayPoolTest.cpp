// CVODPlayPool with its receiver pool, without a client instance: a view is listed only
// while its task is wanted and the pool open, so that a session closed (its tasks
// abandoned) or an instance stopping never finds a view made after it looked.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "client/playback/VODPlayPool.h"
#include "client/playback/VODStreamPool.h"
#include "client/tasks/ReplayTask.h"

namespace {

TEST(VODPlayPool, NoViewOrReceiverForAnAbandonedTaskOrAClosedPool) {
  struct Case {
    const char* name;
    std::function<void(MX::CTask&, MX::CVODPlayPool&)> before;
  };
  const std::vector<Case> cases = {
      {"the task was abandoned after its own last look (its session closed)",
       [](MX::CTask& task, MX::CVODPlayPool&) { task.Abandon(); }},
      {"the pool was closed (the instance stops)", [](MX::CTask&, MX::CVODPlayPool& views) { views.DeleteAll(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MX::CVODStreamPool streams;
    MX::CVODPlayPool views;
    views.SetStreamPool(&streams);
    auto* task = new MX::CReplayTask();
    task->SetRoute("127.0.0.1", 1);  // refused at once, should a receiver start
    c.before(*task, views);
    EXPECT_EQ(views.AddPlay(task, nullptr), -1);
    EXPECT_EQ(views.Count(), 0);
    EXPECT_EQ(streams.Count(), 0);
    views.DeleteAll();
    task->Release();
  }
}

TEST(VODPlayPool, ViewOfAWantedTaskIsListedWithItsReceiverAndLeavesWithIt) {
  MX::CVODStreamPool streams;
  MX::CVODPlayPool views;
  views.SetStreamPool(&streams);
  auto* task = new MX::CReplayTask();
  task->SetRoute("127.0.0.1", 1);
  int handle = views.AddPlay(task, nullptr);
  EXPECT_GT(handle, 0);
  EXPECT_NE(views.Find(handle), nullptr);
  EXPECT_EQ(streams.Count(), 1);
  views.DeleteAll();
  EXPECT_EQ(views.Find(handle), nullptr);
  EXPECT_EQ(streams.Count(), 0);
  EXPECT_EQ(views.GivenUpCount(), 0);
  task->Release();
}

}  // namespace
