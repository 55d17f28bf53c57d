// The task engine in this process: the worker pool with real worker threads, the task
// list, and the client instance's session and task handling, driven with tasks whose Run
// blocks until the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientInstance.h"
#include "client/UserContextList.h"
#include "client/tasks/RtvTask.h"
#include "client/tasks/TaskList.h"
#include "client/tasks/WorkerPool.h"
#include "foundation/platform/Event.h"
#include "foundation/platform/Platform.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace std::chrono_literals;

void ModuleAnchor() {}

// Waits (bounded) for `condition`; true when it came true.
template <class Cond>
bool WaitFor(Cond condition, std::chrono::milliseconds limit = 5000ms) {
  return mxtest::WaitFor(condition, static_cast<int>(limit.count()));
}

// Collects the debug sink's lines for the life of the object.
class CDebugCapture {
 public:
  // Clears the line store shared by every capture before installing the sink, so Take never
  // returns lines from an earlier test. The sink is a plain function pointer, so it can only reach
  // static storage.
  CDebugCapture() {
    Lines().clear();
    HBX2::Platform::SetDebugSink(&Sink);
  }
  // Uninstalls the sink. Captured lines stay in the shared store until the next capture's
  // constructor clears them.
  ~CDebugCapture() { HBX2::Platform::SetDebugSink(nullptr); }
  // Returns a copy taken under the lock, because worker threads may still be appending through
  // Sink.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(Lock());
    return Lines();
  }

 private:
  // The mutex and vector are function-local statics so the captureless Sink can reach them without
  // an object. Every CDebugCapture shares this one store.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Can be called from worker threads, so each append takes the shared lock.
  static void Sink(const char* text) {
    std::lock_guard<std::mutex> g(Lock());
    Lines().push_back(text);
  }
};

// What the test tasks report.
struct CTaskProbe {
  // Atomic because worker threads increment these counters while the test thread polls them in
  // WaitFor.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> deleted{0};
  HBX2::CEvent release{true, false};  // manual reset: lets every blocked task go
};

// A task that counts its start, its finish and its deletion. It can block on the probe's release
// event and can throw once it has counted its finish. The deleted counter shows when the owner
// (the pool or the task list) has deleted it.
class CProbeTask : public MX::CTask {
 public:
  CProbeTask(CTaskProbe& probe, bool block, bool throws = false) : probe_(probe), block_(block), throws_(throws) {}
  ~CProbeTask() override { ++probe_.deleted; }
  // started rises before the wait and finished after it. So while started == N and finished < N,
  // the remaining tasks are parked in Wait.
  bool Run() override {
    ++probe_.started;
    // The wait is bounded, so a task that is never released still ends instead of hanging its
    // worker.
    if (block_) probe_.release.Wait(20000);
    // Reads the session after the wait: it must still be alive.
    if (Session() != nullptr) seen = Session()->ServerIp();
    ++probe_.finished;
    // The throw comes after finished is counted, so a throwing run still shows as finished, and
    // the test can check the worker survives it.
    if (throws_) throw std::runtime_error("task failure");
    return true;
  }
  // Only the exact text "refuse" is rejected. RefusedRequestLeavesNoTask uses it to make StartTask
  // fail at the load step.
  bool LoadJson(const std::string& text) override { return text != "refuse"; }
  const char* LogName() const override { return "CProbeTask"; }
  // Written on the worker thread with the session's server address. It stays empty when no session
  // is attached.
  std::string seen;

 private:
  CTaskProbe& probe_;
  bool block_;
  bool throws_;
};

class WorkerPoolTest : public ::testing::Test {
 protected:
  // The pool is resumed before any test assigns work.
  WorkerPoolTest() { pool.Resume(); }
  ~WorkerPoolTest() override {
    // Releases every blocked task first, so none is still sitting in its 20000 wait when
    // StopAll(5000) runs.
    probe.release.Set();
    pool.StopAll(5000);
  }
  // The task is handed over as a raw pointer. The tests expect deleted to reach the number
  // assigned, so the pool owns and deletes it.
  void Assign(bool block, bool throws = false) { pool.Assign(new CProbeTask(probe, block, throws)); }
  CTaskProbe probe;
  MX::CWorkerPool pool;
};

