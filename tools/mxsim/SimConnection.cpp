/*
 * Framed reads and writes for one accepted socket, built on poll loops that wait at most
 * kPollSliceMs at a time, so the shared stop flag is checked at least that often. RecvFrame reads
 * the 24-byte header through RecvExact, where the wait for the first byte has no limit, then reads
 * the body under the stall limit. SendFrame sends the header with MSG_MORE, then the body, through
 * SendAll. WaitInput peeks at one byte to tell pending data from end of stream. The descriptor
 * belongs to the object and is closed once, in the destructor.
 */
#include "SimConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "SimFrame.h"

namespace MXSIM {

namespace {

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

}  // namespace

CSimConnection::CSimConnection(int fd_, int id_, std::string peer_, std::string listener_,
                               const std::atomic<bool>& stopping_)
    : fd(fd_), id(id_), peer(std::move(peer_)), listener(std::move(listener_)), stopping(stopping_) {}

CSimConnection::~CSimConnection() {
  if (fd >= 0) ::close(fd);
}

CSimConnection::Recv CSimConnection::RecvExact(char* out, size_t length, bool idleFirst) {
  size_t got = 0;
  Clock::time_point lastProgress = Clock::now();
  while (got < length) {
    if (Stopping()) return Recv::Stopped;
    // The stall limit is skipped only while an idle-first read has received nothing, so an idle
    // connection waits without limit. Once any header byte arrives the limit applies: 10 header
    // bytes followed by 30 s of silence gives TimedOut.
    if (!(idleFirst && got == 0) && ElapsedMs(lastProgress) > kStallLimitMs) return Recv::TimedOut;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, kPollSliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Recv::Closed;
    }
    if (ready == 0) continue;
    ssize_t n = ::recv(fd, out + got, length - got, 0);
    // A return of 0 is an orderly close, reported as Closed even in the middle of a frame.
    if (n == 0) return Recv::Closed;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Recv::Closed;
    }
    got += static_cast<size_t>(n);
    // Resetting the time after every chunk makes the limit measure time without progress, not the
    // total time of the frame.
    lastProgress = Clock::now();
  }
  return Recv::Ok;
}

CSimConnection::Recv CSimConnection::RecvFrame(std::string& body, size_t maxBody, long& announced) {
  body.clear();
  announced = 0;
  char header[kFrameHeaderBytes];
  Recv r = RecvExact(header, sizeof(header), true);
  if (r != Recv::Ok) return r;
  // The length is parsed before the magic check, so the caller also gets the length field on
  // BadMagic.
  announced = ParseFrameLength(header);
  if (!HasFrameMagic(header)) return Recv::BadMagic;
  if (announced < 0) return Recv::BadLength;
  // The limit is checked before resize, so an oversized announcement allocates nothing and its
  // body stays unread.
  if (static_cast<unsigned long>(announced) > maxBody) return Recv::TooLarge;
  body.resize(static_cast<size_t>(announced));
  if (announced == 0) return Recv::Ok;
  r = RecvExact(&body[0], body.size(), false);
  // A body that arrives only in part is not handed back.
  if (r != Recv::Ok) body.clear();
  return r;
}

bool CSimConnection::SendAll(const char* data, size_t length, int stallLimitMs, int flags) {
  size_t sent = 0;
  Clock::time_point lastProgress = Clock::now();
  while (sent < length) {
    // A stallLimitMs of 0 turns the stall check off; then only the stop flag or a socket error
    // ends the loop.
    if (Stopping() || (stallLimitMs > 0 && ElapsedMs(lastProgress) > stallLimitMs)) return false;
    pollfd pfd{fd, POLLOUT, 0};
    int ready = ::poll(&pfd, 1, kPollSliceMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ready == 0) continue;
    if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
    // MSG_DONTWAIT keeps all waiting in poll, where the stop and stall checks run.
    ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
    lastProgress = Clock::now();
  }
  return true;
}

bool CSimConnection::SendFrame(const void* body, size_t length, int stallLimitMs) {
  std::string header = BuildFrameHeader(length);
  // Header and body leave in one segment where they fit, as a server that writes a
  // frame at once sends them: the receiver wakes once per frame, not twice.
  if (!SendAll(header.data(), header.size(), stallLimitMs, MSG_MORE)) return false;
  return SendAll(static_cast<const char*>(body), length, stallLimitMs);
}

CSimConnection::Wait CSimConnection::WaitInput(int ms) {
  Clock::time_point start = Clock::now();
  for (;;) {
    if (Stopping()) return Wait::Gone;
    // The time left is counted from the first call, so the whole wait lasts `ms`, not `ms` per
    // slice.
    long long left = ms - ElapsedMs(start);
    if (left <= 0) return Wait::Timeout;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::Gone;
    }
    if (ready == 0) continue;
    // POLLHUP is not treated as gone here, because bytes may still be readable; the peek below
    // decides.
    if (pfd.revents & (POLLERR | POLLNVAL)) return Wait::Gone;
    // Readable: either data or the end of the stream; peek to tell them apart.
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Wait::Input;
    if (n == 0) return Wait::Gone;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Wait::Gone;
  }
}

}  // namespace MXSIM
