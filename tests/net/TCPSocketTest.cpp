// The socket wrapper against real loopback peers: connecting, exact receives, whole sends,
// deadlines, broken connections and aborting a wait from another thread.
#include "foundation/net/TCPSocket.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPeer.h"

using HBX2::CTCPSocket;
using nettest::CLoopbackPeer;

namespace {

// The peer writes `bytes`, then keeps the connection open until the client closes.
std::function<void(int)> WriteThenWait(std::string bytes) {
  return [bytes](int fd) {
    nettest::WriteAll(fd, bytes);
    nettest::ReadExact(fd, 1);
  };
}

}  // namespace

TEST(TCPSocket, ConnectsByAddressAndByName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    CLoopbackPeer peer(WriteThenWait("abc"));
    CTCPSocket s;
    EXPECT_TRUE(s.IsValid());
    EXPECT_FALSE(s.IsConnected());
    ASSERT_TRUE(s.Connect(host, peer.Port(), true)) << host;
    EXPECT_TRUE(s.IsConnected());
    std::string out;
    EXPECT_EQ(s.RecvExact(out, 3, 1000), 3);
    EXPECT_EQ(out, "abc");
    s.Disconnect();
    EXPECT_FALSE(s.IsConnected());
    EXPECT_FALSE(s.IsValid());
  }
}

TEST(TCPSocket, ConnectFailuresLeaveTheFlagFalse) {
  struct Case {
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1", nettest::UnusedPort()},     // refused
      {"no-such-host.invalid", 80},              // does not resolve
      {std::string(40, '1'), 80},                // longer than 39 characters: refused
      {std::string("127.0.0.1\0x", 11), 80},    // embedded terminator
      {"127.0.0.1", 0},
      {"127.0.0.1", 65536},
      {"", 80},
  };
  for (const Case& c : cases) {
    CTCPSocket s;
    EXPECT_FALSE(s.Connect(c.host, c.port, true)) << c.host << ":" << c.port;
    EXPECT_FALSE(s.IsConnected());
  }
}

TEST(TCPSocket, ReceiveBufferSize) {
  CTCPSocket none(false);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetRecvBufferSize(), 0);
  EXPECT_FALSE(none.SetRecvBufferSize(102400));
  CTCPSocket s;
  EXPECT_TRUE(s.SetRecvBufferSize(102400));
  // Linux doubles the value for its own bookkeeping.
  EXPECT_GE(s.GetRecvBufferSize(), 102400);
}

TEST(TCPSocket, NonPositiveCountsReturnAtOnce) {
  CTCPSocket none(false);
  std::string out = "stale";
  EXPECT_EQ(none.RecvExact(out, 0, 1000), 0);
  EXPECT_EQ(none.RecvExact(out, -4, 1000), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(none.RecvExact(out, 1, 1000), -2);
  EXPECT_EQ(none.SendAll("x", 1, 1000), -2);
  CTCPSocket s;
  EXPECT_EQ(s.SendAll(nullptr, 3, 1000), -1);
  EXPECT_EQ(s.SendAll("x", -1, 1000), -1);
}

TEST(TCPSocket, PeerCloseClosesHandleButKeepsFlagUntilDisconnect) {
  CLoopbackPeer peer([](int fd) { nettest::WriteAll(fd, "ab"); });
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 5, 2000), -2);
  EXPECT_FALSE(s.IsValid());
  EXPECT_TRUE(s.IsConnected());
  EXPECT_EQ(s.RecvExact(out, 1, 100), -2);
  s.Disconnect();
  EXPECT_FALSE(s.IsConnected());
}

TEST(TCPSocket, PartialDataBeforeTheDeadlineIsCounted) {
  CLoopbackPeer peer(WriteThenWait("12345"));
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 10, 100), 5);
  EXPECT_EQ(out, "12345");
  EXPECT_TRUE(s.IsValid());
  s.Disconnect();
}

