// Recorded playback end to end: the real mxsim binary serving recordings, a private copy
// of libmx_video.so with the pacing stand-in player (calls.log: which frames, controls and
// clears reached the player) or the staged player library with a private Xvfb for the
// pictures. Test media is generated with the ffmpeg program once per build folder.
#include "tests/e2e/E2ESupport.h"
#include "tests/support/LoopbackPeer.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>

namespace {

using namespace mxe2e;

const char kPosition[] = "/tbox/video/vodplayposition.htm";
const char kStreamMessage[] = "/tbox/video/getrealstream.htm";
const char kReplayControl[] = "/kbox/video/replaycontrol.htm";

// A media server in front of mxsim's: it relays its first connection (the receiver's) to
// mxsim and never accepts another. Then its accept queue (backlog 0) can be filled, so
// that a further connect hangs with its SYNs dropped, or its listening socket closed, so
// that a further connect is refused at once.
class FrontServer {
 public:
  FrontServer() {
    // Close-on-exec: a listener that mxsim inherited would go on accepting after Refuse.
    listener_ = nettest::ListenLoopback(&port_, 0);
    stop_ = eventfd(0, EFD_CLOEXEC);
  }
  ~FrontServer() {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof(one));
    if (relay_.joinable()) relay_.join();
    for (int fd : fds_) ::close(fd);
    if (listener_ != -1) ::close(listener_);
    ::close(stop_);
  }
  int port() const { return port_; }

