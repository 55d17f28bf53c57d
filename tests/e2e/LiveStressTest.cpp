// Eight host threads call the session, live-view and playback exports on real and made-up
// handles against mxsim, while picture callbacks call back into the library. No call may
// outlast its bound, nothing may crash, and at the end every live and playback stream is
// closed and the thread count is back where it started. MX_STRESS_SECONDS sets the length (12 s by default;
// MX_STRESS_SECONDS=60 in the ThreadSanitizer build, build-tsan, is the long run).
#include "tests/e2e/LiveFixture.h"

#include <dirent.h>

#include <atomic>
#include <map>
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

// The slowest call of each export, and how many calls took longer than kSlowCall.
struct Bounds {
  static constexpr double kSlowCall = 0.1;  // s
  std::mutex lock;
  std::map<std::string, double> slowest;
  int slowCalls = 0;
  void Note(const char* name, double seconds) {
    std::lock_guard<std::mutex> g(lock);
    double& s = slowest[name];
    if (seconds > s) s = seconds;
    if (seconds > kSlowCall && std::strcmp(name, "mx_destory") != 0) ++slowCalls;
  }
  // The slowest call of any export but mx_destory.
  double SlowestOther() {
    std::lock_guard<std::mutex> g(lock);
    double most = 0;
    for (const auto& [name, s] : slowest)
      if (name != "mx_destory") most = std::max(most, s);
    return most;
  }
  std::string Table() {
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    for (const auto& [name, s] : slowest) out += "  " + name + " " + std::to_string(s * 1000) + " ms\n";
    return out;
  }
};

TEST_F(LiveE2E, EightHostThreadsStressTheLiveExportsWithoutHangOrLeak) {
  const char* env = std::getenv("MX_STRESS_SECONDS");
  const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 12;
  std::string player = MX_STAGED_PLAYER;
  if (!fs::exists(player)) player = MX_STANDIN_PLAYER;  // no pictures: no callbacks
  unsetenv("DISPLAY");
  // Playback views open sound: it goes to ALSA's null device.
  ASSERT_NO_FATAL_FAILURE(Start(player, 0, "[Config]\nSoundDevice=null\n"));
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
    std::vector<int> mine, tasks, playbacks;
    char path[MX_SNAPSHOT_PATH_SIZE];
    // A task of `list`, or now and then a made-up handle.
    auto any = [&](const std::vector<int>& list) {
      return list.empty() || pick(4) == 0 ? static_cast<int>(random()) : list[pick(static_cast<int>(list.size()))];
    };
    while (!stop) {
      int op = pick(100);
      auto start = Clock::now();
      const char* name = "";
      if (mine.empty() || op < 6) {
        name = "mx_create";
        int s = client->create("127.0.0.1", port, "stress", std::to_string(index * 10 + pick(3)).c_str());
        if (s > 0) {
          client->msg_callback(s, OnMessage, index);
          client->setpath(s, (folder / "shots").c_str());
          mine.push_back(s);
          std::lock_guard<std::mutex> g(sessionsLock);
          sessions.push_back(s);
        }
      } else if (op < 20) {
        name = "mx_rtv_play";
        int window = pick(2) == 0 ? 0 : 5000 + index * 10 + pick(4);
        int t = client->rtv_play(mine[pick(static_cast<int>(mine.size()))], LiveRequest("D1", 1 + pick(2), window).c_str());
        if (t > 0) tasks.push_back(t);
      } else if (op < 27) {
        name = "mx_rtv_stop";
        client->rtv_stop(any(tasks));
      } else if (op < 34) {
        name = "mx_rtv_snaphost";
        client->rtv_snaphost(any(tasks), path);
      } else if (op < 45) {
        name = "mx_rtv_yuvcallback";
        int t = any(tasks);
        client->rtv_yuvcallback(t, reinterpret_cast<void*>(&OnPicture), 0, t);
      } else if (op < 55) {
        name = "mx_vod_play";
        int window = pick(2) == 0 ? 0 : 6000 + index * 10 + pick(4);
        int t = client->vod_play(mine[pick(static_cast<int>(mine.size()))],
                                 VodRequest("S" + std::to_string(index), 1 + pick(2), window).c_str());
        if (t > 0) playbacks.push_back(t);
      } else if (op < 60) {
        name = "mx_vod_stop";
        client->vod_stop(any(playbacks));
      } else if (op < 66) {
        const bool pause = pick(2) == 0;
        name = pause ? "mx_vod_pause" : "mx_vod_resume";
        (pause ? client->vod_pause : client->vod_resume)(any(playbacks));
      } else if (op < 72) {
        name = "mx_vod_setposition";
        client->vod_setposition(any(playbacks), pick(1001));
      } else if (op < 78) {
        name = "mx_vod_setspeed";
        client->vod_setspeed(any(playbacks), pick(14));
      } else if (op < 83) {
        name = "mx_vod_snaphost";
        client->vod_snaphost(any(playbacks), path);
      } else if (op < 90) {
        const bool open = pick(2) == 0;
        name = open ? "mx_vod_openaudio" : "mx_vod_closeauddio";
        (open ? client->vod_openaudio : client->vod_closeauddio)(any(playbacks));
      } else {
        name = "mx_destory";
        size_t at = static_cast<size_t>(pick(static_cast<int>(mine.size())));
        client->destory(pick(5) == 0 ? static_cast<int>(random()) : mine[at]);
        mine.erase(mine.begin() + static_cast<long>(at));
      }
      bounds.Note(name, std::chrono::duration<double>(Clock::now() - start).count());
      ++calls;
      if (tasks.size() > 64) tasks.erase(tasks.begin(), tasks.begin() + 32);
      if (playbacks.size() > 32) playbacks.erase(playbacks.begin(), playbacks.begin() + 16);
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
  EXPECT_LT(bounds.SlowestOther(), 3.0) << "an export waited for another view's work\n" << bounds.Table();
  EXPECT_LT(bounds.slowest["mx_destory"], 8.0) << "mx_destory took more than one stop bound";
  // Everything goes: live and playback streams close, and the library's threads are back
  // to the idle set (idle task workers exit after 5 s).
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("stream-start") == sim->CountEvents("stream-end"); }, 15000))
      << sim->CountEvents("stream-start") << " streams opened, " << sim->CountEvents("stream-end") << " closed";
  EXPECT_TRUE(
      WaitFor([this] { return sim->CountEvents("playback-start") == sim->CountEvents("playback-end"); }, 15000))
      << sim->CountEvents("playback-start") << " playbacks opened, " << sim->CountEvents("playback-end") << " closed";
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsAtStart; }, 15000))
      << ThreadCount() << " threads, " << threadsAtStart << " at the start";
  std::printf("%d calls (%d playbacks started), %d pictures, %d calls over %.0f ms, threads %d -> %d; slowest:\n%s",
              calls.load(), sim->CountEvents("playback-start"), gPictures.load(), bounds.slowCalls,
              Bounds::kSlowCall * 1000, threadsAtStart, ThreadCount(), bounds.Table().c_str());
}

}  // namespace
