// mxsim as a child process of a test, with its configuration, request log, port file and
// standard error in a folder of the test's own. The including test defines MXSIM_BINARY.
#pragma once

#include <json/json.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/JsonFiles.h"
#include "tests/support/WaitFor.h"

namespace mxtest {

class CSimProcess {
 public:
  // Starts mxsim with `configText` as its configuration; Running() tells whether it came
  // up (wrote its ports) within 10 s.
  CSimProcess(const std::filesystem::path& folder, const std::string& configText) : folder_(folder) {
    WriteFile(folder_ / "config.json", configText);
    Start();
  }
  ~CSimProcess() { Stop(); }
  CSimProcess(const CSimProcess&) = delete;
  CSimProcess& operator=(const CSimProcess&) = delete;

  void Start() {
    std::filesystem::remove(folder_ / "ports.json");
    const std::string config = (folder_ / "config.json").string();
    const std::string log = (folder_ / "requests.log").string();
    const std::string ports = (folder_ / "ports.json").string();
    const std::string err = (folder_ / "stderr.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test process, also when a test leaves it with _exit.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
      execl(MXSIM_BINARY, MXSIM_BINARY, "--config", config.c_str(), "--log", log.c_str(), "--port-file",
            ports.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    WaitFor(
        [&] {
          if (std::filesystem::exists(ports)) {
            ports_ = ParseJson(ReadFile(ports));
            return true;
          }
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitStatus_ = status;
            return true;
          }
          return false;
        },
        10000);
  }
  // SIGTERM and a wait (at most 5 s, then SIGKILL); the wait status, -1 when killed. When
  // the process had already ended, the status it ended with.
  int Stop() {
    if (pid_ <= 0) return exitStatus_;
    kill(pid_, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5000)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status = -1;
    }
    pid_ = -1;
    exitStatus_ = status;
    return status;
  }

  bool Running() const { return pid_ > 0 && ports_.isObject(); }
  // Whether the process has not ended (looked at now).
  bool StillRunning() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    exitStatus_ = status;
    return false;
  }
  int Port(const char* server) const { return ports_[server].asInt(); }
  std::string Error() const { return ReadFile(folder_ / "stderr.txt"); }

  // The request log's entries, in the order written.
  std::vector<Json::Value> LogLines() const {
    std::vector<Json::Value> lines;
    std::istringstream in(ReadFile(folder_ / "requests.log"));
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) lines.push_back(ParseJson(line));
    return lines;
  }
  // The logged requests of `api` ({"api", "request", "listener", ...}), in arrival order.
  std::vector<Json::Value> Requests(const std::string& api) const {
    std::vector<Json::Value> out;
    for (const Json::Value& e : LogLines())
      if (e["event"].asString() == "request" && e["api"].asString() == api) out.push_back(e);
    return out;
  }
  // Waits (at most `ms`) until `count` requests of `api` were logged; those logged by then.
  std::vector<Json::Value> AwaitRequests(const std::string& api, size_t count = 1, int ms = 10000) const {
    std::vector<Json::Value> found;
    WaitFor(
        [&] {
          found = Requests(api);
          return found.size() >= count;
        },
        ms);
    return found;
  }
  // How many entries of `event` the log holds (of channel `channelIndex` when not negative).
  int CountEvents(const std::string& event, int channelIndex = -1) const {
    int n = 0;
    for (const Json::Value& e : LogLines())
      if (e["event"].asString() == event && (channelIndex < 0 || e["channelIndex"].asInt() == channelIndex)) ++n;
    return n;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  Json::Value ports_;
};

}  // namespace mxtest
