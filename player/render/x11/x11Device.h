// The X11 device: one X connection with the errors our handlers recorded for it. Only the
// X11 back end (player/render/x11/) includes this header.
//
// Threads: opened, reset and closed on the CD3DFactory thread; otherwise used by one
// thread at a time. The error fields are written by the Xlib error handlers on whichever
// thread reads the connection, and read by the thread that uses the device.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <string>

struct xcb_connection_t;

namespace VXA {

class CRenderDevice {
 public:
  Display* display = nullptr;
  std::string displayName;
  bool hasShm = false;
  // The connection broke (IO error); nothing but XCloseDisplay may touch it any more.
  // Relaxed is enough: only the flag itself is shared.
  std::atomic<bool> broken{false};
  // A BadWindow/BadDrawable error arrived: the window drawn to is gone.
  std::atomic<bool> windowLost{false};
  // Every error recorded on this connection; a caller compares counts around a request
  // to learn whether it failed.
  std::atomic<unsigned> errorCount{0};
  std::atomic<int> lastErrorCode{0};
};

// Waits for the server to answer everything sent so far; true when no error arrived for
// `device` in the meantime (compared with `errorsBefore`) and the connection is alive. A
// server that does not answer within about 2 s marks the device broken (a reset then
// opens a new connection).
bool X11SyncClean(CRenderDevice* device, unsigned errorsBefore);

// True when the reply (or error) for request `sequence` has arrived; it is taken and
// dropped then. Never waits.
bool TakeReplyIfIn(xcb_connection_t* connection, unsigned int sequence);

// Bounds the X calls a thread makes on `device` while it lives: Xlib and XCB write
// without a time-out of their own (a stalled server whose socket buffer is full holds an
// XFlush, an XPutImage or an XCB flush for as long as it stalls), so when the calls take
// longer than a round trip's bound a watch thread cuts the connection's reading side, as
// a stalled round trip does: the blocked call returns at once and the device reads as
// broken. Scoped on the stack of the thread that uses the device; nested guards are fine.
class CStallGuard {
 public:
  explicit CStallGuard(CRenderDevice* device);
  ~CStallGuard();
  CStallGuard(const CStallGuard&) = delete;
  CStallGuard& operator=(const CStallGuard&) = delete;

 private:
  unsigned long long id = 0;  // the watch's entry, 0 when nothing is watched
};

// Ends the watch thread (library shutdown, after every device is closed). A later guard
// starts it again.
void StopStallWatch();

}  // namespace VXA
