// The live end-to-end fixture: the real mxsim binary (platform and media server) started
// with a configuration in a temporary folder, a private copy of libmx_video.so with a
// player library beside it, and for the pictures a private Xvfb. The recording stand-in
// player writes calls.log (which frames reached the player, with which type).
// Test media is generated with the ffmpeg program once per build folder.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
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

namespace mxe2e {

namespace fs = std::filesystem;
using mxtest::ReadFile;
using mxtest::WriteFile;

using Clock = std::chrono::steady_clock;

inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) return Json::Value();
  return v;
}

inline fs::path MakeUniqueFolder(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return fs::path();
  return fs::path(buffer.data());
}

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// True when `path` is `folder` followed by 14 digits (local date and time) and ".jpg".
inline bool IsSnapshotIn(const std::string& path, const std::string& folder) {
  if (path.size() != folder.size() + 18 || path.compare(0, folder.size(), folder) != 0) return false;
  for (size_t i = folder.size(); i < folder.size() + 14; ++i)
    if (path[i] < '0' || path[i] > '9') return false;
  return path.compare(folder.size() + 14, 4, ".jpg") == 0;
}

// Polls `condition` every 10 ms until it holds or `ms` pass.
inline bool WaitFor(const std::function<bool()>& condition, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline int FreePort() {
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
inline std::mutex gMessageLock;
inline std::vector<std::string> gMessages;

inline void OnMessage(const char* text, int length, int user) {
  std::lock_guard<std::mutex> g(gMessageLock);
  gMessages.emplace_back(text, static_cast<size_t>(length));
}

inline std::vector<Json::Value> Messages() {
  std::lock_guard<std::mutex> g(gMessageLock);
  std::vector<Json::Value> out;
  for (const std::string& m : gMessages) out.push_back(ParseJson(m));
  return out;
}

// Messages of `api`, in arrival order.
inline std::vector<Json::Value> MessagesOf(const std::string& api) {
  std::vector<Json::Value> out;
  for (const Json::Value& m : Messages())
    if (m["api"].asString() == api) out.push_back(m);
  return out;
}

inline const char kRealStream[] = "/tbox/video/getrealstream.htm";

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
      // Ends with the test process, also when a test leaves it with _exit.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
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
    Bind("mx_rtv_yuvcallback", rtv_yuvcallback);
    Bind("mx_rtv_openaudio", rtv_openaudio);
  }
  ~ClientCopy() {
    if (module_ != nullptr) HBX2::Platform::ModuleFree(module_);
  }
  bool Loaded() const { return module_ != nullptr && bound_ == 10; }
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
  int (*rtv_yuvcallback)(int, void*, int, int) = nullptr;
  int (*rtv_openaudio)(int) = nullptr;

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

inline std::vector<PlayerCall> ParseCalls(const std::vector<std::string>& lines) {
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

inline std::string LiveRequest(const std::string& device, int channelIndex, unsigned long window,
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
  void Start(const std::string& player, int port = 0) {
    sim = std::make_unique<SimProcess>(folder, Config(port));
    ASSERT_GT(sim->Port("main"), 0) << ReadFile(folder / "stderr.txt");
    client = std::make_unique<ClientCopy>(folder / "client", player);
    ASSERT_TRUE(client->Loaded());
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


inline fs::path LiveE2E::media;

}  // namespace mxe2e
