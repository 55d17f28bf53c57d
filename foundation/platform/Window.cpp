#include "foundation/platform/Window.h"

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace HBX2 {
namespace Platform {

namespace {

std::mutex gLock;
Display* gDisplay = nullptr;  // -- protected by gLock
bool gTried = false;          // -- protected by gLock
XErrorHandler gPrevious = nullptr;
std::atomic<Display*> gOwn{nullptr};

// Errors on our own connection (a window the host already destroyed) are absorbed; any
// other connection's errors go to the handler that was installed before ours.
int OnXError(Display* display, XErrorEvent* event) {
  if (display == gOwn.load(std::memory_order_acquire)) return 0;
  if (gPrevious != nullptr) return gPrevious(display, event);
  return 0;
}

}  // namespace

void InvalidateWindow(unsigned long window) {
  if (window == 0) return;
  std::lock_guard<std::mutex> g(gLock);
  if (!gTried) {
    gTried = true;
    gDisplay = XOpenDisplay(nullptr);
    if (gDisplay != nullptr) {
      gOwn.store(gDisplay, std::memory_order_release);
      gPrevious = XSetErrorHandler(OnXError);
    }
  }
  if (gDisplay == nullptr) return;
  XClearArea(gDisplay, static_cast<Window>(window), 0, 0, 0, 0, True);
  XSync(gDisplay, False);
}

void CloseWindowServices() {
  std::lock_guard<std::mutex> g(gLock);
  gTried = false;
  if (gDisplay == nullptr) return;
  // Give the handler back only when ours is still the one installed.
  XErrorHandler current = XSetErrorHandler(gPrevious);
  if (current != OnXError) XSetErrorHandler(current);
  gOwn.store(nullptr, std::memory_order_release);
  XCloseDisplay(gDisplay);
  gDisplay = nullptr;
  gPrevious = nullptr;
}

}  // namespace Platform
}  // namespace HBX2
