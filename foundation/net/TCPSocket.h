// CTCPSocket: one outgoing IPv4 TCP connection of the client library.
//
// Thread: owned and used by one thread at a time (a task worker or a stream thread). The
// only calls allowed from another thread are Abort() and IsAborted(), which exist so that
// a pool can stop a thread that sits in a long receive (30 s) or a connect.
//
// Blocking: RecvExact and SendAll never block in a socket call; between calls they wait in
// one poll() until the socket is ready, the time-out (one deadline for the call, ms, 0 or
// less = 10000) passes or Abort() is called. Connect waits at most its own time-out (one
// deadline for the name lookup and the handshake, kConnectTimeoutMs unless the caller
// gives one), never the kernel's SYN retries, or until Abort(); a name lookup runs on a
// helper thread that is left behind when it does not answer in time. Abort() wakes every
// wait at once through an eventfd.
//
// Results: RecvExact/SendAll return the number of bytes moved (less than asked on a
// time-out), -2 when there is no socket or the connection broke (the socket is then closed
// while IsConnected() stays true until Disconnect()), and SendAll -1 on bad arguments.
// Socket errors are logged to "hbxlog" with errno.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

struct addrinfo;
struct in_addr;

namespace HBX2 {

class CTCPSocket {
 public:
  // Longest wait of a Connect without a time-out of its own (ms), lookup included.
  static constexpr int kConnectTimeoutMs = 5000;
  // Longest wait of Connect for a name lookup (ms), within the connect's own deadline.
  static constexpr int kLookupTimeoutMs = 10000;
  // getaddrinfo's signature: the name lookup of Connect.
  typedef int (*NameLookup)(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
  // Replaces the name lookup (null: getaddrinfo again); tests put one that blocks here.
  // A result list it returns is freed with freeaddrinfo.
  static void SetNameLookup(NameLookup lookup);

  // createSocket: create an IPv4 stream socket at once, with linger on and 0 s (closing
  // resets the connection). On failure the handle stays -1 and "CTCPSocket ErrorNo = %d"
  // is logged.
  explicit CTCPSocket(bool createSocket = true);
  ~CTCPSocket();

  CTCPSocket(const CTCPSocket&) = delete;
  CTCPSocket& operator=(const CTCPSocket&) = delete;

  // Connects to `host` (dotted IPv4 address or a name, resolved to its first IPv4 address;
  // at most 39 characters) and `port` (1..65535) on a new socket. nonBlocking leaves the
  // socket in non-blocking mode (every caller asks for it). timeoutMs bounds the whole call
  // (0 or less: kConnectTimeoutMs); a server that does not answer in time fails it with
  // "Connect-connect-1 ErrorNo = 110" (ETIMEDOUT). False on any failure, with the
  // connected flag false; a host that does not resolve is not logged.
  bool Connect(const std::string& host, int port, bool nonBlocking, int timeoutMs = kConnectTimeoutMs);

  // Connected flag false, then Close().
  void Disconnect();

  // Closes the handle when there is one; the handle becomes -1.
  void Close();

  bool IsConnected() const { return connected_; }
  bool IsValid() const { return socket_ != -1; }
  // The socket descriptor, -1 when there is none (the "kind" of platform requests).
  int Handle() const {
    std::lock_guard<std::mutex> g(fdLock_);
    return socket_;
  }

  // SO_RCVBUF in bytes; 0 when there is no socket, -1 when the query fails.
  int GetRecvBufferSize() const;
  // False when there is no socket or the call fails.
  bool SetRecvBufferSize(int bytes);

  // Empties `out`, then appends exactly `count` bytes in pieces of at most 65536 bytes as
  // they arrive (nothing is reserved ahead of the data). Returns `count`, a smaller count
  // on time-out, 0 at once when count <= 0, or -2 (no socket, peer closed, error, Abort()).
  // Only std::bad_alloc may escape (CNetTcpClient answers it with -3).
  int RecvExact(std::string& out, int count, int timeoutMs);

  // Sends `length` bytes in pieces of at most 65536 bytes. Returns `length`, a smaller
  // count on time-out, -2 (no socket, error, Abort()), or -1 when data is null or length
  // negative. A closed peer never raises SIGPIPE. more: further bytes follow at once (a
  // frame header before its body); the kernel then holds a short piece back so that both
  // leave together instead of waiting out the peer's delayed acknowledgement (~40 ms).
  int SendAll(const char* data, int length, int timeoutMs, bool more = false);

  // Any thread. Makes the owner's current and later waits on this socket end at once with
  // -2 (Connect with false): shuts the socket down and signals the abort descriptor;
  // sticky until ResetAbort().
  void Abort();
  // Owner thread: allows connecting again after Abort().
  void ResetAbort();
  bool IsAborted() const { return aborted_.load(std::memory_order_acquire); }

 protected:
  // Replaces the handle by a new IPv4 stream socket; false (handle -1) on failure.
  bool CreateSocket(const char* logLine);
  // Waits for `events` on `fd` or for Abort(), at most `ms` (< 0: no limit). 1 when fd is
  // ready, 0 on time-out, abort or interruption, -errno when poll fails.
  int WaitFor(int fd, short events, int ms) const;
  // Dotted IPv4 text at once; otherwise the first IPv4 address of a name lookup, awaited
  // for at most `waitMs` or until Abort(). False when there is none in time.
  bool ResolveIPv4(const std::string& host, in_addr* out, int waitMs) const;

 private:
  // socket_ is written only by the owner thread and only under fdLock_, so that Abort()
  // on another thread never shuts down a descriptor number that was already reused.
  mutable std::mutex fdLock_;
  int socket_ = -1;
  bool connected_ = false;
  // Set by Abort() on any thread, read by the owner's polling loops (release/acquire so
  // the owner also sees the shutdown that preceded it).
  std::atomic<bool> aborted_{false};
  // eventfd made readable by Abort(); -1 when it could not be created (waits then wake
  // every 100 ms to look at aborted_).
  int abortFd_ = -1;
};

}  // namespace HBX2
