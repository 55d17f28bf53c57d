// Lifetimes, waits and memory of playback views through the exports, against mxsim with
// the pacing stand-in player (calls.log): a view that waits for its player when the
// library goes keeps the player library, a session closed while its playback starts
// leaves nothing playing, a paused view and its receiver sleep, and what a recording
// played at its pace costs in memory (reported, not asserted).
#include "tests/e2e/E2ESupport.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

namespace {

using namespace mxe2e;

std::string VodRequest(const std::string& taskId, int channelIndex, unsigned long window) {
  char text[640];
  std::snprintf(text, sizeof(text),
                R"({"taskId":"%s","channelId":"","hostId":"D1","channelIndex":%d,"hWnd":%lu,)"
                R"("data":[{"fileName":"rec-%d.mp4","fileSize":1000,"fileIndex":1,"fileUrl":"rec/%d",)"
                R"("startTime":"2026-01-01 08:00:00","endTime":"2026-01-01 08:10:00","fileLocation":0}]})",
                taskId.c_str(), channelIndex, window, channelIndex, channelIndex);
  return text;
}

// Context switches (voluntary and not) of each thread of this process, by thread id.
std::map<int, long> ThreadSwitches() {
  std::map<int, long> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::istringstream in(ReadFile(fs::path("/proc/self/task") / e->d_name / "status"));
    std::string line;
    long n = 0;
    while (std::getline(in, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    out[std::atoi(e->d_name)] = n;
  }
  closedir(dir);
  return out;
}

std::string ThreadName(int tid) {
  std::string name = ReadFile(fs::path("/proc/self/task") / std::to_string(tid) / "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A "Vm...:" figure of this process's status, KiB.
long StatusKiB(const char* key) {
  std::istringstream in(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.substr(line.find(':') + 1).c_str());
  return -1;
}

class PlaybackLifetime : public E2EFixture {
 protected:
  static void SetUpTestSuite() {
    media = fs::path(MX_E2E_MEDIA).string() + "-playback-lifetime";
    // 10 s of bars with a key frame every second; 30 s of moving 640x360 video.
    MakeMediaOnce(media, {{"-f lavfi -i smptebars=size=320x240:rate=25 -t 10 -c:v libx264 -g 25 -pix_fmt yuv420p "
                           "-bsf:v h264_mp4toannexb", "bars.h264"},
                          {"-f lavfi -i testsrc2=size=640x360:rate=25 -t 30 -c:v libx264 -preset veryfast -g 50 "
                           "-pix_fmt yuv420p -bsf:v h264_mp4toannexb", "640x360.h264"}});
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(media / "complete")) << "ffmpeg could not generate the test media";
    MakeFolder("mx-playback-lifetime-");
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    unsetenv("STANDIN_PLAYER_ADD_MS");
    E2EFixture::TearDown();
  }

  void Start() {
    const std::string m = media.string() + "/";
    sim = std::make_unique<CSimProcess>(folder, R"({"servers": [{"name": "main", "host": "127.0.0.1", "port": 0,
      "roles": ["platform", "playback"]}],
      "devices": [{"deviceId": "D1", "channels": [
        {"channelId": "C1", "channelIndex": 1, "media": ")" + m + R"(bars.h264", "fps": 25},
        {"channelId": "C2", "channelIndex": 2, "media": ")" + m + R"(640x360.h264", "fps": 25}]}]})");
    ASSERT_GT(sim->Port("main"), 0) << sim->Error();
    OpenSession(folder, *sim, MX_STANDIN_PLAYER, "", client, session);
  }

