// Framed connection against a plain blocking socket doing the same work on loopback:
// request/reply round trips (median latency, us) and streams of 100 KiB frames (bytes/s),
// both directions. The peer is a thread of this process.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/NetTcpClient.h"
#include "tests/support/LoopbackPeer.h"

namespace {

// The body size of each streamed frame. The byte counts add the 24 header bytes to it.
constexpr size_t kStreamFrameBytes = 100 * 1024;
// A 200-byte request body for the round trips.
const std::string kRequest(200, 'r');

// Loops because recv may return fewer bytes than asked for. It returns false on an error, or when
// the peer closes and recv returns 0.
bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n, int flags = 0) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. This failure
    // is how the source peer notices that the client has left.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL | flags);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Builds a whole frame: the connection's header for `bytes`, followed by that many 'm' bytes.
std::string Frame(size_t bytes) {
  char h[HBX2::QV::CNetTcpClient::kHeaderBytes];
  HBX2::QV::CNetTcpClient::BuildHeader(static_cast<int>(bytes), h);
  return std::string(h, sizeof(h)) + std::string(bytes, 'm');
}

// Reads one frame; false when the connection ended.
bool ReadFrame(int fd, std::string& body) {
  char h[24];
  if (!ReadAll(fd, h, sizeof(h))) return false;
  // The body length sits as text in the header's last 8 bytes and atoi reads it. A negative or
  // unreadable length gives an empty body.
  std::string len(h + 16, 8);
  body.resize(static_cast<size_t>(std::max(0, std::atoi(len.c_str()))));
  return body.empty() || ReadAll(fd, &body[0], body.size());
}

enum class Mode { kEcho, kSink, kSource };

// Loopback peer: accepts one connection and echoes frames, swallows them, or streams
// 100 KiB frames, until the client closes.
class Peer {
 public:
  // Listens on a loopback port with a backlog of one, then serves on its own thread. The port is
  // known before the constructor returns.
  explicit Peer(Mode mode) {
    listen_ = nettest::ListenLoopback(&port_, 1);
    thread_ = std::thread([this, mode] { Serve(mode); });
  }
  // join blocks until Serve returns, which happens once the client closes its connection. For this
  // reason every benchmark disconnects or closes before its peer goes out of scope.
  ~Peer() {
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Serve(Mode mode) {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    int one = 1;
    // With Nagle's delay off, the small echo replies are sent at once instead of waiting for an
    // earlier ACK.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::string body;
    if (mode == Mode::kSource) {
      const std::string frame = Frame(kStreamFrameBytes);
      // Keeps sending until a write fails, which means the client has closed.
      while (WriteAll(fd, frame.data(), frame.size())) {
      }
    } else {
      while (ReadFrame(fd, body)) {
        if (mode == Mode::kEcho) {
          // The reply has the request's length, but its body is 'm' bytes rather than the
          // request's bytes.
          std::string reply = Frame(body.size());
          if (!WriteAll(fd, reply.data(), reply.size())) break;
        }
      }
    }
    close(fd);
  }
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

int PlainConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Median of the per-iteration times as a counter (us).
void ReportMedian(benchmark::State& state, std::vector<double>& us) {
  // With no samples, no counter is set, as in a run that failed before its first iteration.
  if (us.empty()) return;
  // nth_element puts the element at index size / 2 in place without a full sort. For an even count
  // this is the upper middle, for example index 2 of 4.
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

void BM_Framed_RoundTrip(benchmark::State& state) {
  Peer peer(Mode::kEcho);
  HBX2::QV::CNetTcpClient client;
  if (!client.Connect("127.0.0.1", peer.Port(), true)) {
    state.SkipWithError("connect");
    return;
  }
  std::vector<double> us;
  std::string reply;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Only a result of 1 counts as success. The time is recorded even for a failure, before the
    // run stops.
    int r = client.Transact(reply, kRequest.data(), static_cast<int>(kRequest.size()), 10000);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (r != 1) {
      state.SkipWithError("transact");
      break;
    }
  }
  ReportMedian(state, us);
  client.Disconnect();
}

void BM_Plain_RoundTrip(benchmark::State& state) {
  Peer peer(Mode::kEcho);
  int fd = PlainConnect(peer.Port());
  if (fd < 0) {
    state.SkipWithError("connect");
    return;
  }
  const std::string request = Frame(kRequest.size());
  std::vector<double> us;
  std::string reply;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Header and body as two sends, like the framed connection.
    bool ok = WriteAll(fd, request.data(), 24, MSG_MORE) && WriteAll(fd, request.data() + 24, request.size() - 24) &&
              ReadFrame(fd, reply);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) {
      state.SkipWithError("exchange");
      break;
    }
  }
  ReportMedian(state, us);
  close(fd);
}

void BM_Framed_Send100KiB(benchmark::State& state) {
  Peer peer(Mode::kSink);
  HBX2::QV::CNetTcpClient client;
  if (!client.Connect("127.0.0.1", peer.Port(), true)) {
    state.SkipWithError("connect");
    return;
  }
  const std::string body(kStreamFrameBytes, 's');
  for (auto _ : state) {
    if (client.SendText(body, 10000) != 1) {
      state.SkipWithError("send");
      break;
    }
  }
  // Each frame counts its 24 header bytes along with the body, matching the plain benchmark's
  // frame.size().
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamFrameBytes + 24));
  client.Disconnect();
}

void BM_Plain_Send100KiB(benchmark::State& state) {
  Peer peer(Mode::kSink);
  int fd = PlainConnect(peer.Port());
  if (fd < 0) {
    state.SkipWithError("connect");
    return;
  }
  const std::string frame = Frame(kStreamFrameBytes);
  for (auto _ : state) {
    if (!WriteAll(fd, frame.data(), 24, MSG_MORE) || !WriteAll(fd, frame.data() + 24, frame.size() - 24)) {
      state.SkipWithError("send");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
  close(fd);
}

void BM_Framed_Recv100KiB(benchmark::State& state) {
  Peer peer(Mode::kSource);
  HBX2::QV::CNetTcpClient client;
  if (!client.Connect("127.0.0.1", peer.Port(), true)) {
    state.SkipWithError("connect");
    return;
  }
  std::string body;
  for (auto _ : state) {
    // A frame of any other size means the stream has fallen out of step.
    if (client.RecvText(body, 30000) != 1 || body.size() != kStreamFrameBytes) {
      state.SkipWithError("recv");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamFrameBytes + 24));
  client.Disconnect();
}

void BM_Plain_Recv100KiB(benchmark::State& state) {
  Peer peer(Mode::kSource);
  int fd = PlainConnect(peer.Port());
  if (fd < 0) {
    state.SkipWithError("connect");
    return;
  }
  std::string body;
  for (auto _ : state) {
    if (!ReadFrame(fd, body) || body.size() != kStreamFrameBytes) {
      state.SkipWithError("recv");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kStreamFrameBytes + 24));
  close(fd);
}

}  // namespace

// Measures wall time, because most of each iteration is spent waiting on the peer thread and the
// socket, which CPU time would miss.
BENCHMARK(BM_Framed_RoundTrip)->UseRealTime();
BENCHMARK(BM_Plain_RoundTrip)->UseRealTime();
BENCHMARK(BM_Framed_Send100KiB)->UseRealTime();
BENCHMARK(BM_Plain_Send100KiB)->UseRealTime();
BENCHMARK(BM_Framed_Recv100KiB)->UseRealTime();
BENCHMARK(BM_Plain_Recv100KiB)->UseRealTime();

BENCHMARK_MAIN();
