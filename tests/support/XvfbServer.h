// A private X server for tests and benchmarks: Xvfb on a free display that Xvfb picks
// itself (-displayfd), ready once it has written its number. Stopped in the destructor,
// or with the thread that started it. -noreset: the server keeps its state when its last
// client goes, so that a test's next connection finds the same server.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class CXvfbServer {
 public:
  // Starts "Xvfb -screen 0 <screen> -nolisten tcp -noreset", without the extension named by
  // `disabledExtension` when one is; Ok() tells whether it came up within `timeoutMs`.
  explicit CXvfbServer(const char* screen = "1280x1024x24", int timeoutMs = 10000,
                       const char* disabledExtension = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Child: only the write end survives exec.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], 3);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      if (disabledExtension != nullptr)
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
               "-extension", disabledExtension, static_cast<char*>(nullptr));
      else
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()).count());
      if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number += c;
    }
    close(fds[0]);
  }

  ~CXvfbServer() { Stop(); }

  bool Ok() const { return !display_.empty(); }
  const std::string& DisplayName() const { return display_; }

  // Stops the server's process (a stalled server: connections open, nothing answered),
  // or lets it go on.
  void Pause(bool paused) {
    if (pid_ > 0) kill(pid_, paused ? SIGSTOP : SIGCONT);
  }

  // Ends the server at once (the tests' lost-connection case too).
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A stalled X server for the life of the object (or until End): the server's process is
// stopped. A rescue thread lets it go on after `rescueSeconds` anyway, so that a call that
// hangs on the stalled server fails the test instead of hanging it.
class CXvfbStall {
 public:
  explicit CXvfbStall(CXvfbServer& server, int rescueSeconds = 30) : server_(server) {
    server_.Pause(true);
    rescue_ = std::thread([this, rescueSeconds] {
      std::unique_lock<std::mutex> g(lock_);
      if (!done_.wait_for(g, std::chrono::seconds(rescueSeconds), [this] { return ended_; })) server_.Pause(false);
    });
  }
  ~CXvfbStall() { End(); }
  CXvfbStall(const CXvfbStall&) = delete;
  CXvfbStall& operator=(const CXvfbStall&) = delete;

  // Lets the server go on now.
  void End() {
    if (!rescue_.joinable()) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      ended_ = true;
    }
    done_.notify_all();
    rescue_.join();
    server_.Pause(false);
  }

 private:
  CXvfbServer& server_;
  std::mutex lock_;
  std::condition_variable done_;
  bool ended_ = false;  // guarded by lock_
  std::thread rescue_;
};