TEST_F(WorkerPoolTest, FirstTaskCreatesWorkerZeroAndALaterOneReusesIt) {
  CDebugCapture capture;
  // The second task is assigned only after the first worker is idle again, so it must reuse worker
  // 0. The log therefore holds just one create line and one resume line, and Count stays 1.
  Assign(false);
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 1 && pool.IdleCount() == 1; }));
  Assign(false);
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 2 && pool.IdleCount() == 1; }));
  EXPECT_EQ(pool.Count(), 1);
  std::vector<std::string> expected = {"Find idle actorthread and create new actorthread.\n", "new actor thread0",
                                       "CActor Thread : 0 Resume---------------->>>"};
  EXPECT_EQ(capture.Take(), expected);
}

TEST_F(WorkerPoolTest, ThirtyOneBlockingTasksMakeThirtyOneWorkersAndOneLeavesAfterwards) {
  // No task ends before all 31 have started, so every task needs its own worker: Count 31,
  // IdleCount 0.
  for (int i = 0; i < 31; ++i) Assign(true);
  ASSERT_TRUE(WaitFor([&] { return probe.started == 31; }));
  EXPECT_EQ(pool.Count(), 31);
  EXPECT_EQ(pool.IdleCount(), 0);
  probe.release.Set();
  // Exactly one worker retires, however the 31 finish; the pool's pass removes it.
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 31 && pool.Count() == 30 && pool.IdleCount() == 30; }));
  // The 50 ms pause checks that the count stays at 30 and no further worker leaves later.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.Count(), 30);
  // The 30 kept are reused: no new worker for the next 30 tasks.
  probe.release.Reset();
  for (int i = 0; i < 30; ++i) Assign(true);
  ASSERT_TRUE(WaitFor([&] { return probe.started == 61; }));
  EXPECT_EQ(pool.Count(), 30);
}

TEST_F(WorkerPoolTest, NoHandOverIsLostUnderConcurrentAssigns) {
  // Two threads each assign 400 tasks at once. The 20000 ms limit allows time for all 800 to run
  // and be deleted.
  constexpr int kPerThread = 400;
  auto burst = [&] {
    for (int i = 0; i < kPerThread; ++i) Assign(false);
  };
  std::thread a(burst), b(burst);
  a.join();
  b.join();
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 2 * kPerThread; }, 20000ms));
  // started equal to exactly 800 shows each handed-over task ran once: none lost, none run twice.
  EXPECT_EQ(probe.started.load(), 2 * kPerThread);
  EXPECT_LE(pool.Count(), 2 * kPerThread);
}

TEST_F(WorkerPoolTest, ATaskThatThrowsRunsOnceAndTheWorkerGoesOn) {
  Assign(false, true);
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 1 && pool.IdleCount() == 1; }));
  Assign(false);
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 2; }));
  EXPECT_EQ(probe.started.load(), 2);
  EXPECT_EQ(pool.Count(), 1);
}

// The client instance in this process, with the stand-in player library that the build
// puts in VXA_Player/ beside this test program.
class ClientInstanceTest : public ::testing::Test {
 protected:
  // The instance gets the address of ModuleAnchor. Initialize's result is stored because a
  // constructor cannot use ASSERT, so each test asserts initialised first.
  ClientInstanceTest() : instance(reinterpret_cast<const void*>(&ModuleAnchor)) {
    initialised = instance.Initialize();
    MX::CClientInstance::SetCurrent(&instance);
  }
  ~ClientInstanceTest() override {
    // Order matters: blocked tasks are released first, then the current instance is cleared, then
    // Shutdown runs with nothing left waiting on the release event.
    probe.release.Set();
    MX::CClientInstance::SetCurrent(nullptr);
    instance.Shutdown();
  }
  CTaskProbe probe;
  MX::CClientInstance instance;
  bool initialised = false;
};