  // Relays the first connection to `target` (a loopback port) until either side closes.
  void Relay(int target) {
    relay_ = std::thread([this, target] {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
      int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = nettest::Loopback(target);
      if (in < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (in >= 0) ::close(in);
        ::close(out);
        return;
      }
      accepted_.store(true);
      pollfd q[3] = {{in, POLLIN, 0}, {out, POLLIN, 0}, {stop_, POLLIN, 0}};
      char buffer[65536];
      while (::poll(q, 3, -1) > 0 && !(q[2].revents & POLLIN)) {
        for (int i = 0; i < 2; ++i) {
          if (q[i].revents == 0) continue;
          ssize_t n = ::recv(q[i].fd, buffer, sizeof(buffer), 0);
          if (n <= 0 || ::send(q[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            ::close(in);
            ::close(out);
            return;
          }
        }
      }
      ::close(in);
      ::close(out);
    });
  }
  bool Accepted() const { return accepted_.load(); }
  // Fills the accept queue; true when a further connect then hangs.
  bool FillQueue() { return nettest::FillAcceptQueue(port_, &fds_); }
  // Later connects are refused.
  void Refuse() {
    ::close(listener_);
    listener_ = -1;
  }

 private:
  int listener_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::atomic<bool> accepted_{false};
  std::thread relay_;
  std::vector<int> fds_;  // test thread
};

// Threads of this process named `name`.
int ThreadsNamed(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string comm = ReadFile(fs::path("/proc/self/task") / e->d_name / "comm");
    n += comm == name + "\n";
  }
  closedir(d);
  return n;
}

// The playback failure messages of task `taskId`, in arrival order.
std::vector<Json::Value> FailuresOf(const std::string& taskId) {
  std::vector<Json::Value> out;
  for (const Json::Value& m : MessagesOf(kStreamMessage))
    if (m["params"]["data"][0]["taskId"].asString() == taskId) out.push_back(m);
  return out;
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PlaybackE2E : public E2EFixture {
 protected:
  static void SetUpTestSuite() {
    media = fs::path(MX_E2E_MEDIA).string() + "-playback";
    // 10 s of bars with a key frame every second; 4 s of moving video with G.711 sound.
    MakeMediaOnce(media, {{"-f lavfi -i smptebars=size=320x240:rate=25 -t 10 -c:v libx264 -g 25 -pix_fmt yuv420p "
                           "-bsf:v h264_mp4toannexb", "bars.h264"},
                          {"-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
                           "-t 4 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a pcm_alaw -ac 1", "av.mkv"}});
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(media / "complete")) << "ffmpeg could not generate the test media";
    MakeFolder("mx-playback-e2e-");
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  }

  // Device D2 plays its channel 1 through the media server at `front` when not 0.
  // The pacing stand-in, with no X server to draw on.
  void StartStandIn() {
    unsetenv("DISPLAY");
    Start(MX_STANDIN_PLAYER);
  }
  void Start(const std::string& player, int front = 0) {
    const std::string m = media.string() + "/";
    const std::string d2 = front == 0 ? std::string() : R"(, {"deviceId": "D2", "playbackServer": "127.0.0.1:)" +
        std::to_string(front) + R"(", "channels": [{"channelId": "C21", "channelIndex": 1, "media": ")" + m +
        R"(bars.h264", "fps": 25}]})";
    sim = std::make_unique<CSimProcess>(folder, R"({"servers": [{"name": "main", "host": "127.0.0.1", "port": 0,
      "roles": ["platform", "playback"]}],
      "devices": [{"deviceId": "D1", "channels": [
        {"channelId": "C1", "channelIndex": 1, "media": ")" + m + R"(bars.h264", "fps": 25},
        {"channelId": "C2", "channelIndex": 2, "media": ")" + m + R"(av.mkv", "positionOffset": 500},
        {"channelId": "C3", "channelIndex": 3, "media": ")" + m + R"(bars.h264", "refuse": "no such recording"},
        {"channelId": "C4", "channelIndex": 4, "media": ")" + m + R"(bars.h264", "stall": true},
        {"channelId": "C5", "channelIndex": 5, "media": ")" + m + R"(bars.h264", "fps": 25, "pauseAfterFrames": 25,
         "pauseMs": 6000},
        {"channelId": "C6", "channelIndex": 6, "media": ")" + m + R"(bars.h264", "fps": 25,
         "dropAfterFrames": 50}]})" + d2 + "]}");
    ASSERT_GT(sim->Port("main"), 0) << sim->Error();
    OpenSession(folder, *sim, player, "", client, session);
  }

  int HandleOf(unsigned long window) const { return PlayerFor(Calls(), "AddPlayerEx", 3, window); }
  // Calls on player `handle` named `name`, in order.
  std::vector<PlayerCall> CallsOf(int handle, const std::string& name) const {
    std::vector<PlayerCall> out;
    for (const PlayerCall& c : Calls())
      if (c.name == name && !c.args.empty() && c.args[0] == handle) out.push_back(c);
    return out;
  }
  size_t FrameCount(int handle) const { return CallsOf(handle, "InputFrameEx").size(); }
  // The replaycontrol commands the media server received: {controlkind, progresscode, controlFlag}.
  std::vector<std::vector<int>> Controls() const {
    std::vector<std::vector<int>> out;
    for (const Json::Value& e : sim->LogLines()) {
      if (e["event"].asString() != "request" || e["api"].asString() != kReplayControl) continue;
      const Json::Value& d0 = e["request"]["params"]["data"][0];
      out.push_back({d0["controlkind"].asInt(), d0["progresscode"].asInt(), d0["controlFlag"].asInt()});
    }
    return out;
  }
  // A running player for `window` after mx_vod_play.
  int Play(const std::string& taskId, int channelIndex, unsigned long window, int& task, const char* device = "D1") {
    task = client->vod_play(session, VodRequest(taskId, channelIndex, window, device).c_str());
    EXPECT_GT(task, 0);
    int handle = 0;
    EXPECT_TRUE(WaitFor([&] { return (handle = HandleOf(window)) > 0; }, 10000));
    return handle;
  }

  // Plays channel 1 of D2, whose media server is `front` relaying the receiver's
  // connection to mxsim, until the player took 10 frames.
  void PlayBehind(FrontServer& front, const std::string& taskId, unsigned long window, int& task, int& handle) {
    ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER, front.port()));
    front.Relay(sim->Port("main"));
    handle = Play(taskId, 1, window, task, "D2");
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(WaitFor([&] { return front.Accepted() && FrameCount(handle) >= 10; }, 10000));
  }

  void ControlsAgainstAServerThatNeverAccepts(bool unload);

  static fs::path media;
};

fs::path PlaybackE2E::media;

