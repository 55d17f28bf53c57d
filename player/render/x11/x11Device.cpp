// X connections, the process-wide Xlib error handlers, monitors and window queries.
//
// Lock order: Xlib's lock of a connection -> gDevicesLock (the error callbacks take it on
// the thread that reads the connection); gDevicesLock -> Xlib's global lock (installing
// and removing the handlers, XInitThreads). No request on a connection is made under
// gDevicesLock.
#include <poll.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "player/render/x11/x11Device.h"

// Xlibint.h (LockDisplay) after the C++ headers: it defines min and max as macros.
#include <X11/Xlib-xcb.h>
#include <xcb/xcbext.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#undef min
#undef max

#include "foundation/platform/Platform.h"
#include "foundation/NoDestroy.h"
#include "player/render/x11/RenderDevice.h"

namespace VXA {

namespace {

// Longest wait for the server to answer a round trip (ms); a server that takes longer is
// taken for stalled.
constexpr int kRoundTripMs = 2000;

std::mutex gDevicesLock;
// -- protected by gDevicesLock
// Never destroyed: a tear-down at process exit may close devices after static destructors.
HBX2::CNoDestroy<std::vector<CRenderDevice*>> gDeviceList;
std::vector<CRenderDevice*>& gDevices = gDeviceList.get();
bool gHandlersInstalled = false;
XErrorHandler gPreviousError = nullptr;
XIOErrorHandler gPreviousIOError = nullptr;

CRenderDevice* FindByDisplayLocked(Display* display) {
  for (CRenderDevice* d : gDevices)
    if (d->display == display) return d;
  return nullptr;
}

// Runs on whichever thread read the error from its connection. Errors on our own
// connections are recorded; the host's go to the handler it had installed.
int OnXError(Display* display, XErrorEvent* error) {
  XErrorHandler previous;
  {
    std::lock_guard<std::mutex> g(gDevicesLock);
    CRenderDevice* device = FindByDisplayLocked(display);
    if (device) {
      device->lastErrorCode.store(error->error_code, std::memory_order_relaxed);
      if (error->error_code == BadWindow || error->error_code == BadDrawable)
        device->windowLost.store(true, std::memory_order_relaxed);
      device->errorCount.fetch_add(1, std::memory_order_acq_rel);
      return 0;
    }
    previous = gPreviousError;
  }
  return previous ? previous(display, error) : 0;
}

// A broken connection of ours is only marked; Xlib then calls the display's exit handler
// (OnXIOExit), which returns instead of ending the process.
int OnXIOError(Display* display) {
  XIOErrorHandler previous;
  {
    std::lock_guard<std::mutex> g(gDevicesLock);
    CRenderDevice* device = FindByDisplayLocked(display);
    if (device) {
      device->broken.store(true, std::memory_order_relaxed);
      return 0;
    }
    previous = gPreviousIOError;
  }
  return previous ? previous(display) : 0;
}

// Xlib reports an IO error with the display's user lock taken and its internal lock
// released, expecting the process to exit. Returning instead, we give the user lock back
// (so that the factory thread can still close the connection) and take the internal lock
// again, which the Xlib function that met the error releases on its way out.
void OnXIOExit(Display* display, void* user) {
  static_cast<CRenderDevice*>(user)->broken.store(true, std::memory_order_relaxed);
  XUnlockDisplay(display);
  LockDisplay(display);
}

// The watch thread of CStallGuard: cuts connections whose guarded calls outlive their
// deadline. Its entries hold a duplicate of the connection's descriptor, so that a cut
// never reaches a descriptor number that was closed and reused meanwhile.
class CStallWatch {
 public:
  unsigned long long Arm(CRenderDevice* device, int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return 0;
    std::lock_guard<std::mutex> g(lock);
    if (!thread.joinable()) {
      try {
        thread = std::thread([this] { Run(); });
      } catch (const std::system_error&) {
        close(copy);
        return 0;
      }
    }
    const unsigned long long id = nextId++;
    // A later entry's deadline is never earlier than a waiting one's: the watch needs
    // waking only when it waits for none.
    const bool idle = std::none_of(entries.begin(), entries.end(), [](const Entry& e) { return !e.cut; });
    entries.push_back(
        Entry{id, copy, device, std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundTripMs), false});
    if (idle) wake.notify_one();
    return id;
  }

