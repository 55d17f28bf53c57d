// Live video end to end: the real mxsim binary (platform and media server) started with a
// configuration in a temporary folder, a private copy of libmx_video.so with a player
// library beside it, and for the pictures a private Xvfb. Most tests use the recording
// stand-in player (calls.log tells which frames reached the player, with which type);
// the picture test uses the staged player library and is skipped while it is not built.
// Test media is generated with the ffmpeg program once per build folder.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JsonFiles.h"
#include "foundation/platform/Module.h"
#include "mx_video.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using mxtest::ReadFile;
using mxtest::WriteFile;

using Clock = std::chrono::steady_clock;

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) return Json::Value();
  return v;
}

fs::path MakeUniqueFolder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return fs::path();
  return fs::path(buffer.data());
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// True when `path` is `folder` followed by 14 digits (local date and time) and ".jpg".
bool IsSnapshotIn(const std::string& path, const std::string& folder) {
  if (path.size() != folder.size() + 18 || path.compare(0, folder.size(), folder) != 0) return false;
  for (size_t i = folder.size(); i < folder.size() + 14; ++i)
    if (path[i] < '0' || path[i] > '9') return false;
  return path.compare(folder.size() + 14, 4, ".jpg") == 0;
}

// Polls `condition` every 10 ms until it holds or `ms` pass.
bool WaitFor(const std::function<bool()>& condition, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// ---- host messages (one client instance per test process)
std::mutex gMessageLock;
std::vector<std::string> gMessages;

void OnMessage(const char* text, int length, int user) {
  std::lock_guard<std::mutex> g(gMessageLock);
  gMessages.emplace_back(text, static_cast<size_t>(length));
}

std::vector<Json::Value> Messages() {
  std::lock_guard<std::mutex> g(gMessageLock);
  std::vector<Json::Value> out;
  for (const std::string& m : gMessages) out.push_back(ParseJson(m));
  return out;
}

// Messages of `api`, in arrival order.
std::vector<Json::Value> MessagesOf(const std::string& api) {
  std::vector<Json::Value> out;
  for (const Json::Value& m : Messages())
    if (m["api"].asString() == api) out.push_back(m);
  return out;
}

const char kRealStream[] = "/tbox/video/getrealstream.htm";

// ---- the simulator as a child process
class SimProcess {
 public:
  SimProcess(const fs::path& folder, const std::string& config) : folder_(folder) {
    WriteFile(folder / "config.json", config);
    Start();
  }
  ~SimProcess() { Stop(); }

  void Start() {
    fs::remove(folder_ / "ports.json");
    pid_ = fork();
    if (pid_ == 0) {
      std::freopen((folder_ / "stderr.txt").c_str(), "a", stderr);
      execl(MXSIM_BINARY, MXSIM_BINARY, "--config", (folder_ / "config.json").c_str(), "--log",
            (folder_ / "requests.log").c_str(), "--port-file", (folder_ / "ports.json").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    WaitFor([this] { return fs::exists(folder_ / "ports.json"); }, 10000);
    ports_ = ParseJson(ReadFile(folder_ / "ports.json"));
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  int Port(const char* name) const { return ports_[name].asInt(); }
  std::vector<Json::Value> Log() const {
    std::vector<Json::Value> lines;
    std::istringstream in(ReadFile(folder_ / "requests.log"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) lines.push_back(ParseJson(line));
    return lines;
  }
  int CountEvents(const std::string& event, int channelIndex = -1) const {
    int n = 0;
    for (const Json::Value& e : Log())
      if (e["event"].asString() == event && (channelIndex < 0 || e["channelIndex"].asInt() == channelIndex)) ++n;
    return n;
  }

 private:
  fs::path folder_;
  pid_t pid_ = -1;
  Json::Value ports_;
};

// ---- a private X server
class XvfbProcess {
 public:
  XvfbProcess() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::freopen("/dev/null", "w", stderr);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XvfbProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// ---- a private copy of the client library with a player library beside it
class ClientCopy {
 public:
  ClientCopy(const fs::path& folder, const std::string& playerPath) : folder_(folder) {
    fs::create_directories(folder / "VXA_Player");
    fs::copy_file(MX_VIDEO_SO, folder / "libmx_video.so");
    fs::copy_file(playerPath, folder / "VXA_Player" / "VXA_Player.so");
    module_ = HBX2::Platform::ModuleLoad((folder / "libmx_video.so").string());
    if (module_ == nullptr) return;
    Bind("mx_create", create);
    Bind("mx_destory", destory);
    Bind("mx_msg_callback", msg_callback);
    Bind("mx_rtv_play", rtv_play);
    Bind("mx_rtv_stop", rtv_stop);
    Bind("mx_rtv_snaphost", rtv_snaphost);
    Bind("mx_rtv_ptzControl", rtv_ptzControl);
    Bind("mx_setpath", setpath);
  }
  ~ClientCopy() {
    if (module_ != nullptr) HBX2::Platform::ModuleFree(module_);
  }
  bool Loaded() const { return module_ != nullptr && bound_ == 8; }
  std::vector<std::string> PlayerCalls() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(folder_ / "VXA_Player" / "calls.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  int (*create)(const char*, int, const char*, const char*) = nullptr;
  int (*destory)(int) = nullptr;
  int (*msg_callback)(int, MX_MessageCallback, int) = nullptr;
  int (*rtv_play)(int, const char*) = nullptr;
  int (*rtv_stop)(int) = nullptr;
  int (*rtv_snaphost)(int, char*) = nullptr;
  int (*rtv_ptzControl)(int, int, int, int) = nullptr;
  int (*setpath)(int, const char*) = nullptr;

 private:
  template <class Fn>
  void Bind(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(HBX2::Platform::ModuleSymbol(module_, name));
    if (fn != nullptr) ++bound_;
  }
  fs::path folder_;
  HBX2::Platform::ModuleHandle module_ = nullptr;
  int bound_ = 0;
};

// Calls of the recording player, parsed.
struct PlayerCall {
  std::string name;
  std::vector<int> args;
};

std::vector<PlayerCall> ParseCalls(const std::vector<std::string>& lines) {
  std::vector<PlayerCall> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    PlayerCall c;
    in >> c.name;
    int v;
    while (in >> v) c.args.push_back(v);
    out.push_back(c);
  }
  return out;
}

std::string LiveRequest(const std::string& device, int channelIndex, unsigned long window,
                        const std::string& channelId = "") {
  char text[512];
  std::snprintf(text, sizeof(text),
                R"({"streamCode":0,"channelId":"%s","hostid":"%s","channelIndex":%d,"hWnd":%lu,"playMode":%d})",
                channelId.c_str(), device.c_str(), channelIndex, window, channelId.empty() ? 0 : 1);
  return text;
}

class LiveE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media = MX_E2E_MEDIA;
    if (fs::exists(media / "complete")) return;
    fs::path fresh = MakeUniqueFolder(media.string() + "-part-");
    const std::string out = " -v error -y ";
    const std::string m = fresh.string() + "/";
    bool ok =
        Shell("ffmpeg" + out + "-f lavfi -i smptebars=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 " +
              "-pix_fmt yuv420p -bsf:v h264_mp4toannexb " + m + "bars.h264") == 0 &&
        Shell("ffmpeg" + out + "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi " +
              "-i sine=frequency=440:sample_rate=8000 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p " +
              "-c:a pcm_alaw -ac 1 " + m + "av.mkv") == 0;
    std::error_code ec;
    if (ok) {
      WriteFile(fresh / "complete", "");
      fs::rename(fresh, media, ec);
    }
    fs::remove_all(fresh, ec);
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(media / "complete")) << "ffmpeg could not generate the test media";
    folder = MakeUniqueFolder((fs::temp_directory_path() / "mx-live-e2e-").string());
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    if (client && session > 0) client->destory(session);
    client.reset();
    sim.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  std::string Config(int port = 0) const {
    const std::string m = media.string() + "/";
    return R"({"servers": [{"name": "main", "host": "127.0.0.1", "port": )" + std::to_string(port) +
           R"(, "roles": ["platform", "live"]}],
      "devices": [{"deviceId": "D1", "channels": [
        {"channelId": "C1", "channelIndex": 1, "media": ")" + m + R"(bars.h264"},
        {"channelId": "C2", "channelIndex": 2, "media": ")" + m + R"(av.mkv"},
        {"channelId": "C3", "channelIndex": 3, "media": ")" + m + R"(av.mkv", "audioMediaType": 13,
         "audioCodec": "AMRNB"},
        {"channelId": "C4", "channelIndex": 4, "media": ")" + m + R"(bars.h264", "refuse": "channel offline"},
        {"channelId": "C5", "channelIndex": 5, "media": ")" + m + R"(bars.h264", "stall": true}]}]})";
  }

  // Starts mxsim and a client copy with `player`; false (with a failure) when either fails.
  // ini: the player library's configuration file, when not empty.
  void Start(const std::string& player, int port = 0, const std::string& ini = "") {
    sim = std::make_unique<SimProcess>(folder, Config(port));
    ASSERT_GT(sim->Port("main"), 0) << ReadFile(folder / "stderr.txt");
    client = std::make_unique<ClientCopy>(folder / "client", player);
    ASSERT_TRUE(client->Loaded());
    if (!ini.empty()) WriteFile(folder / "client" / "VXA_Player" / "VXA_Player.ini", ini);
    session = client->create("127.0.0.1", sim->Port("main"), "keyA", "keyB");
    ASSERT_GT(session, 0);
    ASSERT_EQ(client->msg_callback(session, OnMessage, 0), 1);
  }

  std::vector<PlayerCall> Calls() const { return ParseCalls(client->PlayerCalls()); }
  // Handle of the player created for `window`, or 0.
  int HandleOf(unsigned long window) const {
    for (const PlayerCall& c : Calls())
      if (c.name == "AddPlayer" && c.args.size() == 2 && static_cast<unsigned long>(c.args[0]) == window)
        return c.args[1];
    return 0;
  }
  // Frame types passed to player `handle`, in order.
  std::vector<int> FrameTypes(int handle) const {
    std::vector<int> types;
    for (const PlayerCall& c : Calls())
      if (c.name == "InputFrame" && c.args.size() == 3 && c.args[0] == handle) types.push_back(c.args[1]);
    return types;
  }
  bool WaitFrames(int handle, size_t count, int ms) const {
    return WaitFor([&] { return FrameTypes(handle).size() >= count; }, ms);
  }

  // The X server outlives the client copy (TearDown), whose connections it serves.
  void StartXvfb() {
    xvfb = std::make_unique<XvfbProcess>();
    ASSERT_FALSE(xvfb->Display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
  }

  static fs::path media;
  std::unique_ptr<XvfbProcess> xvfb;
  fs::path folder;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ClientCopy> client;
  int session = -1;
};

fs::path LiveE2E::media;

TEST_F(LiveE2E, HostMessagesInOrderAndMediaTypesReachingThePlayer) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));

  // Device request (playMode 0): the platform reply with taskId and channelIndex first.
  int task = client->rtv_play(session, LiveRequest("D1", 2, 11).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  std::vector<Json::Value> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["api"].asString(), "getDeviceById");
  const Json::Value& d0 = messages[0]["params"]["data"][0];
  EXPECT_TRUE(d0["taskId"].isString() && d0["taskId"].asString().empty());
  EXPECT_EQ(d0["channelIndex"].asInt(), 2);
  EXPECT_EQ(messages[1]["api"].asString(), kRealStream);
  EXPECT_EQ(messages[1]["params"]["code"].asInt(), 1);
  EXPECT_EQ(messages[1]["params"]["data"][0]["width"].asInt(), 320);
  EXPECT_EQ(messages[1]["params"]["data"][0]["height"].asInt(), 240);
  // The platform request: api, its parameter, "kind" = the task connection's socket.
  for (const Json::Value& e : sim->Log()) {
    if (e["api"].asString() != "getDeviceById") continue;
    EXPECT_GT(e["request"]["kind"].asInt(), 0);
    EXPECT_EQ(e["request"]["params"]["data"][0]["deviceId"].asString(), "D1");
  }

  // Channel request (playMode 1) of a stream whose audio arrives as media type 13.
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 12, "C3").c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 5000));
  EXPECT_EQ(Messages()[2]["api"].asString(), "getChannelById");

  int pcma = HandleOf(11), amr = HandleOf(12);
  ASSERT_GT(pcma, 0);
  ASSERT_GT(amr, 0);
  ASSERT_TRUE(WaitFrames(pcma, 30, 5000));
  ASSERT_TRUE(WaitFrames(amr, 60, 5000));
  std::vector<int> pcmaTypes = FrameTypes(pcma), amrTypes = FrameTypes(amr);
  // Media type 10 (G.711 audio) reaches the player as audio (2).
  for (int t : pcmaTypes) EXPECT_TRUE(t == 0 || t == 1 || t == 2) << t;
  EXPECT_NE(std::count(pcmaTypes.begin(), pcmaTypes.end(), 2), 0) << "media type 10 arrives as 2";
  EXPECT_EQ(pcmaTypes.front(), 0);
  EXPECT_NE(std::count(amrTypes.begin(), amrTypes.end(), 3), 0) << "media type 13 arrives as 3";
  EXPECT_EQ(std::count(amrTypes.begin(), amrTypes.end(), 2), 0);

  int sounds = 0;
  for (const PlayerCall& c : Calls()) {
    if (c.name != "OpenSound") continue;
    ++sounds;
    EXPECT_EQ(c.args[1], c.args[0] == pcma ? 0 : 4) << "PCMA opens 0, AMRNB 4";
  }
  EXPECT_EQ(sounds, 2);
}