TEST_F(ClientInstanceTest, RefusedRequestLeavesNoTask) {
  ASSERT_TRUE(initialised);
  // Session handles compare greater than 1; the tests treat values at or below 1 as failure.
  int s = instance.CreateSession("127.0.0.1", 1, "A", "B");
  ASSERT_GT(s, 1);
  // Four refusals, each returning -2: non-JSON text for a real live-view task, a probe that
  // rejects "refuse", a null text, and an unknown session handle s + 1000.
  EXPECT_EQ(instance.StartTask(s, new MX::CRtvTask(), "not json"), -2);
  EXPECT_EQ(instance.StartTask(s, new CProbeTask(probe, false), "refuse"), -2);
  EXPECT_EQ(instance.StartTask(s, new CProbeTask(probe, false), nullptr), -2);
  EXPECT_EQ(instance.StartTask(s + 1000, new CProbeTask(probe, false), "{}"), -2);
  EXPECT_EQ(instance.Tasks()->Count(), 0);
  // The three refused probe tasks are deleted by StartTask itself and never run. The CRtvTask is
  // not a probe, so it is not counted here.
  EXPECT_EQ(probe.deleted.load(), 3);
  EXPECT_EQ(probe.started.load(), 0);
}

TEST_F(ClientInstanceTest, TaskStaysInTheListAfterItsRun) {
  ASSERT_TRUE(initialised);
  int s = instance.CreateSession("127.0.0.1", 1, "A", "B");
  int t = instance.StartTask(s, new CProbeTask(probe, false), "{}");
  ASSERT_GT(t, 1);
  ASSERT_TRUE(WaitFor([&] { return probe.finished == 1; }));
  // Gives the worker time to do any cleanup after Run. Afterwards the task must still be listed
  // and not deleted.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(instance.Tasks()->Contains(t));
  EXPECT_EQ(probe.deleted.load(), 0);
}

TEST_F(ClientInstanceTest, DestroyWhileATaskRunsDefersItsDeletion) {
  ASSERT_TRUE(initialised);
  int s = instance.CreateSession("10.9.8.7", 1, "A", "B");
  // A second session with the same server address holds the task that must survive the other
  // session's destruction.
  int other = instance.CreateSession("10.9.8.7", 1, "A", "other");
  auto* running = new CProbeTask(probe, true);
  int t = instance.StartTask(s, running, "{}");
  int kept = instance.StartTask(other, new CProbeTask(probe, false), "{}");
  ASSERT_GT(t, 1);
  ASSERT_GT(kept, 1);
  // started 2 and finished 1 means the non-blocking task is done and the blocking one is parked in
  // its wait.
  ASSERT_TRUE(WaitFor([&] { return probe.started == 2 && probe.finished == 1; }));

  auto start = std::chrono::steady_clock::now();
  instance.DestroySession(s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no wait for the task
  EXPECT_FALSE(instance.Tasks()->Contains(t));
  EXPECT_TRUE(instance.Tasks()->Contains(kept));
  EXPECT_FALSE(instance.Sessions()->FindByHandle(s));
  // The session and its task are gone from the lists, but the running task object is not deleted
  // while its Run is still in progress.
  EXPECT_EQ(probe.deleted.load(), 0);  // the running task is still there

  // A new task cannot join the closed session.
  EXPECT_EQ(instance.StartTask(s, new CProbeTask(probe, false), "{}"), -2);
  // The refused task is deleted at once, which gives deleted == 1 while the running task still
  // lives.
  EXPECT_EQ(probe.deleted.load(), 1);

  probe.release.Set();
  // Once released, the deferred task is deleted, making 2. The finished task of the kept session
  // stays in the list, so it is not counted.
  ASSERT_TRUE(WaitFor([&] { return probe.deleted == 2; }));
  EXPECT_EQ(probe.finished.load(), 2);
}

TEST_F(ClientInstanceTest, ShutdownWaitsForARunningTaskToEnd) {
  ASSERT_TRUE(initialised);
  int s = instance.CreateSession("127.0.0.1", 1, "A", "B");
  ASSERT_GT(instance.StartTask(s, new CProbeTask(probe, true), "{}"), 1);
  ASSERT_TRUE(WaitFor([&] { return probe.started == 1; }));
  // Releases the task 100 ms after Shutdown has begun waiting. finished and deleted both reach 1
  // only if Shutdown waited for the task to end and then deleted it.
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    probe.release.Set();
  });
  instance.Shutdown();
  releaser.join();
  EXPECT_EQ(probe.finished.load(), 1);
  EXPECT_EQ(probe.deleted.load(), 1);
}