  void Disarm(unsigned long long id) {
    int fd = -1;
    {
      std::lock_guard<std::mutex> g(lock);
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->id == id) {
          fd = it->fd;
          entries.erase(it);
          break;
        }
    }
    if (fd != -1) close(fd);
  }

  void Stop() {
    std::thread ending;
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
      ending.swap(thread);
    }
    wake.notify_one();
    if (ending.joinable()) ending.join();
    std::lock_guard<std::mutex> g(lock);
    stopping = false;
  }

 private:
  struct Entry {
    unsigned long long id;
    int fd;
    CRenderDevice* device;
    std::chrono::steady_clock::time_point deadline;
    bool cut;
  };

  void Run() {
    std::unique_lock<std::mutex> g(lock);
    while (!stopping) {
      const auto now = std::chrono::steady_clock::now();
      auto next = std::chrono::steady_clock::time_point::max();
      for (Entry& e : entries) {
        if (e.cut) continue;
        if (e.deadline > now) {
          next = std::min(next, e.deadline);
          continue;
        }
        // The guard's thread is still inside X calls past the deadline: the next read
        // of its blocked call meets the end of the stream and latches the connection's
        // error, which ends a blocked write as well (XCB polls for reading meanwhile).
        (void)shutdown(e.fd, SHUT_RD);
        e.device->broken.store(true, std::memory_order_relaxed);
        e.cut = true;
        HBX2::Platform::DebugPrintf("D3DRender: X calls did not end within %d ms: connection dropped\n",
                                    kRoundTripMs);
      }
      if (next == std::chrono::steady_clock::time_point::max())
        wake.wait(g);
      else
        wake.wait_until(g, next);
    }
  }

  std::mutex lock;
  std::condition_variable wake;
  // -- protected by lock
  std::vector<Entry> entries;
  unsigned long long nextId = 1;
  std::thread thread;
  bool stopping = false;
};

CStallWatch& StallWatch() {
  static HBX2::CNoDestroy<CStallWatch> watch;
  return watch.get();
}

void Register(CRenderDevice* device) {
  std::lock_guard<std::mutex> g(gDevicesLock);
  gDevices.push_back(device);
}

void Unregister(CRenderDevice* device) {
  std::lock_guard<std::mutex> g(gDevicesLock);
  gDevices.erase(std::remove(gDevices.begin(), gDevices.end(), device), gDevices.end());
  if (gDevices.empty()) gDevices.shrink_to_fit();
}

bool OpenConnection(CRenderDevice* device) {
  const char* name = device->displayName.empty() ? nullptr : device->displayName.c_str();
  Display* display = XOpenDisplay(name);
  if (!display) {
    HBX2::Platform::DebugPrintf("D3DRender: XOpenDisplay(%s) failed\n", XDisplayName(name));
    return false;
  }
  {
    std::lock_guard<std::mutex> g(gDevicesLock);
    device->display = display;
  }
  device->broken.store(false, std::memory_order_relaxed);
  device->windowLost.store(false, std::memory_order_relaxed);
  XSetIOErrorExitHandler(display, OnXIOExit, device);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  CStallGuard guard(device);
  device->hasShm = XShmQueryVersion(display, &major, &minor, &pixmaps) == True;
  return true;
}

void CloseConnection(CRenderDevice* device) {
  if (!device->display) return;
  // Still registered while closing: errors read during XCloseDisplay stay ours. Its
  // round trip to a stalled server is cut like any other.
  {
    CStallGuard guard(device);
    XCloseDisplay(device->display);
  }
  std::lock_guard<std::mutex> g(gDevicesLock);
  device->display = nullptr;
}

}  // namespace