  int HandleOf(unsigned long window) const { return PlayerFor(Calls(), "AddPlayerEx", 3, window); }
  int CountCalls(const std::string& name, int handle = -1) const {
    int n = 0;
    for (const PlayerCall& c : Calls())
      if (c.name == name && (handle < 0 || (!c.args.empty() && c.args[0] == handle))) ++n;
    return n;
  }
  // A player of kind 1 for `window` that took frames, after mx_vod_play.
  int Play(const std::string& taskId, int channelIndex, unsigned long window, int& task) {
    task = client->vod_play(session, VodRequest(taskId, channelIndex, window).c_str());
    EXPECT_GT(task, 0);
    int handle = 0;
    EXPECT_TRUE(WaitFor([&] { return (handle = HandleOf(window)) > 0 && CountCalls("InputFrameEx", handle) >= 10; },
                        10000));
    return handle;
  }

  static fs::path media;
};

fs::path PlaybackLifetime::media;

// The view waits in the player's set-up past the stop bound of the unload: the unload
// waits for it (one more bound), and its player calls when the set-up returns (sound,
// delete) reach a library that is still there, never one de-initialised and freed.
TEST_F(PlaybackLifetime, UnloadWhileAViewWaitsForItsPlayerKeepsThePlayerLibraryForIt) {
  setenv("STANDIN_PLAYER_ADD_MS", "6500", 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_GT(client->vod_play(session, VodRequest("T-unload", 1, 0).c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return CountCalls("AddPlayerExBegin") == 1; }, 10000));
  auto start = Clock::now();
  client.reset();
  session = -1;
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("unload took %.2f s\n", took);
  EXPECT_LT(took, 12.0);
  // The set-up returns at 6.5 s; the view then deletes its player on its own thread.
  ASSERT_TRUE(WaitFor([this] { return CountCalls("DelPlayer") == 1; }, 8000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ExpectNoCallAfterDeInit();
}

// mx_destory at every point of mx_vod_play's start (its platform request, the receiver's
// request, the view's set-up): no player is made, and no frame reaches one, after
// mx_destory returned; every player and every recording connection goes.
TEST_F(PlaybackLifetime, DestroyDuringAPlaybacksStartLeavesNothingPlaying) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // How long after mx_vod_play the view appears (speed code 6 changes nothing and answers
  // 1 once the task has a view): the cycles close their sessions around that moment.
  std::vector<double> appear;
  for (int k = 0; k < 9; ++k) {
    int s = client->create("127.0.0.1", sim->Port("main"), "measure", std::to_string(k).c_str());
    ASSERT_GT(s, 0);
    auto start = Clock::now();
    int task = client->vod_play(s, VodRequest("T-m" + std::to_string(k), 1, 900 + k).c_str());
    ASSERT_GT(task, 0);
    while (client->vod_setspeed(task, 6) != 1 && Clock::now() - start < std::chrono::seconds(5)) {
    }
    appear.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    EXPECT_EQ(client->destory(s), 1);
  }
  std::sort(appear.begin(), appear.end());
  const double typical = appear[appear.size() / 2];
  std::printf("the view appears %.0f us after mx_vod_play (median)\n", typical);
  // Two spinning threads: the starting task is preempted at any point of its start, also
  // between its last look at the session and the listing of its view.
  std::atomic<bool> spin{true};
  std::vector<std::thread> busy;
  for (int k = 0; k < 2; ++k)
    busy.emplace_back([&spin] {
      while (spin.load(std::memory_order_relaxed)) {
      }
    });
  const int cycles = 300;
  std::vector<size_t> marks(cycles);
  double slowest = 0;
  for (int i = 0; i < cycles; ++i) {
    int s = client->create("127.0.0.1", sim->Port("main"), "destroy", std::to_string(i).c_str());
    ASSERT_GT(s, 0);
    // From half the typical moment to a third past it, in even steps.
    auto at = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(typical * (0.5 + 0.8 * i / cycles)));
    ASSERT_GT(client->vod_play(s, VodRequest("T-d" + std::to_string(i), 1, 1000 + i).c_str()), 0);
    while (Clock::now() < at) {
    }
    auto start = Clock::now();
    EXPECT_EQ(client->destory(s), 1);
    slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
    marks[static_cast<size_t>(i)] = Calls().size();
  }
  spin = false;
  for (std::thread& t : busy) t.join();
  std::printf("slowest mx_destory: %.3f s\n", slowest);
  EXPECT_TRUE(WaitFor([this] {
    return CountCalls("AddPlayerEx") == CountCalls("DelPlayer") &&
           sim->CountEvents("playback-start") == sim->CountEvents("playback-end");
  }, 10000)) << CountCalls("AddPlayerEx") << " players made, " << CountCalls("DelPlayer") << " deleted; "
             << sim->CountEvents("playback-start") << " recordings opened, " << sim->CountEvents("playback-end")
             << " closed";
  std::vector<PlayerCall> calls = Calls();
  std::map<int, int> windowOf;  // player handle -> cycle
  int late = 0;
  for (size_t j = 0; j < calls.size(); ++j) {
    const PlayerCall& c = calls[j];
    if (c.name == "AddPlayerEx" && c.args.size() == 3) {
      int cycle = c.args[0] - 1000;
      windowOf[c.args[1]] = cycle;
      if (cycle >= 0 && cycle < cycles && j >= marks[static_cast<size_t>(cycle)]) ++late;
    } else if (c.name == "InputFrameEx" && !c.args.empty() && windowOf.count(c.args[0]) != 0) {
      int cycle = windowOf[c.args[0]];
      if (cycle >= 0 && cycle < cycles && j >= marks[static_cast<size_t>(cycle)]) ++late;
    }
  }
  EXPECT_EQ(late, 0) << "players made or fed after mx_destory returned";
}