// Messages reach each session's own callback with the exact text and its byte length.
struct CReceived {
  std::mutex lock;
  std::vector<std::pair<std::string, int>> messages;  // text, user
  std::vector<int> lengths;
};
// A global, because the callback is a plain function pointer with no object. No test clears it, so
// the size check in the callback test relies on being its only user.
CReceived received;

// text is copied up to its first NUL. The length argument is kept separately so the test can
// compare it with the real byte count.
void Receive(const char* text, int length, int user) {
  std::lock_guard<std::mutex> g(received.lock);
  received.messages.emplace_back(text, user);
  received.lengths.push_back(length);
}

TEST(SessionTest, CallbackGetsTheExactTextAndItsByteLength) {
  MX::CUserContextList sessions;
  int a = sessions.Create("10.0.0.1", 1, "A", "B");
  int b = sessions.Create("10.0.0.1", 1, "A", "C");
  ASSERT_NE(a, b);
  sessions.FindByHandle(a)->SetCallback(&Receive, 7);
  sessions.FindByHandle(b)->SetCallback(&Receive, 8);
  std::string text = R"({"api":"/kbox/video/retrieverecord.htm","params":{"code":-1,"msg":"无法连接到服务器"}})";
  // The text holds multi-byte UTF-8, so the expected length is text.size() in bytes, not in
  // characters.
  sessions.FindByHandle(a)->Notify(text);
  sessions.FindByHandle(b)->Notify("{}");
  // After the callback is cleared, the next Notify must reach nothing. Only two messages are
  // recorded, and user 9 never appears.
  sessions.FindByHandle(b)->SetCallback(nullptr, 9);
  sessions.FindByHandle(b)->Notify("{\"dropped\":1}");
  std::lock_guard<std::mutex> g(received.lock);
  ASSERT_EQ(received.messages.size(), 2u);
  EXPECT_EQ(received.messages[0].first, text);
  EXPECT_EQ(received.messages[0].second, 7);
  EXPECT_EQ(received.lengths[0], static_cast<int>(text.size()));
  EXPECT_EQ(received.messages[1].first, "{}");
  EXPECT_EQ(received.messages[1].second, 8);
  EXPECT_EQ(received.lengths[1], 2);
}

TEST(SessionTest, IdIsAGuidText) {
  MX::CUserContextList sessions;
  auto s = sessions.FindByHandle(sessions.Create("h", 1, "a", "b"));
  ASSERT_TRUE(s);
  // 36 characters with dashes at 8, 13, 18 and 23 is the 8-4-4-4-12 layout of a GUID.
  ASSERT_EQ(s->Id().size(), 36u);
  EXPECT_EQ(s->Id()[8], '-');
  EXPECT_EQ(s->Id()[13], '-');
  EXPECT_EQ(s->Id()[18], '-');
  EXPECT_EQ(s->Id()[23], '-');
  // The third group is lower-case hexadecimal, the others upper-case.
  for (size_t i = 0; i < s->Id().size(); ++i) {
    char c = s->Id()[i];
    if (c == '-') continue;
    // Indices 14 to 17 are the third group, between the dashes at 13 and 18.
    bool third = i >= 14 && i < 18;
    EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c)) && (third ? !isupper(c) : !islower(c))) << s->Id();
  }
}

}  // namespace
