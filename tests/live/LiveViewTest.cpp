// Pan-tilt-zoom commands of a live view: they return at once, and stopping the view ends
// a command that waits for its media server, whether the server never answers or its
// address is blackholed (connections never complete). Snapshot file names.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/SnapshotFile.h"
#include "client/live/RTVPlay.h"
#include "foundation/platform/Platform.h"
#include "client/tasks/RtvTask.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback listener. Silent: accepts connections and never answers. Blackholed: never
// accepts, and its accept queue is kept full, so that further connects hang.
class Listener {
 public:
  explicit Listener(bool blackholed) {
    fd_ = nettest::ListenLoopback(&port_, 0);
    if (blackholed) {
      nettest::FillAcceptQueue(port_, &fillers_);
    } else {
      acceptor_ = std::thread([this] {
        for (;;) {
          int c = ::accept(fd_, nullptr, nullptr);
          if (c < 0) return;
          accepted_.push_back(c);
        }
      });
    }
  }
  ~Listener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (acceptor_.joinable()) acceptor_.join();
    for (int c : fillers_) ::close(c);
    for (int c : accepted_) ::close(c);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<int> fillers_, accepted_;
};

TEST(LiveView, PtzCommandReturnsAtOnceAndStoppingTheViewEndsItsWait) {
  for (bool blackholed : {false, true}) {
    Listener server(blackholed);
    auto* task = new MX::CRtvTask();
    task->SetRoute("127.0.0.1", server.port(), "{\"params\":{\"data\":[{\"deviceId\":\"D1\"}]}}");
    auto view = std::make_unique<MX::CRTVPlay>(1, task, nullptr, nullptr, 0, nullptr, nullptr);
    task->Release();
    auto start = Clock::now();
    EXPECT_TRUE(view->PTZControl(21, 0, 5));
    EXPECT_TRUE(view->PTZControl(21, 1, 5));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50)) << "blackholed " << blackholed;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the command waits now
    start = Clock::now();
    view->AbortPtz();
    EXPECT_FALSE(view->PTZControl(21, 0, 5)) << "a stopping view takes no command";
    view.reset();  // joins the PTZ thread
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "blackholed " << blackholed;
  }
}

// Snapshots of one second keep the one-second name and never overwrite each other; a
// capture that fails or leaves an empty file is not a snapshot.
TEST(LiveView, SnapshotsOfOneSecondGetFilesOfTheirOwn) {
  char pattern[] = "/tmp/mx-snap-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = std::string(pattern) + "/Capture/";
  const std::time_t now = std::time(nullptr);
  std::set<std::string> paths;
  std::vector<std::thread> threads;
  std::mutex lock;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        std::string path = MX::ReserveSnapshotFile(folder, now, 260);
        std::ofstream(path) << "picture";
        std::lock_guard<std::mutex> g(lock);
        paths.insert(path);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(paths.size(), 20u);
  EXPECT_EQ(paths.count(""), 0u);
  std::tm tm = HBX2::Platform::LocalTime(now);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_EQ(paths.count(folder + stamp + ".jpg"), 1u);
  EXPECT_EQ(paths.count(folder + stamp + "-1.jpg"), 1u);
  EXPECT_EQ(paths.count(folder + stamp + "-19.jpg"), 1u);

  std::string empty = MX::ReserveSnapshotFile(folder, now, 260);
  EXPECT_FALSE(MX::FinishSnapshotFile(empty, true)) << "an empty file is no snapshot";
  EXPECT_FALSE(HBX2::Platform::IsFile(empty));
  std::string failed = MX::ReserveSnapshotFile(folder, now, 260);
  std::ofstream(failed) << "partial";
  EXPECT_FALSE(MX::FinishSnapshotFile(failed, false));
  EXPECT_FALSE(HBX2::Platform::IsFile(failed));
  EXPECT_EQ(MX::ReserveSnapshotFile(folder, now, folder.size() + 10), "") << "too long a path";
  std::filesystem::remove_all(pattern);
}

}  // namespace
