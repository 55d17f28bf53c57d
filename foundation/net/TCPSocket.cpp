#include "foundation/net/TCPSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {

const char kLogName[] = "hbxlog";
constexpr int kDefaultTimeoutMs = 10000;
// Largest piece handed to one recv/send call (bytes).
constexpr int kPieceBytes = 65536;
// Longest single wait when there is no abort descriptor (ms): bounds how late Abort() is
// seen then. With one, a wait lasts until data, the deadline or Abort().
constexpr int kFallbackStepMs = 100;
// The host buffer holds 39 characters and a terminator.
constexpr size_t kMaxHostChars = 39;

// Milliseconds since `start` on the wrapping 32-bit tick counter (modular difference, so a
// wrap of the counter does not disturb the measurement).
uint32_t ElapsedMs(uint32_t start) { return Platform::GetTickCount() - start; }

bool IsTransient(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Milliseconds left of `limit` since `start`, at least 1 while time is left; 0 when the
// deadline passed.
int LeftMs(uint32_t start, uint32_t limit) {
  uint32_t elapsed = ElapsedMs(start);
  return elapsed > limit ? 0 : static_cast<int>(limit - elapsed) + 1;
}

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted == flags) return true;
  return fcntl(fd, F_SETFL, wanted) == 0;
}

std::atomic<CTCPSocket::NameLookup> gNameLookup{&getaddrinfo};

// One name lookup, shared by the connecting thread and the helper thread that runs it:
// the helper may outlive the connect that gave up waiting.
struct CNameLookup {
  std::string host;
  int doneFd = -1;  // made readable by the helper when the result is in
  std::mutex lock;
  // -- protected by lock
  bool found = false;
  in_addr addr{};

  ~CNameLookup() {
    if (doneFd != -1) close(doneFd);
  }
};

void RunNameLookup(const std::shared_ptr<CNameLookup>& lookup) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  bool found = false;
  in_addr addr{};
  if (gNameLookup.load(std::memory_order_acquire)(lookup->host.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
        addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
        found = true;
        break;
      }
    }
  }
  if (list != nullptr) freeaddrinfo(list);
  {
    std::lock_guard<std::mutex> g(lookup->lock);
    lookup->found = found;
    lookup->addr = addr;
  }
  uint64_t one = 1;
  (void)!write(lookup->doneFd, &one, sizeof(one));
}

}  // namespace

void CTCPSocket::SetNameLookup(NameLookup lookup) {
  gNameLookup.store(lookup != nullptr ? lookup : &getaddrinfo, std::memory_order_release);
}

bool CTCPSocket::ResolveIPv4(const std::string& host, in_addr* out, int waitMs) const {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  std::shared_ptr<CNameLookup> lookup;
  try {
    lookup = std::make_shared<CNameLookup>();
    lookup->host = host;
  } catch (const std::bad_alloc&) {
    return false;
  }
  lookup->doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->doneFd == -1) {
    LogPrintf(kLogName, "Connect-getaddrinfo-1 ErrorNo = %d", errno);
    return false;
  }
  // The helper runs this library's code until the lookup returns, also after a connect
  // that stopped waiting for it: an unload must not unmap it.
  Platform::KeepMapped(reinterpret_cast<const void*>(&RunNameLookup));
  try {
    std::thread(RunNameLookup, lookup).detach();
  } catch (const std::system_error&) {
    LogPrintf(kLogName, "Connect-getaddrinfo-2 the lookup thread could not be created");
    return false;
  }
  const uint32_t start = Platform::GetTickCount();
  for (;;) {
    if (IsAborted()) return false;
    int left = LeftMs(start, static_cast<uint32_t>(waitMs));
    if (left == 0) {
      LogPrintf(kLogName, "Connect-getaddrinfo-3 no answer for \"%s\" within %d ms", host.c_str(), waitMs);
      return false;
    }
    if (WaitFor(lookup->doneFd, POLLIN, left) > 0) break;
  }
  std::lock_guard<std::mutex> g(lookup->lock);
  if (!lookup->found) return false;
  *out = lookup->addr;
  return true;
}