void RenderDeviceGlobalInit() {
  std::lock_guard<std::mutex> g(gDevicesLock);
  if (gHandlersInstalled) return;
  // Xlib 1.8 already makes itself thread-safe on load; this is harmless then.
  XInitThreads();
  gPreviousError = XSetErrorHandler(OnXError);
  gPreviousIOError = XSetIOErrorHandler(OnXIOError);
  gHandlersInstalled = true;
}

void RenderDeviceGlobalDone() {
  // The watch thread runs this library's code: it ends before the library may go.
  StopStallWatch();
  std::lock_guard<std::mutex> g(gDevicesLock);
  if (!gHandlersInstalled || !gDevices.empty()) return;
  // Put the earlier handlers back only where ours are still the installed ones.
  XErrorHandler current = XSetErrorHandler(gPreviousError);
  if (current != OnXError) XSetErrorHandler(current);
  XIOErrorHandler currentIO = XSetIOErrorHandler(gPreviousIOError);
  if (currentIO != OnXIOError) XSetIOErrorHandler(currentIO);
  gHandlersInstalled = false;
}

CRenderDevice* OpenRenderDevice(const std::string& displayName) {
  RenderDeviceGlobalInit();
  CRenderDevice* device = new CRenderDevice();
  device->displayName = displayName;
  Register(device);
  if (!OpenConnection(device)) {
    Unregister(device);
    delete device;
    return nullptr;
  }
  return device;
}

int ResetRenderDevice(CRenderDevice* device) {
  if (!device) return -1;
  if (device->broken.load(std::memory_order_relaxed) || !device->display) {
    CloseConnection(device);
    if (!OpenConnection(device)) return -1;
  }
  device->windowLost.store(false, std::memory_order_relaxed);
  return 1;
}

int CloseRenderDevice(CRenderDevice* device) {
  if (!device) return -1;
  CloseConnection(device);
  Unregister(device);
  delete device;
  return 0;
}

HRESULT_T TestRenderDevice(CRenderDevice* device) {
  if (!device || !device->display) return kDeviceNotReset;
  if (device->broken.load(std::memory_order_relaxed)) return kDeviceNotReset;
  if (device->windowLost.load(std::memory_order_relaxed)) return kDeviceNotReset;
  return kRenderOk;
}

CStallGuard::CStallGuard(CRenderDevice* device) {
  if (device && device->display && !device->broken.load(std::memory_order_relaxed))
    id = StallWatch().Arm(device, ConnectionNumber(device->display));
}

CStallGuard::~CStallGuard() {
  if (id != 0) StallWatch().Disarm(id);
}

void StopStallWatch() { StallWatch().Stop(); }

bool TakeReplyIfIn(xcb_connection_t* connection, unsigned int sequence) {
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(connection, sequence, &reply, &error)) return false;
  std::free(reply);
  std::free(error);
  return true;
}