TEST_F(LiveE2E, WindowsOfOneChannelShareTheReceiverWhichGoesWithTheLastView) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  int first = client->rtv_play(session, LiveRequest("D1", 1, 21).c_str());
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(21) > 0; }, 5000));
  // Past the first key frame, so that the newest frame is most likely not a key frame.
  ASSERT_TRUE(WaitFrames(HandleOf(21), 37, 5000));

  int second = client->rtv_play(session, LiveRequest("D1", 1, 22).c_str());
  int again = client->rtv_play(session, LiveRequest("D1", 1, 21).c_str());
  ASSERT_GT(second, 0);
  ASSERT_GT(again, 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(22) > 0; }, 5000));
  ASSERT_TRUE(WaitFrames(HandleOf(22), 5, 5000));
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 5000));
  EXPECT_EQ(sim->CountEvents("stream-start", 1), 1) << "one receiver for both windows";
  int addPlayers = 0;
  for (const PlayerCall& c : Calls()) addPlayers += c.name == "AddPlayer";
  EXPECT_EQ(addPlayers, 2) << "the same window gets the same view";
  // A second window on a running channel starts at the last key frame.
  EXPECT_EQ(FrameTypes(HandleOf(22)).front(), 0);

  // The receiver stays while a view uses it, and goes with the last one.
  EXPECT_EQ(client->rtv_stop(first), 1);
  int h21 = HandleOf(21);
  ASSERT_TRUE(WaitFor([&] {
    for (const PlayerCall& c : Calls())
      if (c.name == "DelPlayer" && c.args[0] == h21) return true;
    return false;
  }, 5000));
  size_t before = FrameTypes(HandleOf(22)).size();
  ASSERT_TRUE(WaitFrames(HandleOf(22), before + 5, 5000));
  EXPECT_EQ(sim->CountEvents("stream-end"), 0);
  EXPECT_EQ(client->rtv_stop(second), 1);
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("stream-end") == 1; }, 5000))
      << "the receiver closes its connection once no view uses it";
}