CTCPSocket::CTCPSocket(bool createSocket) {
  abortFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!createSocket) return;
  if (!CreateSocket("CTCPSocket ErrorNo = %d")) return;
  linger lg{};
  lg.l_onoff = 1;
  lg.l_linger = 0;
  (void)setsockopt(socket_, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
}

CTCPSocket::~CTCPSocket() {
  connected_ = false;
  Close();
  if (abortFd_ != -1) close(abortFd_);
}

int CTCPSocket::WaitFor(int fd, short events, int ms) const {
  pollfd p[2]{};
  p[0].fd = fd;
  p[0].events = events;
  p[1].fd = abortFd_;
  p[1].events = POLLIN;
  if (abortFd_ == -1 && (ms < 0 || ms > kFallbackStepMs)) ms = kFallbackStepMs;
  int r = poll(p, abortFd_ != -1 ? 2 : 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -errno;
  return r > 0 && p[0].revents != 0 ? 1 : 0;
}

bool CTCPSocket::CreateSocket(const char* logLine) {
  Close();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogPrintf(kLogName, logLine, errno);
    return false;
  }
  std::lock_guard<std::mutex> g(fdLock_);
  socket_ = fd;
  // An Abort() that came before this socket existed still applies to it.
  if (aborted_.load(std::memory_order_acquire)) (void)shutdown(fd, SHUT_RDWR);
  return true;
}

void CTCPSocket::Close() {
  std::lock_guard<std::mutex> g(fdLock_);
  if (socket_ == -1) return;
  // Linux releases the descriptor even when close() reports an error, so the handle is
  // dropped either way (keeping it could later close a reused descriptor).
  if (close(socket_) != 0) LogPrintf(kLogName, "Close ErrorNo = %d", errno);
  socket_ = -1;
}

void CTCPSocket::Disconnect() {
  connected_ = false;
  Close();
}

void CTCPSocket::Abort() {
  std::lock_guard<std::mutex> g(fdLock_);
  aborted_.store(true, std::memory_order_release);
  if (socket_ != -1) (void)shutdown(socket_, SHUT_RDWR);
  // Wakes a wait at once, also one on a socket that shutdown does not wake (no socket
  // yet, a connect in progress); stays readable until ResetAbort().
  if (abortFd_ != -1) {
    uint64_t one = 1;
    (void)!write(abortFd_, &one, sizeof(one));
  }
}

void CTCPSocket::ResetAbort() {
  aborted_.store(false, std::memory_order_release);
  if (abortFd_ != -1) {
    uint64_t count = 0;
    (void)!read(abortFd_, &count, sizeof(count));
  }
}