// A wait without data sleeps in one poll until its deadline, not in short steps.
TEST(TCPSocket, AWaitWithoutDataSleepsOnce) {
  CLoopbackPeer peer([](int fd) { nettest::ReadExact(fd, 1); });
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 10, 300), 0);
  getrusage(RUSAGE_THREAD, &after);
  EXPECT_LE(after.ru_nvcsw - before.ru_nvcsw, 5);
  s.Disconnect();
}

// 0 or less stands for 10000 ms: data 50 ms late still arrives.
TEST(TCPSocket, TimeoutZeroOrLessMeansTenSeconds) {
  for (int timeout : {0, -5}) {
    CLoopbackPeer peer([](int fd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      nettest::WriteAll(fd, "late");
      nettest::ReadExact(fd, 1);
    });
    CTCPSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
    std::string out;
    EXPECT_EQ(s.RecvExact(out, 4, timeout), 4) << timeout;
    s.Disconnect();
  }
}

TEST(TCPSocket, SendAllDeliversLargeBuffersInPieces) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  std::string got;
  CLoopbackPeer peer([&](int fd) { got = nettest::ReadExact(fd, data.size()); });
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  EXPECT_EQ(s.SendAll(data.data(), static_cast<int>(data.size()), 5000), 200000);
  EXPECT_EQ(s.SendAll(data.data(), 0, 5000), 0);
  peer.Join();
  EXPECT_EQ(got, data);
}

// Writing to a peer that has gone ends with -2; the process gets no SIGPIPE.
TEST(TCPSocket, SendToClosedPeerIsBrokenWithoutSignal) {
  CLoopbackPeer peer([](int) {});
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  peer.Join();
  std::string chunk(65536, 'x');
  int r = 0;
  for (int i = 0; i < 100 && r != -2; ++i) r = s.SendAll(chunk.data(), static_cast<int>(chunk.size()), 200);
  EXPECT_EQ(r, -2);
  EXPECT_FALSE(s.IsValid());
}

TEST(TCPSocket, ConnectAgainAfterABrokenExchange) {
  CLoopbackPeer first([](int) {});
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", first.Port(), true));
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 1, 2000), -2);
  // Without Disconnect first: the flag is still true but the handle is gone.
  CLoopbackPeer second(WriteThenWait("z"));
  ASSERT_TRUE(s.Connect("127.0.0.1", second.Port(), true));
  EXPECT_EQ(s.RecvExact(out, 1, 1000), 1);
  // And on a live connection: the old one is replaced.
  CLoopbackPeer third(WriteThenWait("y"));
  ASSERT_TRUE(s.Connect("127.0.0.1", third.Port(), true));
  EXPECT_EQ(s.RecvExact(out, 1, 1000), 1);
  EXPECT_EQ(out, "y");
  s.Disconnect();
}

TEST(TCPSocket, BlockingModeStillKeepsTheDeadline) {
  CLoopbackPeer peer(WriteThenWait("ab"));
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), false));
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 3, 100), 2);
  s.Disconnect();
}

// Abort from another thread ends a 30 s receive at once, and stays in force for a later
// Connect until ResetAbort.
TEST(TCPSocket, AbortEndsWaitsFromAnotherThread) {
  CLoopbackPeer peer([](int fd) { nettest::ReadExact(fd, 1); });
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    s.Abort();
  });
  std::string out;
  EXPECT_EQ(s.RecvExact(out, 10, 30000), -2);
  stopper.join();
  EXPECT_TRUE(s.IsAborted());
  EXPECT_FALSE(s.Connect("127.0.0.1", peer.Port(), true));
  s.ResetAbort();
  CLoopbackPeer second(WriteThenWait("k"));
  ASSERT_TRUE(s.Connect("127.0.0.1", second.Port(), true));
  EXPECT_EQ(s.RecvExact(out, 1, 1000), 1);
  s.Disconnect();
}