namespace {

// XSync with a deadline: one GetInputFocus request through the connection's XCB side,
// its reply awaited in poll() until kRoundTripMs. False when the server did not answer
// in time (the connection is then cut) or the connection broke.
bool BoundedRoundTrip(CRenderDevice* device) {
  // The request and the flush write to the server: bounded too.
  CStallGuard guard(device);
  Display* display = device->display;
  xcb_connection_t* connection = XGetXCBConnection(display);
  // Xlib hands its buffered requests to XCB first: the reply comes after theirs.
  const unsigned int sequence = xcb_get_input_focus(connection).sequence;
  xcb_flush(connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoundTripMs);
  for (;;) {
    if (TakeReplyIfIn(connection, sequence)) {
      // Errors of the earlier requests were read with it: Xlib hands them to our handler
      // without another round trip.
      XEventsQueued(display, QueuedAfterReading);
      return !device->broken.load(std::memory_order_relaxed);
    }
    if (xcb_connection_has_error(connection)) {
      device->broken.store(true, std::memory_order_relaxed);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{xcb_get_file_descriptor(connection), POLLIN, 0};
    (void)poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
  HBX2::Platform::DebugPrintf("D3DRender: X server %s did not answer within %d ms: connection dropped\n",
                              DisplayString(display), kRoundTripMs);
  // Reading is cut, and the next read latches the connection's error: from then on XCB
  // writes nothing (no SIGPIPE, no full buffer), and closing it (XCloseDisplay waits for
  // the server too) ends at once, so that a reset opens a new one.
  (void)shutdown(xcb_get_file_descriptor(connection), SHUT_RD);
  if (!TakeReplyIfIn(connection, sequence)) xcb_discard_reply(connection, sequence);
  device->broken.store(true, std::memory_order_relaxed);
  return false;
}

}  // namespace

bool X11SyncClean(CRenderDevice* device, unsigned errorsBefore) {
  if (device->broken.load(std::memory_order_relaxed)) return false;
  return BoundedRoundTrip(device) && device->errorCount.load(std::memory_order_acquire) == errorsBefore;
}

bool EnumerateMonitors(CRenderDevice* device, std::vector<MonitorInfo>& monitors) {
  monitors.clear();
  if (!device || !device->display || device->broken.load(std::memory_order_relaxed)) return false;
  // The round trips below have no bound of their own: a stalled server is found here,
  // and one that stalls meanwhile is cut by the guard.
  if (!BoundedRoundTrip(device)) return false;
  CStallGuard guard(device);
  Display* display = device->display;
  Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0;
  // No libXrandr request on a connection that broke meanwhile: after an IO error Xlib
  // hands out no request buffer, which the extension libraries do not check for.
  if (!device->broken.load(std::memory_order_relaxed) && XRRQueryExtension(display, &eventBase, &errorBase) &&
      !device->broken.load(std::memory_order_relaxed)) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; list && i < count; i++) {
      MonitorInfo m;
      char* name = list[i].name != None ? XGetAtomName(display, list[i].name) : nullptr;
      m.name = name ? name : "monitor";
      if (name) XFree(name);
      m.x = list[i].x;
      m.y = list[i].y;
      m.width = list[i].width;
      m.height = list[i].height;
      m.primary = list[i].primary != 0;
      monitors.push_back(m);
    }
    if (list) XRRFreeMonitors(list);
  }
  if (monitors.empty()) {
    MonitorInfo m;
    m.name = "screen";
    m.width = DisplayWidth(display, DefaultScreen(display));
    m.height = DisplayHeight(display, DefaultScreen(display));
    m.primary = true;
    monitors.push_back(m);
  }
  return !device->broken.load(std::memory_order_relaxed);
}

bool WindowCentre(CRenderDevice* device, WindowId window, int& x, int& y) {
  if (!device || !device->display || window == 0 || device->broken.load(std::memory_order_relaxed))
    return false;
  Display* display = device->display;
  unsigned errors = device->errorCount.load(std::memory_order_acquire);
  if (!BoundedRoundTrip(device)) return false;  // as in EnumerateMonitors
  CStallGuard guard(device);
  XWindowAttributes attributes;
  bool ok = XGetWindowAttributes(display, window, &attributes) != 0;
  Window child = 0;
  if (ok)
    ok = XTranslateCoordinates(display, window, attributes.root, attributes.width / 2,
                               attributes.height / 2, &x, &y, &child) != 0;
  ok = ok && device->errorCount.load(std::memory_order_acquire) == errors;
  // A missing window is the caller's answer, not a fault of this connection.
  device->windowLost.store(false, std::memory_order_relaxed);
  return ok && !device->broken.load(std::memory_order_relaxed);
}

bool ClearWindowOn(CRenderDevice* device, WindowId window) {
  if (!device || !device->display || window == 0 || device->broken.load(std::memory_order_relaxed))
    return false;
  unsigned errors = device->errorCount.load(std::memory_order_acquire);
  bool ok;
  {
    CStallGuard guard(device);
    XClearArea(device->display, window, 0, 0, 0, 0, True);
    ok = X11SyncClean(device, errors);
  }
  device->windowLost.store(false, std::memory_order_relaxed);
  return ok;
}

}  // namespace VXA
