/*
 * Tests CThread's life cycle through small subclasses that count their OnStart, Run and OnStop
 * calls. A thread starts suspended, Resume lets it repeat Run, Suspend inside Run parks it, and
 * Stop ends it, running OnStop on the thread itself rather than on the caller. A Run that never
 * returns makes Stop give up after about five seconds, leaving teardown to the thread once the
 * pass returns; StopTogether puts one such bound on a whole group. CThreadList tests cover
 * choosing an idle worker, removing exited threads and deleting every thread when the list is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>
#include <stdexcept>
#include <thread>

#include "foundation/Thread.h"
#include "foundation/ThreadList.h"
#include "foundation/platform/Platform.h"
#include "tests/support/WaitFor.h"

using namespace HBX2;

namespace {

class CountingThread : public CThread {
 public:
  // Atomic because the worker thread writes these counters while the test thread reads them.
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
  // Polls at most 200 times 5 ms, about one second, for three passes.
  for (int i = 0; i < 200 && t.runs.load() < 3; ++i) Platform::Sleep(5);
  EXPECT_EQ(t.starts.load(), 1);
  EXPECT_GE(t.runs.load(), 3);
  EXPECT_TRUE(t.Stop());
  EXPECT_TRUE(t.HasExited());
  EXPECT_EQ(t.stops.load(), 1);
}

namespace {

template <class Pred>
bool WaitFor(Pred pred, int ms = 3000) {
  // Gives the shared helper a default bound of 3000 ms.
  return mxtest::WaitFor(pred, ms);
}

class RecordingThread : public CThread {
 public:
  std::atomic<int> starts{0}, stops{0}, runs{0};
  std::atomic<bool> stopOnCaller{false};
  // Set during construction, so it holds the test thread's id; OnStop compares against it to
  // record whether teardown ran on the caller.
  std::thread::id owner = std::this_thread::get_id();
  void OnStart() override { ++starts; }
  void OnStop() override {
    if (std::this_thread::get_id() == owner) stopOnCaller = true;
    ++stops;
  }
  void Run() override { ++runs; }
};

// Suspends itself after every pass, as an idle worker does.
class SelfSuspendingThread : public RecordingThread {
 public:
  void Run() override {
    ++runs;
    // Parks the thread after each pass, so every Resume allows exactly one more pass.
    Suspend();
  }
};

// Stays in Run until released.
class BlockingThread : public RecordingThread {
 public:
  std::atomic<bool> release{false};
  std::atomic<bool> inRun{false};
  void Run() override {
    // Set before the loop, so the test can wait until the pass is really under way before it calls
    // Stop.
    inRun = true;
    while (!release.load()) Platform::Sleep(5);
  }
};

class ThrowingThread : public RecordingThread {
 public:
  void Run() override {
    ++runs;
    // Every pass throws; ThrowingRunKeepsBeingCalled shows that passes keep coming and the thread
    // does not exit.
    throw std::runtime_error("pass failed");
  }
};

// Counts destructor calls of Counted wrappers; tests that check it reset it to zero first.
std::atomic<int> g_destroyed{0};
template <class T>
class Counted : public T {
 public:
  ~Counted() override { ++g_destroyed; }
};
using CountedThread = Counted<SelfSuspendingThread>;

}  // namespace

TEST(ThreadTest, StopOfANeverResumedThreadRunsOnStopOnTheThread) {
  RecordingThread t;
  EXPECT_TRUE(t.IsSuspended());
  EXPECT_TRUE(t.Stop());
  EXPECT_TRUE(t.HasExited());
  EXPECT_EQ(t.stops.load(), 1);
  // Even a thread that never ran a pass had OnStop called on its own thread, not on the one
  // calling Stop.
  EXPECT_FALSE(t.stopOnCaller.load());
  EXPECT_EQ(t.runs.load(), 0);
}

TEST(ThreadTest, StopOfASelfSuspendedThreadResumesIt) {
  SelfSuspendingThread t;
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 1 && t.IsSuspended(); }));
  // Waits a little longer to show that a parked thread starts no extra pass.
  Platform::Sleep(30);
  EXPECT_EQ(t.runs.load(), 1) << "a suspended thread must not run";
  EXPECT_TRUE(t.Stop());
  EXPECT_TRUE(t.HasExited());
  EXPECT_EQ(t.stops.load(), 1);
  EXPECT_FALSE(t.stopOnCaller.load());
}

TEST(ThreadTest, ResumeGivesASelfSuspendedThreadOneMorePass) {
  SelfSuspendingThread t;
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 1 && t.IsSuspended(); }));
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 2 && t.IsSuspended(); }));
  Platform::Sleep(30);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_TRUE(t.Stop());
}

// A thread stuck in its pass is given up whole: its teardown (OnStop) never runs beside
// the pass, only on the thread itself once the pass returns.
TEST(ThreadTest, RunThatNeverReturnsIsGivenUpAfterAboutFiveSecondsWithItsTeardownLeftToIt) {
  auto* t = new BlockingThread;
  t->Resume();
  ASSERT_TRUE(WaitFor([&] { return t->inRun.load(); }));
  uint32_t start = Platform::GetTickCount();
  EXPECT_FALSE(t->Stop());
  uint32_t took = Platform::GetTickCount() - start;
  // Stop gives up after about 5000 ms; 4900 allows for tick granularity and 8000 for a loaded
  // machine.
  EXPECT_GE(took, 4900u);
  EXPECT_LE(took, 8000u);
  EXPECT_FALSE(t->HasExited());
  EXPECT_TRUE(t->IsGivenUp());
  // The pass is still running, so OnStop must not have run yet.
  EXPECT_EQ(t->stops.load(), 0) << "no teardown beside the running pass";
  t->release = true;
  ASSERT_TRUE(WaitFor([&] { return t->HasExited(); }));
  EXPECT_EQ(t->stops.load(), 1);
  EXPECT_FALSE(t->stopOnCaller.load());
  CThread::DeleteThread(t);
}

TEST(ThreadTest, StopTogetherWaitsOneBoundForAllThreads) {
  std::vector<std::unique_ptr<BlockingThread>> stuck;
  std::vector<std::unique_ptr<RecordingThread>> quick;
  std::vector<CThread*> all;
  for (int i = 0; i < 3; ++i) {
    stuck.emplace_back(new BlockingThread);
    quick.emplace_back(new RecordingThread);
    all.push_back(stuck.back().get());
    all.push_back(quick.back().get());
  }
  for (CThread* t : all) t->Resume();
  ASSERT_TRUE(WaitFor([&] {
    for (auto& t : stuck)
      if (!t->inRun.load()) return false;
    return true;
  }));
  uint32_t start = Platform::GetTickCount();
  CThread::StopTogether(all);
  uint32_t took = Platform::GetTickCount() - start;
  // Three stuck threads with a bound each would take about 15 s; staying within 8000 ms shows the
  // bound is shared.
  EXPECT_LE(took, 8000u) << "one bound for all, not one per thread";
  for (auto& t : quick) EXPECT_TRUE(t->HasExited());
  for (auto& t : stuck) {
    EXPECT_TRUE(t->IsGivenUp());
    EXPECT_EQ(t->stops.load(), 0);
    // Releasing the pass lets each thread finish and run its own OnStop before its unique_ptr
    // destroys it.
    t->release = true;
  }
  for (auto& t : stuck) ASSERT_TRUE(WaitFor([&] { return t->HasExited(); }));
}

TEST(ThreadTest, KillOfAnExitedThreadDoesNotRepeatOnStop) {
  RecordingThread t;
  t.Resume();
  ASSERT_TRUE(t.Stop());
  // Kill on a thread that has already exited succeeds and leaves the OnStop count at 1.
  EXPECT_TRUE(t.Kill());
  EXPECT_EQ(t.stops.load(), 1);
}

TEST(ThreadTest, ThrowingRunKeepsBeingCalled) {
  ThrowingThread t;
  // A 2 ms pause between passes makes ten runs arrive quickly.
  t.SetInterval(2);
  t.Resume();
  EXPECT_TRUE(WaitFor([&] { return t.runs.load() >= 10; }));
  EXPECT_FALSE(t.HasExited());
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(t.stops.load(), 1);
}

TEST(ThreadTest, LastRunIsTakenBeforeEachPass) {
  RecordingThread t;
  uint32_t before = Platform::GetTickCount();
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() >= 2; }));
  EXPECT_GE(t.GetLastRun() - before, 0u);
  // The last-run tick lies within 3000 ms of the tick taken before Resume.
  EXPECT_LE(t.GetLastRun() - before, 3000u);
  EXPECT_TRUE(t.Stop());
}

TEST(ThreadListTest, FindIdleSkipsStopRequestedAndRunningThreads) {
  g_destroyed = 0;
  {
    CThreadList list;
    auto* running = new Counted<BlockingThread>;
    auto* stopping = new Counted<SelfSuspendingThread>;
    auto* idle = new Counted<SelfSuspendingThread>;
    running->SetIndex(1);
    stopping->SetIndex(2);
    idle->SetIndex(3);
    list.Add(running);
    list.Add(stopping);
    list.Add(idle);
    running->Resume();
    ASSERT_TRUE(WaitFor([&] { return running->inRun.load(); }));
    // An idle worker: ran once and parked itself in Suspend().
    idle->Resume();
    ASSERT_TRUE(WaitFor([&] { return idle->runs.load() == 1 && idle->IsSuspended(); }));
    // Only marks the thread as stopping; it is suspended, yet FindIdle must skip it.
    stopping->RequestStop();
    EXPECT_EQ(list.FindIdle(), idle);
    EXPECT_EQ(list.Count(), 3);
    // Reports 3, the highest index given to a member.
    EXPECT_EQ(list.LastIndex(), 3);
    // Lets the blocking pass return, so that the list's destructor can end this thread.
    running->release = true;
  }
  // KillAll in the destructor wakes the parked worker and deletes every thread; none is
  // leaked.
  EXPECT_EQ(g_destroyed.load(), 3);
}

TEST(ThreadListTest, FindIdleReturnsNullWhenEveryIdleThreadIsStopping) {
  CThreadList list;
  auto* a = new RecordingThread;
  // Never resumed, so it is suspended, but the stop request rules it out as idle.
  a->RequestStop();
  list.Add(a);
  EXPECT_EQ(list.FindIdle(), nullptr);
}

TEST(ThreadListTest, RemoveExitedDeletesOnlyEndedThreads) {
  g_destroyed = 0;
  CThreadList list;
  auto* ended = new CountedThread;
  auto* alive = new CountedThread;
  list.Add(ended);
  list.Add(alive);
  // Only this thread has exited, so RemoveExited deletes just it, and the never-resumed one stays
  // as the idle pick.
  ASSERT_TRUE(ended->Stop());
  list.RemoveExited();
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(g_destroyed.load(), 1);
  EXPECT_EQ(list.FindIdle(), alive);
}

// A thread that rests a minute between passes runs its next pass at once when nudged,
// and a nudge that came before the pause is not lost.
TEST(ThreadTest, NudgeEndsThePauseBetweenPasses) {
  CountingThread t;
  t.SetInterval(60000);
  // Nudged before the first pause begins; this nudge must not be lost.
  t.Nudge();
  t.Resume();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 1; }));
  // With a 60 s interval, reaching a second pass within WaitFor's 3 s bound shows the nudge cut
  // the pause short.
  t.Nudge();
  ASSERT_TRUE(WaitFor([&] { return t.runs.load() == 2; }));
  // No third pass follows, so a nudge is used up by the pass it triggers.
  Platform::Sleep(50);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_TRUE(t.Stop());
}