// A paused view waits for its resume and its receiver for its reads: over 5 s the threads
// that came with the view wake at most 5 times a second together.
TEST_F(PlaybackLifetime, PausedViewAndItsReceiverSleep) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::map<int, long> before = ThreadSwitches();
  int task = 0;
  ASSERT_GT(Play("T-idle", 1, 301, task), 0);
  ASSERT_EQ(client->vod_pause(task), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::map<int, long> first = ThreadSwitches();
  const double seconds = 5.0;
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  std::map<int, long> last = ThreadSwitches();
  long viewThreads = 0, process = 0;
  int count = 0;
  for (const auto& t : last) {
    auto f = first.find(t.first);
    if (f == first.end()) continue;
    long n = t.second - f->second;
    process += n;
    if (before.count(t.first) != 0) continue;
    ++count;
    viewThreads += n;
    std::printf("thread %d (%s): %.1f wake-ups/s\n", t.first, ThreadName(t.first).c_str(), n / seconds);
  }
  std::printf("threads that came with the view: %.1f wake-ups/s; whole process: %.1f/s\n", viewThreads / seconds,
              process / seconds);
  EXPECT_GE(count, 2) << "the view's and the receiver's threads";
  EXPECT_LE(viewThreads / seconds, 5.0);
  EXPECT_EQ(client->vod_resume(task), 1);
}

// Peak resident memory of a 640x360 recording played at its pace (the media server sends
// as fast as the client reads; the player takes frames 1 s ahead of their time). Reported
// for the record only.
TEST_F(PlaybackLifetime, MemoryOfARecordingPlayedAtItsPaceIsReported) {
  long baseline = StatusKiB("VmHWM:");
  ASSERT_NO_FATAL_FAILURE(Start());
  int task = 0;
  int handle = Play("T-mem", 2, 302, task);
  ASSERT_GT(handle, 0);
  long peak = 0;
  for (int i = 0; i < 80; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, StatusKiB("VmRSS:"));
  }
  EXPECT_GT(CountCalls("InputFrameEx", handle), 100);
  std::printf("640x360 at its pace: peak resident %.1f MiB (VmHWM %.1f MiB, %.1f MiB before the client)\n",
              peak / 1024.0, StatusKiB("VmHWM:") / 1024.0, baseline / 1024.0);
  RecordProperty("peak_rss_kib", std::to_string(StatusKiB("VmHWM:")));
}

}  // namespace
