// Hostile servers: ten live tasks against a server that plays the platform and the media
// server on one port and misbehaves in one role. Whatever it sends, the process stays
// under 100 MB resident, never gets SIGPIPE, and stop, destroy and unload each return
// within 5 s.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/ClientTestUtil.h"
#include "tests/support/HostileBits.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Which connection misbehaves: the platform connection, whose request contains getDeviceById, or
// the media connection that the platform reply points back to this same port.
enum class Role { kPlatform, kMedia };
enum class Act {
  kHuge,      // announces 99,999,999 bytes, then sends garbage for as long as it is read
  kNegative,  // a negative length, then garbage
  kNonDigit,  // a length field without digits, then garbage
  kHalf,      // half a frame, then closes
  kReset,     // resets the connection at once
  kSilent,    // reads the request and never answers
};

struct Case {
  const char* name;
  Role role;
  Act act;
};

// Counts SIGPIPE deliveries to the whole process; the test expects none.
std::atomic<int> sigpipes{0};
void OnSigpipe(int) { sigpipes.fetch_add(1); }

using nettest::Frame;
using nettest::Header;

// A single listening socket serves both roles; an acceptor thread starts one worker per
// connection, and each worker closes its socket when Serve returns.
class CHostileServer {
 public:
  explicit CHostileServer(Case c) : case_(c) {
    listen_ = nettest::ListenLoopback(&port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~CHostileServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listen_);
  }
  int Port() const { return port_; }
  int Hostile() const { return hostile_.load(); }

 private:
  void Accept() {
    for (int fd; (fd = nettest::AcceptUntil(listen_, stop_)) >= 0;) {
      std::lock_guard<std::mutex> g(lock_);
      workers_.emplace_back([this, fd] {
        Serve(fd);
        close(fd);
      });
    }
  }

