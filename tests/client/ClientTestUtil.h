// Helpers for the client tests: a temporary folder, a private copy of libmx_video.so
// (each copy loads as its own module, so each gets a fresh client instance) with an
// optional stand-in player library beside it, and running a child process.
#pragma once

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/platform/Module.h"
#include "mx_video.h"
#include "tests/support/Files.h"
#include "tests/support/HostileBits.h"
#include "tests/support/LoopbackPeer.h"

extern char** environ;

namespace mxtest {

namespace fs = std::filesystem;

class CTempFolder {
 public:
  CTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "mxclient-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~CTempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The text of every "<prefix><name>.log" below `root` (the logger's day folders), waiting
// up to 5 s until it contains `needle`.
inline std::string WaitLog(const std::string& root, const std::string& file, const std::string& needle) {
  std::string text;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    text.clear();
    std::error_code ec;
    if (fs::is_directory(root, ec)) {
      for (auto& e : fs::recursive_directory_iterator(root, ec)) {
        if (e.path().filename() == file) text += ReadFile(e.path().string());
      }
    }
    if (text.find(needle) != std::string::npos) break;
    usleep(5000);
  } while (std::chrono::steady_clock::now() < end);
  return text;
}

enum class Player { kNone, kFull, kPartial };

// The 24 exports of one loaded copy.
struct CExports {
  int (*create)(const char*, int, const char*, const char*) = nullptr;
  int (*destory)(int) = nullptr;
  int (*device_search)(int, const char*) = nullptr;
  int (*file_search)(int, const char*) = nullptr;
  int (*msg_callback)(int, MX_MessageCallback, int) = nullptr;
  int (*rtv_closeauddio)(int) = nullptr;
  int (*rtv_openaudio)(int) = nullptr;
  int (*rtv_pause)(int) = nullptr;
  int (*rtv_play)(int, const char*) = nullptr;
  int (*rtv_ptzControl)(int, int, int, int) = nullptr;
  int (*rtv_resume)(int) = nullptr;
  int (*rtv_snaphost)(int, char*) = nullptr;
  int (*rtv_stop)(int) = nullptr;
  int (*rtv_yuvcallback)(int, void*, int, int) = nullptr;
  int (*setpath)(int, const char*) = nullptr;
  int (*vod_closeauddio)(int) = nullptr;
  int (*vod_openaudio)(int) = nullptr;
  int (*vod_pause)(int) = nullptr;
  int (*vod_play)(int, const char*) = nullptr;
  int (*vod_resume)(int) = nullptr;
  int (*vod_setposition)(int, int) = nullptr;
  int (*vod_setspeed)(int, int) = nullptr;
  int (*vod_snaphost)(int, char*) = nullptr;
  int (*vod_stop)(int) = nullptr;
};

// A private copy of the client library in a temporary folder, loaded for the test.
class CLibraryCopy {
 public:
  // load: false leaves loading to another process.
  explicit CLibraryCopy(Player player, int initResult = 0, bool load = true) {
    fs::copy_file(MX_VIDEO_SO, folder_.path() + "/libmx_video.so");
    if (player != Player::kNone) {
      fs::create_directories(PlayerFolder());
      fs::copy_file(player == Player::kFull ? MX_STANDIN_PLAYER : MX_STANDIN_PLAYER_PARTIAL,
                    PlayerFolder() + "VXA_Player.so");
      if (initResult != 0) std::ofstream(PlayerFolder() + "init_result") << initResult;
    }
    // The logger of this copy writes below its own folder.
    setenv("MX_LOG_DIR", LogRoot().c_str(), 1);
    if (!load) return;
    module_ = HBX2::Platform::ModuleLoad(LibraryPath());
    if (module_ == nullptr) return;
    Bind("mx_create", x.create);
    Bind("mx_destory", x.destory);
    Bind("mx_device_search", x.device_search);
    Bind("mx_file_search", x.file_search);
    Bind("mx_msg_callback", x.msg_callback);
    Bind("mx_rtv_closeauddio", x.rtv_closeauddio);
    Bind("mx_rtv_openaudio", x.rtv_openaudio);
    Bind("mx_rtv_pause", x.rtv_pause);
    Bind("mx_rtv_play", x.rtv_play);
    Bind("mx_rtv_ptzControl", x.rtv_ptzControl);
    Bind("mx_rtv_resume", x.rtv_resume);
    Bind("mx_rtv_snaphost", x.rtv_snaphost);
    Bind("mx_rtv_stop", x.rtv_stop);
    Bind("mx_rtv_yuvcallback", x.rtv_yuvcallback);
    Bind("mx_setpath", x.setpath);
    Bind("mx_vod_closeauddio", x.vod_closeauddio);
    Bind("mx_vod_openaudio", x.vod_openaudio);
    Bind("mx_vod_pause", x.vod_pause);
    Bind("mx_vod_play", x.vod_play);
    Bind("mx_vod_resume", x.vod_resume);
    Bind("mx_vod_setposition", x.vod_setposition);
    Bind("mx_vod_setspeed", x.vod_setspeed);
    Bind("mx_vod_snaphost", x.vod_snaphost);
    Bind("mx_vod_stop", x.vod_stop);
  }
  ~CLibraryCopy() { Unload(); }

  bool Loaded() const { return module_ != nullptr && bound_ == 24; }
  // Releases the copy: its unload hook tears the instance down.
  void Unload() {
    HBX2::Platform::ModuleFree(module_);
    module_ = nullptr;
  }
  std::string Folder() const { return folder_.path() + "/"; }
  std::string LogRoot() const { return Folder() + "log/"; }
  std::string LibraryPath() const { return Folder() + "libmx_video.so"; }
  std::string PlayerFolder() const { return Folder() + "VXA_Player/"; }
  // The calls the stand-in player received, one name per line.
  std::string PlayerCalls() const { return ReadFile(PlayerFolder() + "calls.log"); }

  CExports x;

 private:
  template <class Fn>
  void Bind(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(HBX2::Platform::ModuleSymbol(module_, name));
    if (fn != nullptr) ++bound_;
  }

  CTempFolder folder_;
  HBX2::Platform::ModuleHandle module_ = nullptr;
  int bound_ = 0;
};

// A platform server that accepts every connection, takes what the client sends and never
// answers. It notes when a client closes its connection. Bounded: it lets go of
// everything after 10 s or when destroyed.
class CSilentServer {
 public:
  CSilentServer() {
    listen_ = nettest::ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CSilentServer() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  int ClosedByClient() const { return closed_.load(); }
  int BytesReceived() const { return received_.load(); }

 private:
  void Serve() {
    std::vector<pollfd> fds{{listen_, POLLIN, 0}};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int fd = accept(listen_, nullptr, nullptr);
        if (fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
          ++accepted_;
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n > 0) {
          received_ += static_cast<int>(n);
          continue;
        }
        close(fds[i].fd);
        fds[i].fd = -1;  // poll skips negative descriptors
        ++closed_;
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].fd >= 0) close(fds[i].fd);
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::atomic<int> received_{0};
  std::thread thread_;
};

struct CProcessResult {
  int exitCode = -1;  // -1: did not exit normally
  double seconds = 0;
};

// Runs `args` (args[0] is the program path) and waits for it.
inline CProcessResult RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  CProcessResult result;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace mxtest
