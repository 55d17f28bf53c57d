// One accepted TCP connection of the simulator: framed receive and send that give up
// when the peer goes, when the peer stalls in the middle of a frame, or when the server
// stops. Used only by the connection's own thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace MXSIM {

class CSimConnection {
 public:
  enum class Recv {
    Ok,
    Closed,     // the peer closed or reset, possibly in the middle of a frame
    Stopped,    // the server is stopping
    TimedOut,   // a started frame made no progress for kStallLimitMs
    BadMagic,   // the header does not start with the magic (24 bytes consumed)
    BadLength,  // the length field reads negative
    TooLarge,   // the announced body exceeds the limit; the body was not read
  };
  enum class Wait { Timeout, Input, Gone };

  // Waiting for the rest of a started frame or for send space gives up after this (ms).
  static constexpr int kStallLimitMs = 30000;
  // Every blocking wait re-checks the stop flag at least this often (ms).
  static constexpr int kPollSliceMs = 100;

  // Takes ownership of `fd` (closed by the destructor). `stopping` outlives the object.
  CSimConnection(int fd, int id, std::string peer, std::string listener, const std::atomic<bool>& stopping);
  ~CSimConnection();
  CSimConnection(const CSimConnection&) = delete;
  CSimConnection& operator=(const CSimConnection&) = delete;

  // Waits without limit for the next frame to start (idle connections are kept).
  // `announced` receives the length field when the header was read.
  Recv RecvFrame(std::string& body, size_t maxBody, long& announced);
  // Header and body; false when the peer is gone, stops reading for `stallLimitMs`
  // (0: waits for as long as the peer stays connected) or the server stops.
  bool SendFrame(const void* body, size_t length, int stallLimitMs = kStallLimitMs);
  bool SendFrame(const std::string& body) { return SendFrame(body.data(), body.size()); }
  // Waits up to `ms` for input. Gone: the peer closed (no more bytes) or the server stops.
  Wait WaitInput(int ms);

  int Id() const { return id; }
  const std::string& Peer() const { return peer; }
  const std::string& Listener() const { return listener; }
  bool Stopping() const { return stopping.load(std::memory_order_acquire); }

 private:
  // Reads exactly `length` bytes. With `idleFirst` the wait for the first byte is
  // unbounded; otherwise every wait without progress is bounded by kStallLimitMs.
  Recv RecvExact(char* out, size_t length, bool idleFirst);
  // `flags`: extra send flags (MSG_MORE: more follows at once).
  bool SendAll(const char* data, size_t length, int stallLimitMs, int flags = 0);

  int fd;
  int id;
  std::string peer;
  std::string listener;  // name of the server that accepted it
  const std::atomic<bool>& stopping;
};

}  // namespace MXSIM
