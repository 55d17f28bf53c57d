// End-to-end test support: the real mxsim binary as a child process with a configuration
// in a temporary folder, a private Xvfb, a private copy of libmx_video.so with a player
// library beside it, the host's messages, the stand-in player's call log, and window
// pictures compared with a reference decode. One client instance per test process.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/prctl.h>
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
#include "tests/support/SimProcess.h"
#include "tests/support/XvfbServer.h"
#include "foundation/platform/Module.h"
#include "mx_video.h"

// Xlib last: its macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace mxe2e {

using mxtest::ReadFile;
using mxtest::WriteFile;
using mxtest::CSimProcess;

using Clock = std::chrono::steady_clock;

// The private X server's screen.
inline const char kScreen[] = "1280x720x24";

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

// A playback request for the first recording of channel `channelIndex` of `device`.
inline std::string VodRequest(const std::string& taskId, int channelIndex, unsigned long window,
                              const char* device = "D1") {
  char text[640];
  std::snprintf(text, sizeof(text),
                R"({"taskId":"%s","channelId":"","hostId":"%s","channelIndex":%d,"hWnd":%lu,)"
                R"("data":[{"fileName":"rec-%d.mp4","fileSize":1000,"fileIndex":1,"fileUrl":"rec/%d",)"
                R"("startTime":"2026-01-01 08:00:00","endTime":"2026-01-01 08:10:00","fileLocation":0}]})",
                taskId.c_str(), device, channelIndex, window, channelIndex, channelIndex);
  return text;
}

using mxtest::WaitFor;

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

inline const char kStreamState[] = "/tbox/video/streamstate.htm";

// params.data[0] of task `taskId`'s stream-state messages, in arrival order.
inline std::vector<Json::Value> StreamStatesOf(const std::string& taskId) {
  std::vector<Json::Value> out;
  for (const Json::Value& m : MessagesOf(kStreamState))
    if (m["params"]["data"][0]["taskId"].asString() == taskId) out.push_back(m["params"]["data"][0]);
  return out;
}

inline std::vector<std::string> StateNames(const std::vector<Json::Value>& states) {
  std::vector<std::string> out;
  for (const Json::Value& s : states) out.push_back(s["state"].asString());
  return out;
}


// Makes the test media in `media` once per build folder: `commands` are ffmpeg arguments,
// each followed by an output file name inside the folder. A half-made folder never
// takes the place of a complete one.
inline void MakeMediaOnce(const fs::path& media, const std::vector<std::pair<std::string, std::string>>& commands) {
  if (fs::exists(media / "complete")) return;
  fs::path fresh = MakeUniqueFolder(media.string() + "-part-");
  bool ok = true;
  for (const auto& c : commands)
    ok = ok && Shell("ffmpeg -v error -y " + c.first + " " + (fresh / c.second).string()) == 0;
  std::error_code ec;
  if (ok) {
    WriteFile(fresh / "complete", "");
    fs::rename(fresh, media, ec);
  }
  fs::remove_all(fresh, ec);
}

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
    Bind("mx_vod_play", vod_play);
    Bind("mx_vod_stop", vod_stop);
    Bind("mx_vod_pause", vod_pause);
    Bind("mx_vod_resume", vod_resume);
    Bind("mx_vod_setposition", vod_setposition);
    Bind("mx_vod_setspeed", vod_setspeed);
    Bind("mx_vod_snaphost", vod_snaphost);
    Bind("mx_vod_openaudio", vod_openaudio);
    Bind("mx_vod_closeauddio", vod_closeauddio);
  }
  ~ClientCopy() {
    if (module_ != nullptr) HBX2::Platform::ModuleFree(module_);
  }
  bool Loaded() const { return module_ != nullptr && bound_ == 19; }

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
  int (*vod_play)(int, const char*) = nullptr;
  int (*vod_stop)(int) = nullptr;
  int (*vod_pause)(int) = nullptr;
  int (*vod_resume)(int) = nullptr;
  int (*vod_setposition)(int, int) = nullptr;
  int (*vod_setspeed)(int, int) = nullptr;
  int (*vod_snaphost)(int, char*) = nullptr;
  int (*vod_openaudio)(int) = nullptr;
  int (*vod_closeauddio)(int) = nullptr;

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

