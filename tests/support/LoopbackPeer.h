// Real TCP peers on 127.0.0.1 for the tests' servers: sockets on a free loopback port,
// the accept loop, the frame format ("QVTR0001", eight zeros, the 8-digit body length,
// the body), and CLoopbackPeer, which accepts one connection on its own thread and runs a
// script on it. Every wait of a peer is bounded (5 s) or ends at a stop flag, so a faulty
// client never hangs a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

constexpr int kPeerWaitMs = 5000;

// 127.0.0.1:`port`.
inline sockaddr_in Loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  return sa;
}

// A close-on-exec socket bound to 127.0.0.1 at a free port (written to *port), not
// listening: connects to it are refused.
inline int BindLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// A socket listening on 127.0.0.1 at a free port (written to *port). With `backlog` 0
// its accept queue fills at once (FillAcceptQueue).
inline int ListenLoopback(int* port, int backlog = 64) {
  int fd = BindLoopback(port);
  listen(fd, backlog);
  return fd;
}

// A port on 127.0.0.1 with nobody listening (bound, then closed).
inline int UnusedPort() {
  int port = 0;
  close(BindLoopback(&port));
  return port;
}

// Waits for the next connection on `listenFd`: the accepted socket, or -1 once `stop`
// is set (looked at every 10 ms) or, when `ms` is not negative, `ms` pass.
inline int AcceptUntil(int listenFd, const std::atomic<bool>& stop, int ms = -1) {
  for (int waited = 0; (ms < 0 || waited < ms) && !stop.load(std::memory_order_acquire); waited += 10) {
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return -1;
}

// Connects to 127.0.0.1:`port` without waiting for the answer; the socket.
inline int ConnectLater(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(port);
  (void)connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  return fd;
}

// Fills the accept queue of a listener at `port` that never accepts (backlog 0), keeping
// the connected sockets in *fillers: the kernel then drops every further SYN, so a new
// connect gets no answer at all, as from a server behind a firewall that drops packets.
// True once a connect is left waiting (200 ms without an answer).
inline bool FillAcceptQueue(int port, std::vector<int>* fillers) {
  for (int i = 0; i < 16; i++) {
    int fd = ConnectLater(port);
    fillers->push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 200) == 0) return true;
  }
  return false;
}

// Reads exactly `count` bytes (less when the client closes or 5 s pass).
inline std::string ReadExact(int fd, size_t count) {
  std::string out;
  char buf[65536];
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kPeerWaitMs) <= 0) break;
    ssize_t n = recv(fd, buf, std::min(sizeof(buf), count - out.size()), 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One frame header as the peer writes it: magic, eight zeros, the 8-character length field.
inline std::string Header(const std::string& lengthField) {
  return std::string("QVTR0001") + "00000000" + lengthField;
}

// The header of a frame whose body is `length` bytes.
inline std::string HeaderFor(size_t length) {
  char field[16];
  std::snprintf(field, sizeof(field), "%08zu", length);
  return Header(field);
}

inline std::string Frame(const std::string& body) { return HeaderFor(body.size()) + body; }

// Reads one frame sent by the client: the header's length field, then the body.
inline bool ReadFrame(int fd, std::string* header, std::string* body) {
  *header = ReadExact(fd, 24);
  if (header->size() != 24) return false;
  int length = std::atoi(header->substr(16, 8).c_str());
  *body = ReadExact(fd, static_cast<size_t>(length < 0 ? 0 : length));
  return static_cast<int>(body->size()) == length;
}

class CLoopbackPeer {
 public:
  explicit CLoopbackPeer(std::function<void(int fd)> script) : script_(std::move(script)) {
    listen_ = ListenLoopback(&port_, 4);
    thread_ = std::thread([this] { Serve(); });
  }

  ~CLoopbackPeer() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }

  int Port() const { return port_; }
  // True once the script has run to its end.
  bool Done() const { return done_.load(std::memory_order_acquire); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Serve() {
    int fd = AcceptUntil(listen_, stop_, kPeerWaitMs);
    if (fd < 0) return;
    script_(fd);
    close(fd);
    done_.store(true, std::memory_order_release);
  }

  std::function<void(int fd)> script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace nettest