  // Reads one request frame; false when the client went or 5 s passed.
  bool ReadRequest(int fd, std::string& body) {
    // The 24-byte header carries the body length as decimal text from offset 16; "abcdefgh" there
    // makes atoi give 0, so the body is read as empty.
    std::string header = Read(fd, 24);
    if (header.size() != 24) return false;
    body = Read(fd, static_cast<size_t>(std::atoi(header.substr(16).c_str())));
    return true;
  }
  std::string Read(int fd, size_t count) {
    std::string out;
    char buf[4096];
    auto end = Clock::now() + std::chrono::seconds(5);
    while (out.size() < count && !stop_ && Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = recv(fd, buf, std::min(sizeof(buf), count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Sends until the client stops reading or closes, or the server ends.
  void Flood(int fd) {
    // Sends 64 KiB blocks of one byte value.
    std::string garbage(65536, '\x5a');
    while (!stop_) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 20) < 0) return;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return;
      if ((p.revents & POLLOUT) == 0) continue;
      // MSG_NOSIGNAL keeps the server's own writes from raising SIGPIPE, which would be counted
      // against the client library; EAGAIN just means the buffer is full, so the loop retries.
      if (send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
    }
  }
  // Reads and discards bytes until the peer closes or the server stops.
  void Hold(int fd) {
    char c;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, 0) <= 0) return;
    }
  }

  void Serve(int fd) {
    // A resetting platform resets before reading the request, so the client's first exchange
    // fails.
    if (case_.act == Act::kReset && case_.role == Role::kPlatform) {
      hostile_.fetch_add(1);
      return Reset(fd);
    }
    std::string request;
    if (!ReadRequest(fd, request)) return;
    bool platform = request.find("getDeviceById") != std::string::npos;
    // In the media role the platform is answered properly, pointing the media server at this port,
    // and that connection is then held open.
    if (platform && case_.role == Role::kMedia) {
      Send(fd, Frame(R"({"code":0,"kboxMessage":"","mediaSvrOutIP":"127.0.0.1","mediaSvrOutPort":)" +
                     std::to_string(port_) + "}"));
      return Hold(fd);
    }
    // Except for the silent and resetting acts, the media role first sends a proper stream answer,
    // so the misbehaviour comes on the frame stream after it.
    if (!platform && case_.role == Role::kMedia && case_.act != Act::kSilent && case_.act != Act::kReset)
      Send(fd, Frame(mxtest::StreamAnswer()));
    // Counts connections that reached their misbehaving act; the test waits until ten have.
    hostile_.fetch_add(1);
    switch (case_.act) {
      case Act::kHuge:
        Send(fd, Header("99999999"));
        return Flood(fd);
      case Act::kNegative:
        Send(fd, Header("-0000001"));
        return Flood(fd);
      case Act::kNonDigit:
        Send(fd, Header("abcdefgh"));
        return Flood(fd);
      case Act::kHalf:
        // Announces a 1000-byte body, sends 500 bytes, then returns so the worker closes the
        // socket.
        Send(fd, Header("00001000") + std::string(500, '{'));
        return;
      case Act::kReset:
        return Reset(fd);
      case Act::kSilent:
        return Hold(fd);
    }
  }
  static void Send(int fd, const std::string& bytes) { (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // SO_LINGER with a zero timeout makes the worker's close send a reset instead of an orderly
  // shutdown.
  static void Reset(int fd) {
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }

  const Case case_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> hostile_{0};
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class HostileServerTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostileServerTest, BoundedMemoryAndPromptTearDown) {
  // The handler counts SIGPIPE instead of letting it end the process, so one occurrence fails the
  // test rather than crashing it.
  struct sigaction sa {};
  sa.sa_handler = &OnSigpipe;
  sigaction(SIGPIPE, &sa, nullptr);

  // The server outlives the library copy, so the library is stopped and unloaded before the
  // server's threads are joined.
  CHostileServer server(GetParam());
  {
    mxtest::CLibraryCopy lib(mxtest::Player::kFull);
    ASSERT_TRUE(lib.Loaded());
    int session = lib.x.create("127.0.0.1", server.Port(), "A", "B");
    ASSERT_GT(session, 1);
    std::vector<int> tasks;
    for (int i = 0; i < 10; ++i) {
      // A distinct hostid for each of the ten live tasks.
      std::string text = R"({"hostid":"D)" + std::to_string(i) + R"(","channelIndex":1,"hWnd":0,"playMode":0,"streamCode":1})";
      tasks.push_back(lib.x.rtv_play(session, text.c_str()));
      ASSERT_GT(tasks.back(), 1);
    }
    // Let every task and receiver meet the hostile side (bounded).
    auto end = Clock::now() + std::chrono::seconds(10);
    while (server.Hostile() < 10 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(server.Hostile(), 10);
    // Two more seconds let floods run, so unbounded buffering would show in the peak.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    auto start = Clock::now();
    // Each phase is timed separately against its own 5 s limit.
    for (int task : tasks) lib.x.rtv_stop(task);
    EXPECT_LT(SecondsSince(start), 5.0) << "mx_rtv_stop";
    start = Clock::now();
    EXPECT_EQ(lib.x.destory(session), 1);
    EXPECT_LT(SecondsSince(start), 5.0) << "mx_destory";
    start = Clock::now();
    lib.Unload();
    EXPECT_LT(SecondsSince(start), 5.0) << "unload";
  }
  // The process's peak resident size is read after unload; 100 * 1024 KiB is the 100 MB limit.
  long peak = mxtest::ResidentPeakKiB();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 100 * 1024) << "peak resident KiB";
  RecordProperty("peak_resident_kib", std::to_string(peak));
  std::printf("peak resident %ld KiB\n", peak);
  EXPECT_EQ(sigpipes.load(), 0);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServerTest,
    ::testing::Values(Case{"HugePlatformReply", Role::kPlatform, Act::kHuge},
                      Case{"HugeMediaFrame", Role::kMedia, Act::kHuge},
                      Case{"NegativePlatformLength", Role::kPlatform, Act::kNegative},
                      Case{"NonDigitMediaLength", Role::kMedia, Act::kNonDigit},
                      Case{"HalfPlatformReply", Role::kPlatform, Act::kHalf},
                      Case{"HalfMediaFrame", Role::kMedia, Act::kHalf},
                      Case{"PlatformResets", Role::kPlatform, Act::kReset},
                      Case{"MediaResets", Role::kMedia, Act::kReset},
                      Case{"SilentPlatform", Role::kPlatform, Act::kSilent},
                      Case{"SilentMedia", Role::kMedia, Act::kSilent}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