TEST_F(PlaybackE2E, PositionsRiseAreClampedAndComeOncePerChangeOfTheVideo) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn());
  int task = 0;
  int handle = Play("T-pos", 2, 201, task);
  ASSERT_GT(handle, 0);
  // A pacing player of kind 1 for the task's window; the recording's G.711 sound opened.
  std::vector<PlayerCall> sounds = CallsOf(handle, "OpenSound");
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds[0].args[1], 0);
  ASSERT_TRUE(WaitFor([] {
    std::vector<Json::Value> m = MessagesOf(kPosition);
    return !m.empty() && m.back()["fPosition"].asInt() == 1000;
  }, 15000));
  int64_t duration = 0;
  for (const Json::Value& e : sim->LogLines())
    if (e["event"].asString() == "playback-start") duration = e["durationMs"].asInt64();
  ASSERT_GT(duration, 0);

  // Expected: every change of the video frames' position (offset 500, clamped), in order.
  std::vector<int> expected;
  int last = 0;
  bool audio = false;
  for (const PlayerCall& c : CallsOf(handle, "InputFrameEx")) {
    int type = c.args[1];
    if (type == 2) audio = true;
    if (type != 0 && type != 1) continue;
    int position = static_cast<int>(std::min<int64_t>(1000, c.args[3] * 1000 / duration)) + 500;
    position = std::min(position, 1000);
    if (position != last) expected.push_back(last = position);
  }
  EXPECT_TRUE(audio) << "the recording's sound frames reach the player as type 2";
  std::vector<int> got;
  for (const Json::Value& m : MessagesOf(kPosition)) {
    EXPECT_EQ(m["taskId"].asString(), "T-pos");
    got.push_back(m["fPosition"].asInt());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(std::count(got.begin(), got.end(), 1000), 1);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST_F(PlaybackE2E, PauseResumeRepositionAndSpeed) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn());
  int task = 0;
  int handle = Play("T-ctl", 1, 202, task);
  ASSERT_GT(handle, 0);
  ASSERT_TRUE(WaitFor([&] { return FrameCount(handle) >= 10; }, 10000));

  // Pause: the player pauses, the server hears kind 1, nothing more is fed.
  ASSERT_EQ(client->vod_pause(task), 1);
  EXPECT_EQ(CallsOf(handle, "ControlEx").back().args[1], 2);
  size_t paused = FrameCount(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_LE(FrameCount(handle), paused + 1) << "at most the frame in hand when the pause came";
  paused = FrameCount(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(FrameCount(handle), paused);

  // Resume: kind 2, play, frames flow again.
  ASSERT_EQ(client->vod_resume(task), 1);
  EXPECT_EQ(CallsOf(handle, "ControlEx").back().args[1], 1);
  EXPECT_TRUE(WaitFor([&] { return FrameCount(handle) >= paused + 10; }, 5000));
  ASSERT_TRUE(WaitFor([&] { return Controls().size() >= 2; }, 5000));
  EXPECT_EQ(Controls()[0], (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(Controls()[1], (std::vector<int>{2, 0, 0}));

  // Reposition to the middle: pause, clear, kind 3 with 500 and flag 1, play; the next
  // frame is the key frame at 5 s, none of the old position slips through.
  ASSERT_EQ(client->vod_setposition(task, 500), 1);
  ASSERT_TRUE(WaitFor([&] { return Controls().size() >= 3; }, 5000));
  EXPECT_EQ(Controls()[2], (std::vector<int>{3, 500, 1}));
  std::vector<PlayerCall> calls = Calls();
  size_t clear = calls.size();
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == "ClearBufferEx" && calls[i].args[0] == handle) clear = i;
  ASSERT_LT(clear, calls.size());
  ASSERT_GT(clear, 0u);
  EXPECT_EQ(calls[clear - 1].name, "ControlEx");
  EXPECT_EQ(calls[clear - 1].args[1], 2);
  ASSERT_TRUE(WaitFor([&] { return FrameCount(handle) >= 1 && Calls().size() > clear + 3; }, 5000));
  calls = Calls();
  std::vector<int> timesAfter;
  for (size_t i = clear + 1; i < calls.size(); ++i)
    if (calls[i].name == "InputFrameEx" && calls[i].args[0] == handle) timesAfter.push_back(calls[i].args[3]);
  ASSERT_FALSE(timesAfter.empty());
  EXPECT_EQ(timesAfter.front(), 5000);
  for (int t : timesAfter) EXPECT_GE(t, 5000);

  // Speed code 7 is the player's normal play (command 0); 6 changes nothing.
  size_t controls = CallsOf(handle, "ControlEx").size();
  ASSERT_EQ(client->vod_setspeed(task, 7), 1);
  EXPECT_EQ(CallsOf(handle, "ControlEx").size(), controls + 1);
  EXPECT_EQ(CallsOf(handle, "ControlEx").back().args[1], 0);
  ASSERT_EQ(client->vod_setspeed(task, 6), 1);
  EXPECT_EQ(CallsOf(handle, "ControlEx").size(), controls + 1);
  EXPECT_EQ(Controls().size(), 3u);
}

TEST_F(PlaybackE2E, RefusedRecordingIsReportedAndItsViewAnswersControlsWithoutEffect) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn());
  int task = client->vod_play(session, VodRequest("T-ref", 3, 203).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kStreamMessage).size() == 1; }, 10000));
  Json::Value m = MessagesOf(kStreamMessage)[0];
  EXPECT_EQ(m["params"]["code"].asInt(), -1);
  EXPECT_EQ(m["params"]["msg"].asString(), "no such recording");
  EXPECT_EQ(m["params"]["data"][0]["taskId"].asString(), "T-ref");
  EXPECT_EQ(HandleOf(203), 0);
  EXPECT_EQ(client->vod_pause(task), 1);
  EXPECT_EQ(client->vod_setposition(task, 300), 1);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  EXPECT_EQ(client->vod_snaphost(task, path), -4);
  EXPECT_TRUE(Controls().empty());
  EXPECT_EQ(client->vod_stop(task), 1);
}

