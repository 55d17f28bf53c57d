// Lifetimes of live views through the exports, against mxsim: what a host can do to a
// view from its callbacks and from other threads never hangs the library, never reaches
// another task's view, and leaves no player, receiver or message behind.
#include "tests/e2e/LiveFixture.h"

#include <atomic>
#include <map>
#include <set>

namespace {

using namespace mxe2e;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A deadlocked library cannot be torn down: the test reports and leaves at once.
void FailHung(const char* what) {
  ADD_FAILURE() << what;
  std::fprintf(stderr, "hung: %s\n", what);
  std::fflush(stderr);
  _exit(1);
}

// Ends the process when a test body takes longer than `seconds` (a deadlock).
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : thread_([this, seconds] {
          std::unique_lock<std::mutex> g(lock_);
          if (!done_cv_.wait_for(g, std::chrono::seconds(seconds), [this] { return done_; }))
            FailHung("the test did not finish: deadlock");
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(lock_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

class LiveLifetime : public LiveE2E {
 protected:
  int CountCalls(const std::string& name, int handle = -1) const {
    int n = 0;
    for (const PlayerCall& c : Calls())
      if (c.name == name && (handle < 0 || (!c.args.empty() && c.args[0] == handle))) ++n;
    return n;
  }
  // Players created for `window` (their handles).
  std::vector<int> HandlesOf(unsigned long window) const {
    std::vector<int> out;
    for (const PlayerCall& c : Calls())
      if (c.name == "AddPlayer" && c.args.size() == 2 && static_cast<unsigned long>(c.args[0]) == window)
        out.push_back(c.args[1]);
    return out;
  }
  // Every player created was deleted and every receiver closed its connection.
  bool NothingLeft() const {
    return CountCalls("AddPlayer") == CountCalls("DelPlayer") &&
           sim->CountEvents("stream-start") == sim->CountEvents("stream-end");
  }
};

// ---- a picture callback that calls back into the library (real player library)

struct CallbackHost {
  ClientCopy* client = nullptr;
  std::atomic<int> task{0};
  std::atomic<int> pictures{0};
  std::atomic<bool> stopWanted{false};  // the callback asks another thread to stop the view
  std::atomic<bool> stopDone{false};
  std::atomic<int> slowest{0};  // ms, the longest export call made from the callback
};
CallbackHost gHost;

// `user` is the view's task.
void OnPicture(long user, unsigned char*, int, int) {
  int task = static_cast<int>(user);
  if (task != gHost.task) return;  // the last picture of an earlier round's view
  int n = ++gHost.pictures;
  if (n == 3) {
    // Another thread stops the view while this callback is still running, and the
    // library gets time to act on it before the callback calls back in.
    gHost.stopWanted = true;
    WaitFor([] { return gHost.stopDone.load(); }, 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  auto start = Clock::now();
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  gHost.client->rtv_snaphost(task, path);
  if (n >= 3) gHost.client->rtv_stop(task);
  int ms = static_cast<int>(SecondsSince(start) * 1000);
  if (ms > gHost.slowest) gHost.slowest = ms;
}

TEST_F(LiveLifetime, PictureCallbackThatStopsAndSnapsItsViewWhileAnotherThreadStopsItNeverHangs) {
  const std::string player = RealPlayer();
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  unsetenv("DISPLAY");
  Watchdog watchdog(60);
  ASSERT_NO_FATAL_FAILURE(Start(player));
  ASSERT_EQ(client->setpath(session, folder.c_str()), 1);
  gHost.client = client.get();
  for (int round = 0; round < 3; ++round) {
    gHost.pictures = 0;
    gHost.stopWanted = false;
    gHost.stopDone = false;
    int task = client->rtv_play(session, LiveRequest("D1", 1, 0).c_str());
    ASSERT_GT(task, 0);
    gHost.task = task;
    int result = 0;
    ASSERT_TRUE(WaitFor([&] {
      return (result = client->rtv_yuvcallback(task, reinterpret_cast<void*>(&OnPicture), 0, task)) == 1;
    }, 5000));
    ASSERT_TRUE(WaitFor([] { return gHost.stopWanted.load(); }, 5000)) << gHost.pictures << " pictures, round " << round;
    std::atomic<bool> stopped{false};
    std::thread other([&] {
      client->rtv_stop(task);
      stopped = true;
      gHost.stopDone = true;
    });
    if (!WaitFor([&] { return stopped.load(); }, 2000)) FailHung("mx_rtv_stop from another thread");
    other.join();
    // The view ends: no more pictures, and every later call answers at once.
    int seen = -1;
    if (!WaitFor([&] {
          int now = gHost.pictures;
          bool still = now == seen;
          seen = now;
          return still && client->rtv_yuvcallback(task, nullptr, 0, 0) == 0;
        }, 12000)) {
      FailHung("the view did not end");
    }
  }
  EXPECT_LT(gHost.slowest.load(), 2000) << "an export called from the picture callback waited";
  auto start = Clock::now();
  EXPECT_EQ(client->destory(session), 1);
  EXPECT_LT(SecondsSince(start), 6.0);
  session = -1;
}

// ---- handles

TEST_F(LiveLifetime, OldTaskHandleNeverReachesTheViewThatReusedItsMemory) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  for (int round = 0; round < 6; ++round) {
    unsigned long oldWindow = 100 + 2 * round, newWindow = oldWindow + 1;
    int oldTask = client->rtv_play(session, LiveRequest("D1", 1, oldWindow).c_str());
    ASSERT_GT(oldTask, 0);
    ASSERT_TRUE(WaitFor([&] { return HandleOf(oldWindow) > 0; }, 5000));
    EXPECT_EQ(client->rtv_stop(oldTask), 1);
    ASSERT_TRUE(WaitFor([&] { return CountCalls("DelPlayer", HandleOf(oldWindow)) == 1; }, 5000));
    // The old view is gone; a new one (often at the same address) shows another window.
    int newTask = client->rtv_play(session, LiveRequest("D1", 1, newWindow).c_str());
    ASSERT_GT(newTask, 0);
    char path[MX_SNAPSHOT_PATH_SIZE] = {0};
    ASSERT_TRUE(WaitFor([&] { return client->rtv_snaphost(newTask, path) == 1; }, 5000));
    int snapsBefore = CountCalls("Capture");
    EXPECT_EQ(client->rtv_snaphost(oldTask, path), -2);
    EXPECT_EQ(client->rtv_openaudio(oldTask), -2);
    EXPECT_EQ(client->rtv_yuvcallback(oldTask, nullptr, 0, 0), 0);
    EXPECT_EQ(client->rtv_stop(oldTask), 1);
    EXPECT_EQ(CountCalls("Capture"), snapsBefore) << "the old handle reached the new view";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(CountCalls("DelPlayer", HandleOf(newWindow)), 0) << "stopping the old task stopped the new view";
    EXPECT_EQ(client->rtv_snaphost(newTask, path), 1);
    EXPECT_EQ(client->rtv_stop(newTask), 1);
    ASSERT_TRUE(WaitFor([&] { return CountCalls("DelPlayer", HandleOf(newWindow)) == 1; }, 5000));
  }
}

// ---- snapshots

TEST_F(LiveLifetime, TwoViewsSnappedInTheSameSecondGiveTwoFiles) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  ASSERT_EQ(client->setpath(session, folder.c_str()), 1);
  int a = client->rtv_play(session, LiveRequest("D1", 1, 970).c_str());
  int b = client->rtv_play(session, LiveRequest("D1", 2, 971).c_str());
  char pa[MX_SNAPSHOT_PATH_SIZE] = {0}, pb[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_TRUE(WaitFor([&] { return client->rtv_snaphost(a, pa) == 1 && client->rtv_snaphost(b, pb) == 1; }, 5000));
  std::set<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(client->rtv_snaphost(a, pa), 1);
    ASSERT_EQ(client->rtv_snaphost(b, pb), 1);
    paths.insert(pa);
    paths.insert(pb);
  }
  EXPECT_EQ(paths.size(), 6u) << "a snapshot overwrote another";
  for (const std::string& p : paths) EXPECT_GT(fs::file_size(p), 0u) << p;
}

// ---- mx_destory

struct SessionMessages {
  std::mutex lock;
  std::map<int, bool> closed;  // user value -> mx_destory returned
  int late = 0;                // messages of a session after its mx_destory returned
};
SessionMessages gSessions;

void OnSessionMessage(const char* text, int length, int user) {
  {
    std::lock_guard<std::mutex> g(gSessions.lock);
    if (gSessions.closed[user]) ++gSessions.late;
  }
  // A host that takes its time over the platform's answer: the session is often closed
  // while the task waits for this callback, just before it makes the view.
  if (std::string(text, static_cast<size_t>(length)).find("getDeviceById") != std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

TEST_F(LiveLifetime, DestroyDuringAViewsStartLeavesNoViewReceiverPlayerOrMessageBehind) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  const int cycles = 40;
  for (int i = 0; i < cycles; ++i) {
    int s = client->create("127.0.0.1", sim->Port("main"), "destroy", std::to_string(i).c_str());
    ASSERT_GT(s, 0);
    ASSERT_EQ(client->msg_callback(s, OnSessionMessage, i), 1);
    ASSERT_GT(client->rtv_play(s, LiveRequest("D1", 1 + i % 2, 300 + i).c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 4 * 10));
    EXPECT_EQ(client->destory(s), 1);
    std::lock_guard<std::mutex> g(gSessions.lock);
    gSessions.closed[i] = true;
  }
  EXPECT_TRUE(WaitFor([this] { return NothingLeft(); }, 10000))
      << CountCalls("AddPlayer") << " players made, " << CountCalls("DelPlayer") << " deleted; "
      << sim->CountEvents("stream-start") << " streams opened, " << sim->CountEvents("stream-end") << " closed";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::lock_guard<std::mutex> g(gSessions.lock);
  EXPECT_EQ(gSessions.late, 0) << "messages after mx_destory returned";
}

TEST_F(LiveLifetime, DestroyOfEightViewsTakesOneStopBoundWhileAnotherSessionsCallsGoOn) {
  unsetenv("DISPLAY");
  // Each player takes 1.5 s to delete: eight one after another would take 12 s.
  setenv("STANDIN_PLAYER_DELETE_MS", "1500", 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  int mine = client->rtv_play(session, LiveRequest("D1", 1, 900).c_str());
  ASSERT_GT(mine, 0);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_TRUE(WaitFor([&] { return client->rtv_snaphost(mine, path) == 1; }, 5000));

  int other = client->create("127.0.0.1", sim->Port("main"), "other", "8");
  ASSERT_GT(other, 0);
  for (int i = 0; i < 8; ++i) ASSERT_GT(client->rtv_play(other, LiveRequest("D1", 1 + i % 2, 901 + i).c_str()), 0);
  ASSERT_TRUE(WaitFor([&] {
    for (int i = 0; i < 8; ++i)
      if (HandleOf(901 + i) == 0) return false;
    return true;
  }, 10000));

  std::atomic<bool> done{false};
  std::atomic<int> slowest{0}, calls{0};
  std::thread host([&] {
    char p[MX_SNAPSHOT_PATH_SIZE];
    while (!done) {
      auto start = Clock::now();
      EXPECT_EQ(client->rtv_snaphost(mine, p), 1);
      EXPECT_EQ(client->rtv_yuvcallback(mine, nullptr, 0, 0), 1);
      int ms = static_cast<int>(SecondsSince(start) * 1000);
      if (ms > slowest) slowest = ms;
      ++calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto start = Clock::now();
  EXPECT_EQ(client->destory(other), 1);
  double took = SecondsSince(start);
  done = true;
  host.join();
  EXPECT_LT(took, 5.0) << "mx_destory waited for its views one after another";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(CountCalls("DelPlayer", HandleOf(901 + i)), 1);
  EXPECT_GT(calls.load(), 0);
  EXPECT_LT(slowest.load(), 500) << "another session's calls waited for mx_destory";
  unsetenv("STANDIN_PLAYER_DELETE_MS");
}

// ---- a view stuck in the host's message callback

std::atomic<int> gStuckMs{0};
std::atomic<bool> gInCallback{false};

void OnSlowMessage(const char* text, int length, int) {
  std::string message(text, static_cast<size_t>(length));
  if (message.find(kRealStream) == std::string::npos || gStuckMs == 0) return;
  gInCallback = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(gStuckMs.exchange(0)));
  gInCallback = false;
}

TEST_F(LiveLifetime, ViewStuckInTheHostCallbackPastItsStopBoundIsGivenUpWhole) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  ASSERT_EQ(client->msg_callback(session, OnSlowMessage, 0), 1);
  gStuckMs = 6500;
  int task = client->rtv_play(session, LiveRequest("D1", 1, 950).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return gInCallback.load(); }, 5000));
  EXPECT_EQ(client->rtv_stop(task), 1);
  // A second view on the same receiver keeps playing meanwhile.
  int second = client->rtv_play(session, LiveRequest("D1", 1, 951).c_str());
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitFor([&] { return HandleOf(951) > 0; }, 5000));
  ASSERT_TRUE(WaitFor([] { return !gInCallback.load(); }, 10000));
  // Given up at 5 s, the view returned at 6.5 s: it made no player (or deleted the one
  // it made), and the receiver it still read was never freed under it.
  EXPECT_TRUE(WaitFor([&] {
    for (int h : HandlesOf(950))
      if (CountCalls("DelPlayer", h) != 1) return false;
    return true;
  }, 3000));
  size_t before = FrameTypes(HandleOf(951)).size();
  EXPECT_TRUE(WaitFrames(HandleOf(951), before + 5, 5000));
  EXPECT_EQ(client->rtv_stop(second), 1);
  EXPECT_TRUE(WaitFor([this] { return NothingLeft(); }, 10000));
}

// Unloading the library while a view waits for the player list (given up at its stop):
// the view returns into code that is still mapped and deletes its player, and no player
// call follows the player library's DeInit.
TEST_F(LiveLifetime, UnloadWhileAViewWaitsForItsPlayerKeepsTheLibraryForIt) {
  unsetenv("DISPLAY");
  setenv("STANDIN_PLAYER_ADD_MS", "6500", 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 1, 960).c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return CountCalls("AddPlayerBegin") == 1; }, 10000));
  auto start = Clock::now();
  client.reset();
  session = -1;
  unsetenv("STANDIN_PLAYER_ADD_MS");
  std::printf("unload took %.2f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  ASSERT_TRUE(WaitFor([this] { return CountCalls("DelPlayer") == 1; }, 8000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ExpectNoCallAfterDeInit();
}

}  // namespace