// Calls of the stand-in player, parsed.
struct PlayerCall {
  std::string name;  // without the exports' "VXAPlayer_" prefix
  std::vector<int> args;
};

inline std::vector<PlayerCall> ParseCalls(const std::vector<std::string>& lines) {
  std::vector<PlayerCall> out;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    PlayerCall c;
    in >> c.name;
    const std::string prefix = "VXAPlayer_";
    if (c.name.compare(0, prefix.size(), prefix) == 0) c.name.erase(0, prefix.size());
    int v;
    while (in >> v) c.args.push_back(v);
    out.push_back(c);
  }
  return out;
}


// The real player library: MX_E2E_PLAYER when set, else the staged one.
inline std::string RealPlayer() {
  const char* override = std::getenv("MX_E2E_PLAYER");
  return override != nullptr ? override : MX_STAGED_PLAYER;
}

// A black window of `width` x `height` on `display`, mapped.
inline Window MapWindow(Display* display, int width, int height) {
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0,
                                      BlackPixel(display, 0), BlackPixel(display, 0));
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// Mean of the window's pixels (0..255) and the PSNR against `reference` (RGB24 rows).
// The handle of the player that `call` (AddPlayer, 2 arguments, or AddPlayerEx, 3) created
// for `window`, or 0.
inline int PlayerFor(const std::vector<PlayerCall>& calls, const std::string& call, size_t argCount,
                     unsigned long window) {
  for (const PlayerCall& c : calls)
    if (c.name == call && c.args.size() == argCount && static_cast<unsigned long>(c.args[0]) == window)
      return c.args[1];
  return 0;
}

// Loads a client copy with `player` into `folder`/client (with `ini` as the player
// library's configuration when not empty) and opens a session on mxsim's "main" server,
// with OnMessage as its message callback.
inline void OpenSession(const fs::path& folder, const CSimProcess& sim, const std::string& player,
                        const std::string& ini, std::unique_ptr<ClientCopy>& client, int& session) {
  client = std::make_unique<ClientCopy>(folder / "client", player);
  ASSERT_TRUE(client->Loaded());
  if (!ini.empty()) WriteFile(folder / "client" / "VXA_Player" / "VXA_Player.ini", ini);
  session = client->create("127.0.0.1", sim.Port("main"), "keyA", "keyB");
  ASSERT_GT(session, 0);
  ASSERT_EQ(client->msg_callback(session, OnMessage, 0), 1);
}

// What every end-to-end fixture holds: a folder of its own, the simulator, and one copy
// of the client library with its session. All of it goes at the end of each test.
class E2EFixture : public ::testing::Test {
 protected:
  // A fresh folder in the temporary folder whose name starts with `prefix`.
  void MakeFolder(const std::string& prefix) {
    folder = MakeUniqueFolder((fs::temp_directory_path() / prefix).string());
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    if (client && session > 0) client->destory(session);
    client.reset();
    sim.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // The stand-in player's calls; readable after the client copy went.
  std::vector<PlayerCall> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(folder / "client" / "VXA_Player" / "calls.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return ParseCalls(lines);
  }

  // No player call came after DeInit.
  void ExpectNoCallAfterDeInit() const {
    std::vector<PlayerCall> calls = Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name != "DeInit") continue;
      EXPECT_EQ(i + 1, calls.size()) << "a player call after DeInit: " << calls[i + 1].name;
    }
  }

  fs::path folder;
  std::unique_ptr<CSimProcess> sim;
  std::unique_ptr<ClientCopy> client;
  int session = -1;
};

struct WindowCompare {
  double mean = 0;
  double psnr = 0;
};

inline WindowCompare CompareWindow(Display* display, Window window, int width, int height,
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

}  // namespace mxe2e