// A name lookup that never answers (a dead name server) holds Connect no longer than its
// bound, and Abort() ends the wait at once; a dotted address never waits for a lookup.
TEST(TCPSocket, AStuckNameLookupEndsAtAbortOrWithinItsBound) {
  struct Gate {
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    int calls = 0;
  };
  // Left alive: abandoned lookups return into it after the test.
  static Gate* gate = new Gate;
  CTCPSocket::SetNameLookup([](const char*, const char*, const addrinfo*, addrinfo**) {
    std::unique_lock<std::mutex> g(gate->lock);
    ++gate->calls;
    gate->wake.wait(g, [] { return gate->open; });
    return EAI_AGAIN;
  });
  CLoopbackPeer peer([](int fd) { nettest::ReadExact(fd, 1); });
  CTCPSocket s;
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.Port(), true));
  s.Disconnect();

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.Abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Connect("stuck.invalid", 80, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  stopper.join();

  s.ResetAbort();
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Connect("stuck.invalid", 80, true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CTCPSocket::kLookupTimeoutMs + 5000));
  EXPECT_FALSE(s.IsConnected());
  {
    std::lock_guard<std::mutex> g(gate->lock);
    EXPECT_EQ(gate->calls, 2);
    gate->open = true;
    gate->wake.notify_all();
  }
  CTCPSocket::SetNameLookup(nullptr);
  CLoopbackPeer named([](int fd) { nettest::ReadExact(fd, 1); });
  EXPECT_TRUE(s.Connect("localhost", named.Port(), true));
  s.Disconnect();
}

namespace {

// A loopback listener that never accepts, with its accept queue filled: a new connect
// gets no answer at all.
class CFullListener {
 public:
  CFullListener() {
    listen_ = nettest::ListenLoopback(&port_, 0);
    full_ = nettest::FillAcceptQueue(port_, &fillers_);
  }
  ~CFullListener() {
    for (int fd : fillers_) close(fd);
    close(listen_);
  }
  bool Full() const { return full_; }
  int Port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

}  // namespace

// A server that never answers the handshake holds a connect no longer than its time-out,
// whoever connects (the default bound and a caller's own), and Abort() from another thread
// ends a connect in progress at once. The kernel's own retries would take minutes.
TEST(TCPSocket, AConnectToASilentServerEndsWithinItsBoundOrAtAbort) {
  CFullListener silent;
  ASSERT_TRUE(silent.Full()) << "the listener's queue did not fill";
  struct Case {
    const char* name;
    int timeoutMs;     // the connect's own time-out, 0: none given
    int abortAfterMs;  // -1: no abort
    int boundMs;       // the longest the connect may take, generous for a busy machine
  } cases[] = {
      {"default bound", 0, -1, CTCPSocket::kConnectTimeoutMs + 3000},
      {"the caller's time-out", 300, -1, 2000},
      {"abort from another thread", 0, 100, 1500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTCPSocket s;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    // Ends a connect that outlives twice its bound, so that a fault fails instead of hanging.
    std::thread stopper([&] {
      std::unique_lock<std::mutex> g(lock);
      if (c.abortAfterMs >= 0) done.wait_for(g, std::chrono::milliseconds(c.abortAfterMs), [&] { return finished; });
      else done.wait_for(g, std::chrono::milliseconds(2 * c.boundMs), [&] { return finished; });
      if (!finished) s.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    bool connected = c.timeoutMs > 0 ? s.Connect("127.0.0.1", silent.Port(), true, c.timeoutMs)
                                     : s.Connect("127.0.0.1", silent.Port(), true);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    {
      std::lock_guard<std::mutex> g(lock);
      finished = true;
    }
    done.notify_all();
    stopper.join();
    std::printf("[ figures  ] %s: connect ended after %lld ms\n", c.name, static_cast<long long>(took.count()));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(s.IsConnected());
    EXPECT_LT(took.count(), c.boundMs);
  }
}