// Controls reach the media server on a thread of the view's own: against one that never
// accepts, every control returns at once and the pictures go on until the pause; stopping
// the view, or unloading the library, ends the control in progress and the thread that
// sends them.
void PlaybackE2E::ControlsAgainstAServerThatNeverAccepts(bool unload) {
  unsetenv("DISPLAY");
  FrontServer front;
  int task = 0;
  int handle = 0;
  ASSERT_NO_FATAL_FAILURE(PlayBehind(front, "T-hang", 208, task, handle));
  ASSERT_TRUE(front.FillQueue()) << "a connect to the media server must hang";

  struct Case {
    const char* name;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"setposition", [&] { return client->vod_setposition(task, 500); }},
      {"pause", [&] { return client->vod_pause(task); }},
      {"resume", [&] { return client->vod_resume(task); }},
      {"setspeed 3", [&] { return client->vod_setspeed(task, 3); }},
  };
  for (const Case& c : cases) {
    size_t frames = FrameCount(handle);
    auto start = Clock::now();
    EXPECT_EQ(c.call(), 1) << c.name;
    int64_t ms = MsSince(start);
    std::printf("mx_vod_%s against a media server that never accepts: %lld ms\n", c.name,
                static_cast<long long>(ms));
    EXPECT_LT(ms, 500) << c.name;
    // While the reposition waits for its connection, the old position still plays.
    if (std::string(c.name) == "setposition") {
      EXPECT_TRUE(WaitFor([&] { return FrameCount(handle) >= frames + 10; }, 5000));
    }
  }
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  auto start = Clock::now();
  EXPECT_EQ(client->vod_snaphost(task, path), 1);
  EXPECT_LT(MsSince(start), 500);
  EXPECT_EQ(ThreadsNamed("mx-vodctl"), 1);

  start = Clock::now();
  if (unload) {
    session = -1;
    client.reset();
    int64_t ms = MsSince(start);
    std::printf("unload with a control in progress: %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 5000) << "one stop bound";
    EXPECT_EQ(ThreadsNamed("mx-vodctl"), 0) << "the sender ended with the library";
    return;
  }
  EXPECT_EQ(client->vod_stop(task), 1);
  EXPECT_LT(MsSince(start), 200);
  EXPECT_TRUE(WaitFor([] { return ThreadsNamed("mx-vodctl") == 0; }, 3000)) << "the sender ends";
  EXPECT_TRUE(WaitFor([&] { return client->vod_pause(task) == -2; }, 5000)) << "the view is gone";
  // The handle goes at the stop; the view's thread deletes its player after that.
  EXPECT_TRUE(WaitFor([&] { return !CallsOf(handle, "DelPlayer").empty(); }, 5000));
  EXPECT_TRUE(Controls().empty());
  EXPECT_TRUE(FailuresOf("T-hang").empty()) << "a stop is no failure";
}

TEST_F(PlaybackE2E, ControlsReturnAtOnceWhenTheMediaServerNeverAcceptsAndStopEndsThem) {
  ControlsAgainstAServerThatNeverAccepts(false);
}

