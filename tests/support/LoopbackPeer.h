// A real TCP peer on 127.0.0.1 for the network tests: listens on a free port, accepts one
// connection on its own thread and runs a script on it, then closes it. Every wait of
// the peer is bounded (5 s), so a faulty client never hangs a test.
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

namespace nettest {

constexpr int kPeerWaitMs = 5000;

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

inline std::string Frame(const std::string& body) {
  char len[16];
  std::snprintf(len, sizeof(len), "%08d", static_cast<int>(body.size()));
  return Header(len) + body;
}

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
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(listen_, 4);
    socklen_t len = sizeof(sa);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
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
    int fd = -1;
    for (int waited = 0; waited < kPeerWaitMs && !stop_.load(std::memory_order_acquire); waited += 10) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        fd = accept(listen_, nullptr, nullptr);
        break;
      }
    }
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

// A port on 127.0.0.1 with nobody listening (bound, then closed).
inline int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace nettest