TEST_F(LiveE2E, RequestsByChannelIdShareOnlyTheSameChannel) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  // Without device id and channel index, as hosts that ask by channel id send them.
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 71, "C1").c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 72, "C2").c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 73, "C2").c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(71) > 0 && HandleOf(72) > 0 && HandleOf(73) > 0; }, 5000));
  EXPECT_EQ(sim->CountEvents("stream-start", 1), 1);
  EXPECT_EQ(sim->CountEvents("stream-start", 2), 1);
}

TEST_F(LiveE2E, RefusedAndSilentStreamsAreReportedToTheHost) {
  unsetenv("DISPLAY");
  setenv("MX_TEST_STREAM_WAIT_MS", "1500", 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 4, 31).c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 5, 32).c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 10000));
  std::vector<std::string> texts;
  for (const Json::Value& m : MessagesOf(kRealStream)) {
    EXPECT_EQ(m["params"]["code"].asInt(), -1);
    EXPECT_TRUE(m["params"]["data"][0]["taskId"].isString());
    texts.push_back(m["params"]["msg"].asString());
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"channel offline", "获取流媒体信息失败"}));
  EXPECT_EQ(HandleOf(31), 0);
  EXPECT_EQ(HandleOf(32), 0);
}

TEST_F(LiveE2E, PictureComesBackAfterTheServerRestarts) {
  unsetenv("DISPLAY");
  int port = FreePort();
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER, port));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 1, 41).c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(41) > 0; }, 5000));
  int handle = HandleOf(41);
  ASSERT_TRUE(WaitFrames(handle, 10, 5000));
  sim->Stop();
  sim->Start();
  ASSERT_EQ(sim->Port("main"), port);
  size_t before = FrameTypes(handle).size();
  // The receiver retries about every 10 s.
  EXPECT_TRUE(WaitFrames(handle, before + 10, 15000));
  EXPECT_GE(sim->CountEvents("stream-start", 1), 2);
}