TEST_F(PlaybackE2E, UnloadEndsAControlThatWaitsForTheMediaServer) { ControlsAgainstAServerThatNeverAccepts(true); }

// Failures reach the host as the playback failure message: a reposition that the media
// server cannot be told of (playback goes on where it was), and a view whose player
// cannot be created (the view ends).
TEST_F(PlaybackE2E, FailedRepositionAndFailedPlayerAreReportedToTheHost) {
  unsetenv("DISPLAY");
  setenv("STANDIN_PLAYER_REFUSE_WINDOW", "210", 1);
  FrontServer front;
  int task = 0;
  int handle = 0;
  ASSERT_NO_FATAL_FAILURE(PlayBehind(front, "T-seek", 209, task, handle));
  front.Refuse();

  ASSERT_EQ(client->vod_setposition(task, 500), 1);
  ASSERT_TRUE(WaitFor([] { return FailuresOf("T-seek").size() == 1; }, 5000)) << "the failure is reported";
  Json::Value m = FailuresOf("T-seek")[0];
  EXPECT_EQ(m["params"]["code"].asInt(), -1);
  EXPECT_FALSE(m["params"]["msg"].asString().empty());
  size_t frames = FrameCount(handle);
  EXPECT_TRUE(WaitFor([&] { return FrameCount(handle) >= frames + 10; }, 5000)) << "later frames still play";
  EXPECT_TRUE(Controls().empty());

  int refused = client->vod_play(session, VodRequest("T-noplayer", 1, 210).c_str());
  ASSERT_GT(refused, 0);
  ASSERT_TRUE(WaitFor([] { return FailuresOf("T-noplayer").size() == 1; }, 10000)) << "the failure is reported";
  m = FailuresOf("T-noplayer")[0];
  EXPECT_EQ(m["params"]["code"].asInt(), -1);
  EXPECT_FALSE(m["params"]["msg"].asString().empty());
  EXPECT_TRUE(WaitFor([&] { return client->vod_pause(refused) == -2; }, 5000)) << "the view ends";
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("playback-end") == 1; }, 5000)) << "its receiver closes";
  unsetenv("STANDIN_PLAYER_REFUSE_WINDOW");
}

TEST_F(PlaybackE2E, StopNeverBlocksAndDestroyReturnsInTime) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn());
  // One receiver waits for a stream answer that never comes; one sits in its read after
  // the whole (short) recording arrived.
  int stalled = client->vod_play(session, VodRequest("T-stall", 4, 204).c_str());
  ASSERT_GT(stalled, 0);
  int task = 0;
  int handle = Play("T-read", 2, 205, task);
  ASSERT_GT(handle, 0);
  ASSERT_TRUE(WaitFor([this] { return sim->CountEvents("recording-end") == 1 && sim->CountEvents("stall") == 1; },
                      10000));
  auto start = Clock::now();
  EXPECT_EQ(client->vod_stop(task), 1);
  EXPECT_EQ(client->vod_stop(stalled), 1);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 200);
  // The pool removes view and receiver on its own: the player goes, the connection closes.
  EXPECT_TRUE(WaitFor([&] { return !CallsOf(handle, "DelPlayer").empty(); }, 5000));
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("playback-end") == 1; }, 5000));
  EXPECT_TRUE(WaitFor([&] { return client->vod_pause(task) == -2; }, 5000)) << "the view is gone";

  // Two more recordings playing; the session goes within 5 s.
  int t1 = 0, t2 = 0;
  ASSERT_GT(Play("T-a", 1, 206, t1), 0);
  ASSERT_GT(Play("T-b", 1, 207, t2), 0);
  start = Clock::now();
  EXPECT_EQ(client->destory(session), 1);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
  session = -1;
  EXPECT_FALSE(CallsOf(HandleOf(206), "DelPlayer").empty());
  EXPECT_FALSE(CallsOf(HandleOf(207), "DelPlayer").empty());
  EXPECT_EQ(client->vod_pause(t1), -2);
}

