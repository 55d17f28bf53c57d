// Eight host threads call the session and live-view exports on real and made-up handles
// against mxsim, while picture callbacks call back into the library. No call may outlast
// its bound, nothing may crash, and at the end every receiver is closed and the thread
// count is back where it started. MX_STRESS_SECONDS sets the length (12 s by default;
// MX_STRESS_SECONDS=60 in the ThreadSanitizer build, build-tsan, is the long run).
#include "tests/e2e/LiveFixture.h"

#include <dirent.h>

#include <atomic>
#include <random>

namespace {

using namespace mxe2e;

int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

ClientCopy* gClient = nullptr;
std::atomic<int> gPictures{0};

// Every picture counts; some call back into the library on the view's own task.
void OnPicture(long user, unsigned char*, int, int) {
  int n = ++gPictures;
  int task = static_cast<int>(user);
  char path[MX_SNAPSHOT_PATH_SIZE];
  if (n % 7 == 0) gClient->rtv_snaphost(task, path);
  if (n % 11 == 0) gClient->rtv_openaudio(task);
  if (n % 97 == 0) gClient->rtv_stop(task);
}

void OnMessage(const char*, int, int) {}

struct Bounds {
  std::mutex lock;
  double slowest[2] = {0, 0};  // [0] other calls, [1] mx_destory
  void Note(bool destroy, double seconds) {
    std::lock_guard<std::mutex> g(lock);
    double& s = slowest[destroy ? 1 : 0];
    if (seconds > s) s = seconds;
  }
};

TEST_F(LiveE2E, EightHostThreadsStressTheLiveExportsWithoutHangOrLeak) {
  const char* env = std::getenv("MX_STRESS_SECONDS");
  const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 12;
  std::string player = MX_STAGED_PLAYER;
  if (!fs::exists(player)) player = MX_RECORDING_PLAYER;  // no pictures: no callbacks
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(player));
  gClient = client.get();
  fs::create_directories(folder / "shots");
  const int port = sim->Port("main");
  // One view started and stopped first, so that threads started on first use (and one
  // parked task worker) count in the start figure.
  ASSERT_EQ(client->setpath(session, (folder / "shots").c_str()), 1);
  int warmUp = client->rtv_play(session, LiveRequest("D1", 1, 4999).c_str());
  char shot[MX_SNAPSHOT_PATH_SIZE];
  ASSERT_TRUE(WaitFor([&] { return client->rtv_snaphost(warmUp, shot) == 1; }, 10000));
  client->rtv_stop(warmUp);
  ASSERT_TRUE(WaitFor([this] { return sim->CountEvents("stream-end") == 1; }, 10000));
  const int threadsAtStart = ThreadCount();

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  Bounds bounds;
  std::mutex sessionsLock;
  std::vector<int> sessions;  // every session handle ever made
  auto host = [&](int index) {
    std::mt19937 random(1234 + index);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<int> mine, tasks;
    char path[MX_SNAPSHOT_PATH_SIZE];
    while (!stop) {
      int op = pick(100);
      auto start = Clock::now();
      bool destroy = false;
      if (mine.empty() || op < 8) {
        int s = client->create("127.0.0.1", port, "stress", std::to_string(index * 10 + pick(3)).c_str());
        if (s > 0) {
          client->msg_callback(s, OnMessage, index);
          client->setpath(s, (folder / "shots").c_str());
          mine.push_back(s);
          std::lock_guard<std::mutex> g(sessionsLock);
          sessions.push_back(s);
        }
      } else if (op < 35) {
        int window = pick(2) == 0 ? 0 : 5000 + index * 10 + pick(4);
        int t = client->rtv_play(mine[pick(static_cast<int>(mine.size()))], LiveRequest("D1", 1 + pick(2), window).c_str());
        if (t > 0) tasks.push_back(t);
      } else if (op < 50) {
        client->rtv_stop(tasks.empty() || pick(4) == 0 ? static_cast<int>(random()) : tasks[pick(static_cast<int>(tasks.size()))]);
      } else if (op < 65) {
        client->rtv_snaphost(tasks.empty() || pick(4) == 0 ? static_cast<int>(random()) : tasks[pick(static_cast<int>(tasks.size()))], path);
      } else if (op < 90) {
        int t = tasks.empty() || pick(4) == 0 ? static_cast<int>(random()) : tasks[pick(static_cast<int>(tasks.size()))];
        client->rtv_yuvcallback(t, reinterpret_cast<void*>(&OnPicture), 0, t);
      } else {
        destroy = true;
        size_t at = static_cast<size_t>(pick(static_cast<int>(mine.size())));
        client->destory(pick(5) == 0 ? static_cast<int>(random()) : mine[at]);
        mine.erase(mine.begin() + static_cast<long>(at));
      }
      bounds.Note(destroy, std::chrono::duration<double>(Clock::now() - start).count());
      ++calls;
      if (tasks.size() > 64) tasks.erase(tasks.begin(), tasks.begin() + 32);
    }
  };

  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    auto deadline = Clock::now() + std::chrono::seconds(seconds + 90);
    while (!finished && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) {
      std::fprintf(stderr, "hung: the stress run did not finish\n");
      _exit(1);
    }
  });
  std::vector<std::thread> hosts;
  for (int i = 0; i < 8; ++i) hosts.emplace_back(host, i);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& t : hosts) t.join();
  for (int s : sessions) client->destory(s);
  finished = true;
  watchdog.join();

  EXPECT_GT(calls.load(), 100);
  EXPECT_LT(bounds.slowest[0], 3.0) << "an export waited for another view's work";
  EXPECT_LT(bounds.slowest[1], 8.0) << "mx_destory took more than one stop bound";
  // Everything goes: receivers close, and the library's threads are back to the idle set
  // (idle task workers exit after 5 s).
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("stream-start") == sim->CountEvents("stream-end"); }, 15000))
      << sim->CountEvents("stream-start") << " streams opened, " << sim->CountEvents("stream-end") << " closed";
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsAtStart; }, 15000))
      << ThreadCount() << " threads, " << threadsAtStart << " at the start";
  std::printf("%d calls, %d pictures, slowest call %.3f s, slowest mx_destory %.3f s, threads %d -> %d\n",
              calls.load(), gPictures.load(), bounds.slowest[0], bounds.slowest[1], threadsAtStart, ThreadCount());
}

}  // namespace