TEST_F(LiveE2E, PtzCommandReachesTheMediaServer) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  int task = client->rtv_play(session, LiveRequest("D1", 1, 51).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  // The export answers -2 until the view runs (its player exists).
  int result = -2;
  ASSERT_TRUE(WaitFor([&] { return (result = client->rtv_ptzControl(task, 21, 1, 5)) != -2; }, 5000));
  EXPECT_EQ(result, 1);
  bool seen = false;
  for (const Json::Value& e : sim->Log()) {
    if (e["api"].asString() != "/kbox/video/ptzcontrol.htm") continue;
    const Json::Value& d0 = e["request"]["params"]["data"][0];
    EXPECT_EQ(d0["ptzCommand"].asInt(), 21);
    EXPECT_EQ(d0["stop"].asInt(), 1);
    EXPECT_EQ(d0["step"].asInt(), 5);
    EXPECT_EQ(d0["deviceId"].asString(), "D1");
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(LiveE2E, SnapshotFoldersFollowTheCapturePath) {
  unsetenv("DISPLAY");
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  int task = client->rtv_play(session, LiveRequest("D1", 1, 61).c_str());
  ASSERT_GT(task, 0);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  int result = -2;
  ASSERT_TRUE(WaitFor([&] { return (result = client->rtv_snaphost(task, path)) != -2; }, 5000));
  ASSERT_EQ(result, 1);
  // Without capture path: below the user's data folder.
  EXPECT_TRUE(IsSnapshotIn(path, (folder / "data").string() + "/Ferrow/Capture/")) << path;
  EXPECT_TRUE(fs::is_directory(folder / "data" / "Ferrow" / "Capture"));
  fs::create_directories(folder / "shots");
  ASSERT_EQ(client->setpath(session, (folder / "shots").c_str()), 1);
  ASSERT_EQ(client->rtv_snaphost(task, path), 1);
  EXPECT_TRUE(IsSnapshotIn(path, (folder / "shots").string() + "/Capture/")) << path;
  EXPECT_TRUE(fs::is_directory(folder / "shots" / "Capture"));
}

TEST_F(LiveE2E, StopClearsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, BlackPixel(display, 0),
                                      BlackPixel(display, 0));
  XMapWindow(display, window);
  XSync(display, False);
  // Stands for the last picture: a white window.
  GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, WhitePixel(display, 0));
  auto mean = [&] {
    XImage* image = XGetImage(display, window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    if (image == nullptr) return -1.0;
    double sum = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) sum += XGetPixel(image, x, y) & 0xff;
    XDestroyImage(image);
    return sum / (64 * 48);
  };
  ASSERT_TRUE(WaitFor([&] {
    XFillRectangle(display, window, gc, 0, 0, 64, 48);
    XSync(display, False);
    return mean() > 250;
  }, 5000));

  ASSERT_NO_FATAL_FAILURE(Start(MX_RECORDING_PLAYER));
  int task = client->rtv_play(session, LiveRequest("D1", 1, window).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([&] { return HandleOf(window) > 0; }, 5000));
  EXPECT_GT(mean(), 250);
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return mean() < 2; }, 5000)) << "the window is cleared to its background";
  int handle = HandleOf(window);
  bool deleted = false;
  for (const PlayerCall& c : Calls()) deleted = deleted || (c.name == "DelPlayer" && c.args[0] == handle);
  EXPECT_TRUE(deleted);
  XFreeGC(display, gc);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// ---- pictures, with the real player library