// What a playback view tells its host about the recording's flow: a recording whose server
// pauses for 6 s after 1 s of it stalls and resumes; one whose server closes the
// connection, and one whose position reaches the end, end once what was queued played;
// a paused view says nothing, however long the pause.
TEST_F(PlaybackE2E, RecordingsThatStallEndOrArePausedTellTheirHosts) {
  ASSERT_NO_FATAL_FAILURE(StartStandIn());
  const struct {
    const char* taskId;
    int channelIndex;
    unsigned long window;
    std::vector<std::string> states;
  } cases[] = {
      {"T-stalls", 5, 221, {"stalled", "resumed"}},
      {"T-closed", 6, 222, {"ended"}},
      {"T-end", 2, 223, {"ended"}},  // positions offset by 500: the end arrives at 1000
  };
  std::vector<int> tasks;
  for (const auto& c : cases) {
    int task = 0;
    ASSERT_GT(Play(c.taskId, c.channelIndex, c.window, task), 0) << c.taskId;
    tasks.push_back(task);
  }
  int held = 0;
  const int heldHandle = Play("T-held", 1, 224, held);
  ASSERT_GT(heldHandle, 0);
  ASSERT_TRUE(WaitFor([&] { return FrameCount(heldHandle) >= 10; }, 10000));
  EXPECT_EQ(client->vod_pause(held), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_EQ(client->vod_resume(held), 1);
  const size_t framesAtResume = FrameCount(heldHandle);
  ASSERT_TRUE(WaitFor([&] { return FrameCount(heldHandle) >= framesAtResume + 10; }, 10000));
  EXPECT_TRUE(StreamStatesOf("T-held").empty()) << "a pause is no stall";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.taskId);
    EXPECT_TRUE(WaitFor([&] { return StreamStatesOf(c.taskId).size() >= c.states.size(); }, 15000));
    std::vector<std::string> states = StateNames(StreamStatesOf(c.taskId));
    states.resize(std::min(states.size(), c.states.size()));
    EXPECT_EQ(states, c.states);
  }
  // The end comes after the last position, and once.
  std::vector<Json::Value> all = Messages();
  int lastPosition = -1, ended = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["api"].asString() == kPosition && all[i]["taskId"].asString() == "T-end") lastPosition = static_cast<int>(i);
    if (all[i]["api"].asString() == kStreamState && all[i]["params"]["data"][0]["taskId"].asString() == "T-end")
      ended = static_cast<int>(i);
  }
  EXPECT_LT(lastPosition, ended);
  EXPECT_EQ(StateNames(StreamStatesOf("T-closed")), std::vector<std::string>{"ended"});
  EXPECT_EQ(sim->CountEvents("pause", 5), 1);
}

TEST_F(PlaybackE2E, PicturesMatchTheSourceAndSnapshotsGoBelowTheDataFolder) {
  const std::string player = RealPlayer();
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  CXvfbServer xvfb(kScreen);
  ASSERT_TRUE(xvfb.Ok()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.DisplayName().c_str(), 1);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int width = 320, height = 240;
  Window window = MapWindow(display, width, height);
  const std::string reference = (folder / "ref.rgb").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + (media / "bars.h264").string() +
                  " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + reference),
            0);

  ASSERT_NO_FATAL_FAILURE(Start(player));
  int task = client->vod_play(session, VodRequest("T-pic", 1, window).c_str());
  ASSERT_GT(task, 0);
  std::string ref = ReadFile(reference);
  WindowCompare shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = CompareWindow(display, window, width, height, ref);
    return shown.psnr > 20;
  }, 10000)) << "PSNR " << shown.psnr;
  ASSERT_TRUE(WaitFor([] { return !MessagesOf(kPosition).empty(); }, 5000));

  // The session's capture folder does not apply to playback pictures.
  fs::create_directories(folder / "shots");
  ASSERT_EQ(client->setpath(session, (folder / "shots").c_str()), 1);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_EQ(client->vod_snaphost(task, path), 1);
  EXPECT_TRUE(IsSnapshotIn(path, (folder / "data").string() + "/Ferrow/Capture/")) << path;
  EXPECT_EQ(Shell(std::string("ffmpeg -v error -i '") + path + "' -f null - 2>/dev/null"), 0) << "the JPEG decodes";
  // A second picture within the same second goes to a file of its own.
  char second[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_EQ(client->vod_snaphost(task, second), 1);
  EXPECT_STRNE(path, second);
  EXPECT_GT(fs::file_size(path), 0u);
  EXPECT_GT(fs::file_size(second), 0u);

  EXPECT_EQ(client->vod_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return CompareWindow(display, window, width, height, ref).mean < 2; }, 5000));
  client->destory(session);
  session = -1;
  client.reset();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