bool CTCPSocket::Connect(const std::string& host, int port, bool nonBlocking, int timeoutMs) {
  connected_ = false;
  if (timeoutMs <= 0) timeoutMs = kConnectTimeoutMs;
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = Platform::GetTickCount();
  if (host.size() > kMaxHostChars || host.find('\0') != std::string::npos) {
    LogPrintf(kLogName, "Connect-host-1 host refused (%zu characters, at most 39)", host.size());
    return false;
  }
  if (port < 1 || port > 65535) {
    LogPrintf(kLogName, "Connect-port-1 port refused (%d)", port);
    return false;
  }
  if (IsAborted()) return false;

  // Always a fresh socket: the previous one may be closed after a failed exchange, or
  // still connected to the old peer.
  if (!CreateSocket("Connect-socket-1 ErrorNo = %d")) return false;
  int fd = socket_;

  // The connect itself runs non-blocking and is awaited beside the abort descriptor until
  // the deadline, so that neither the kernel's SYN retries (minutes) nor a silent server
  // hold the owner's thread, and Abort() ends it at once.
  if (!SetNonBlocking(fd, true)) {
    LogPrintf(kLogName, "Connect-ioctlsocket-1 ErrorNo = %d", errno);
    return false;
  }

  in_addr addr{};
  // The lookup gets what is left of the connect's deadline, never more than its own bound.
  if (!ResolveIPv4(host, &addr, std::max(1, std::min(LeftMs(start, limit), kLookupTimeoutMs)))) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr = addr;

  int err = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      err = 0;
      for (;;) {
        if (IsAborted()) {
          err = ECANCELED;
          break;
        }
        int left = LeftMs(start, limit);
        if (left == 0) {
          err = ETIMEDOUT;
          break;
        }
        int r = WaitFor(fd, POLLOUT, left);
        if (r < 0) {
          err = -r;
          break;
        }
        if (r > 0) {
          socklen_t len = sizeof(err);
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
          break;
        }
      }
    }
  }
  // A shutdown by Abort() during the handshake may leave no socket error behind.
  if (err == 0 && IsAborted()) err = ECANCELED;
  if (err != 0) {
    LogPrintf(kLogName, "Connect-connect-1 ErrorNo = %d", err);
    // Ends the kernel's retries: a late answer must not connect a socket nobody awaits.
    if (err == ETIMEDOUT) Close();
    return false;
  }

  connected_ = true;
  if (!SetNonBlocking(fd, nonBlocking)) {
    LogPrintf(kLogName, "Connect-ioctlsocket-2 ErrorNo = %d", errno);
    connected_ = false;
    return false;
  }
  return true;
}

int CTCPSocket::GetRecvBufferSize() const {
  if (socket_ == -1) return 0;
  int size = 0;
  socklen_t len = sizeof(size);
  if (getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return -1;
  return size;
}

bool CTCPSocket::SetRecvBufferSize(int bytes) {
  if (socket_ == -1) return false;
  return setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

int CTCPSocket::RecvExact(std::string& out, int count, int timeoutMs) {
  out.clear();
  if (count <= 0) return 0;
  if (socket_ == -1) return -2;
  if (timeoutMs <= 0) timeoutMs = kDefaultTimeoutMs;
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = Platform::GetTickCount();

  int received = 0;
  while (received < count) {
    if (IsAborted()) {
      Close();
      return -2;
    }
    size_t piece = static_cast<size_t>(std::min(count - received, kPieceBytes));
    size_t old = out.size();
    // Grows by at most one piece ahead of the data, never by the announced total.
    out.resize(old + piece);
    ssize_t n = recv(socket_, &out[old], piece, MSG_DONTWAIT);
    int err = errno;
    out.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) {
      received += static_cast<int>(n);
      if (received < count && ElapsedMs(start) > limit) break;
      continue;
    }
    if (n == 0 || !IsTransient(err)) {
      Close();
      return -2;
    }
    int left = LeftMs(start, limit);
    if (left == 0) break;
    WaitFor(socket_, POLLIN, left);
  }
  return received;
}

int CTCPSocket::SendAll(const char* data, int length, int timeoutMs, bool more) {
  if (socket_ == -1) return -2;
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  if (timeoutMs <= 0) timeoutMs = kDefaultTimeoutMs;
  const uint32_t limit = static_cast<uint32_t>(timeoutMs);
  const uint32_t start = Platform::GetTickCount();

  int sent = 0;
  while (sent < length) {
    if (IsAborted()) {
      Close();
      return -2;
    }
    size_t piece = static_cast<size_t>(std::min(length - sent, kPieceBytes));
    ssize_t n = send(socket_, data + sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    int err = errno;
    if (n > 0) {
      sent += static_cast<int>(n);
      if (sent >= length) break;
      if (ElapsedMs(start) > limit) break;
    } else {
      if (n < 0 && !IsTransient(err)) {
        Close();
        return -2;
      }
      if (ElapsedMs(start) > limit) break;
    }
    // Returns as soon as the send buffer has room again.
    int left = LeftMs(start, limit);
    if (left == 0) break;
    WaitFor(socket_, POLLOUT, left);
  }
  return sent;
}

}  // namespace HBX2