// Mean of the window's pixels (0..255) and the PSNR against `reference` (RGB24 rows).
struct WindowCompare {
  double mean = 0;
  double psnr = 0;
};

WindowCompare CompareWindow(Display* display, Window window, int width, int height,
                            const std::string& reference) {
  WindowCompare result;
  XImage* image = XGetImage(display, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return result;
  double sum = 0, squared = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      int rgb[3] = {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                    static_cast<int>(p & 0xff)};
      for (int k = 0; k < 3; ++k) {
        sum += rgb[k];
        size_t at = (static_cast<size_t>(y) * width + x) * 3 + k;
        if (at < reference.size()) {
          double d = rgb[k] - static_cast<uint8_t>(reference[at]);
          squared += d * d;
        }
      }
    }
  }
  XDestroyImage(image);
  double n = 3.0 * width * height;
  result.mean = sum / n;
  double mse = squared / n;
  result.psnr = mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return result;
}

TEST_F(LiveE2E, PicturesMatchTheSourceSnapshotDecodesAndStopClearsTheWindow) {
  const char* override = std::getenv("MX_E2E_PLAYER");
  std::string player = override != nullptr ? override : MX_STAGED_PLAYER;
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int width = 480, height = 360;
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0,
                                      BlackPixel(display, 0), BlackPixel(display, 0));
  XMapWindow(display, window);
  XSync(display, False);

  const std::string reference = (folder / "ref.rgb").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + (media / "bars.h264").string() + " -frames:v 1 -vf scale=" +
                  std::to_string(width) + ":" + std::to_string(height) +
                  ":flags=bilinear -f rawvideo -pix_fmt rgb24 " + reference),
            0);

  ASSERT_NO_FATAL_FAILURE(Start(player));
  int task = client->rtv_play(session, LiveRequest("D1", 1, window).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  ASSERT_EQ(MessagesOf(kRealStream)[0]["params"]["code"].asInt(), 1);
  std::string ref = ReadFile(reference);
  WindowCompare shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = CompareWindow(display, window, width, height, ref);
    return shown.psnr > 20;
  }, 5000)) << "PSNR " << shown.psnr;

  // Snapshot into the capture folder below the session's path.
  ASSERT_EQ(client->setpath(session, folder.c_str()), 1);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_EQ(client->rtv_snaphost(task, path), 1);
  std::string file = path;
  EXPECT_TRUE(IsSnapshotIn(file, folder.string() + "/Capture/")) << file;
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + file + "' -f null - 2>/dev/null"), 0) << "the JPEG decodes";

  // Stopping deletes the player and clears the window to its black background.
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return CompareWindow(display, window, width, height, ref).mean < 2; }, 5000));
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// The sound of a G.711 channel plays into an ALSA file PCM (on the null device, through
// a private ALSA configuration) as ffmpeg decodes the source, in step with it.
TEST_F(LiveE2E, G711SoundReachesTheDeviceInStepWithTheSource) {
  const char* override = std::getenv("MX_E2E_PLAYER");
  std::string player = override != nullptr ? override : MX_STAGED_PLAYER;
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 240, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  const fs::path reference = folder / "ref.s16";
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + (media / "av.mkv").string() + " -vn -f s16le " + reference.string()), 0);
  const std::string ref = ReadFile(reference);
  ASSERT_EQ(ref.size(), 32000u) << "2 s of 8000 Hz";
  WriteFile(folder / "alsa.conf",
            "</usr/share/alsa/alsa.conf>\n"
            "pcm.vxatest { type file slave.pcm \"null\" file \"" + (folder / "sound.raw").string() + "\" format \"raw\" }\n");
  setenv("ALSA_CONFIG_PATH", (folder / "alsa.conf").c_str(), 1);

  ASSERT_NO_FATAL_FAILURE(Start(player, 0, "[Config]\nSoundDevice=vxatest\n"));
  int task = client->rtv_play(session, LiveRequest("D1", 2, window).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  ASSERT_EQ(MessagesOf(kRealStream)[0]["params"]["code"].asInt(), 1);
  const auto begin = std::chrono::steady_clock::now();
  // The first sound comes after 24,576 bytes (1.5 s); then the device plays at 16,000 B/s.
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  std::error_code ec;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The file PCM keeps the last 32,768 bytes it was given until it is closed.
  const double played = static_cast<double>(fs::file_size(folder / "sound.raw", ec)) + 32768;
  EXPECT_EQ(client->rtv_stop(task), 1);
  std::printf("live G.711: %.0f bytes played in %.2f s\n", played, elapsed);
  // In step: not ahead of the source, and not behind by more than the start and some slack.
  EXPECT_LE(played, elapsed * 16000 + 32768);
  EXPECT_GE(played, (elapsed - 3.0) * 16000);

  // Every byte that was played continues the source without a gap: find where the
  // sound started in the (looping) source and compare from there.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(folder / "sound.raw", ec) >= 32768; }, 5000));
  const std::string sound = ReadFile(folder / "sound.raw");
  const size_t span = 16000;  // the first half second
  ASSERT_GE(sound.size(), span * 2);
  const std::string looped = ref + ref + ref;
  size_t start = std::string::npos;
  for (size_t at = 0; at < ref.size(); at += 2) {
    if (looped.compare(at, span, sound, 0, span) == 0) {
      start = at;
      break;
    }
  }
  ASSERT_NE(start, std::string::npos) << "the played sound is not the source's";
  const size_t compared = std::min(sound.size(), looped.size() - start) & ~size_t(1);
  size_t same = 0;
  while (same < compared && sound[same] == looped[start + same]) ++same;
  // Up to where the device went on to silence after the stop.
  EXPECT_GE(same, 32000u) << "the sound departs from the source after " << same << " bytes";
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
