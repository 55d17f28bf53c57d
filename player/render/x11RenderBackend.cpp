// A renderer's drawing state on its X connection: the window's client-size image (MIT-SHM
// when the server has it), a GC, the scaler (decoded picture -> window pixels) and the
// OSD font. Runs on the renderer's
// drawing thread only.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/platform/Platform.h"
#include "player/render/RenderDevice.h"
#include "player/render/x11Device.h"

namespace VXA {

namespace {

// Core font for the on-screen text; built into every X server.
const char* const kOsdFont = "fixed";
// Longest wait for the server to finish reading the shared image before it is written
// again (ms); a frame is skipped after it.
constexpr int kPutWaitMs = 100;

// Destination pixel format for a visual's masks and the image's bits per pixel, in the
// client's (little-endian) byte order; AV_PIX_FMT_NONE when we cannot draw it.
AVPixelFormat FormatFor(const Visual* visual, int bitsPerPixel) {
  unsigned long r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
  // The X server ignores the fourth byte. BGRA rather than BGR0: libswscale keeps a
  // context made for BGR0 as BGRA, so a cached BGR0 context would be rebuilt every frame.
  if (bitsPerPixel == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return AV_PIX_FMT_BGRA;
  if (bitsPerPixel == 32 && r == 0xFF && g == 0xFF00 && b == 0xFF0000) return AV_PIX_FMT_RGBA;
  if (bitsPerPixel == 24 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return AV_PIX_FMT_BGR24;
  if (bitsPerPixel == 24 && r == 0xFF && g == 0xFF00 && b == 0xFF0000) return AV_PIX_FMT_RGB24;
  if (bitsPerPixel == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F) return AV_PIX_FMT_RGB565LE;
  if (bitsPerPixel == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F) return AV_PIX_FMT_RGB555LE;
  return AV_PIX_FMT_NONE;
}

// One 8-bit colour component placed under `mask`.
unsigned long Component(unsigned value, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) shift++;
  unsigned long max = mask >> shift;
  return ((value * max + 127) / 255) << shift;
}

}  // namespace

class CRenderBackend {
 public:
  CRenderBackend(CRenderDevice* dev, Window win, int w, int h)
      : device(dev), display(dev->display), window(win), pictureWidth(w), pictureHeight(h) {}
  ~CRenderBackend();

  bool Init();
  HRESULT_T Present(const PictureView& view, const CD3DRender::OsdEntry* osd, int osdCount);

 private:
  bool Broken() const { return device->broken.load(std::memory_order_relaxed); }
  void ReadEvents();
  // True once the server has processed the last shared-image put (at once when there is
  // none); false when it has not within kPutWaitMs.
  bool WaitForPut();
  bool EnsureImage(int w, int h);
  void FreeImage();
  void DrawOsd(const CD3DRender::OsdEntry* osd, int osdCount);

  CRenderDevice* device;
  Display* display;
  Window window;
  int pictureWidth;
  int pictureHeight;
  Visual* visual = nullptr;
  int depth = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  bool fontLoaded = false;  // font came from XLoadQueryFont and must be freed
  bool destroyed = false;   // DestroyNotify seen for the window
  int clientWidth = 0;      // the window's client size, px, from ConfigureNotify
  int clientHeight = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool useShm = false;
  // The last shared-image put still being read by the server, and its request number.
  bool putPending = false;
  unsigned long putRequest = 0;
  SwsContext* sws = nullptr;
};

CRenderBackend::~CRenderBackend() {
  // On a broken connection Xlib drops the requests but still frees its client-side
  // structures, which would leak otherwise.
  FreeImage();
  if (font && fontLoaded) XFreeFont(display, font);
  else if (font) XFreeFontInfo(nullptr, font, 1);
  if (gc) XFreeGC(display, gc);
  if (!Broken()) {
    if (!destroyed) XSelectInput(display, window, NoEventMask);
    XFlush(display);
  }
  sws_freeContext(sws);
}

bool CRenderBackend::Init() {
  unsigned errors = device->errorCount.load(std::memory_order_acquire);
  // The round trips below have no bound of their own: a server that is stalled already
  // is found here, within the bounded one's time.
  if (!X11SyncClean(device, errors)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    HBX2::Platform::DebugPrintf("D3DRender: window 0x%lx cannot be read\n", window);
    return false;
  }
  if (attributes.visual->c_class != TrueColor) {
    HBX2::Platform::DebugPrintf("D3DRender: window 0x%lx has no TrueColor visual\n", window);
    return false;
  }
  visual = attributes.visual;
  depth = attributes.depth;
  clientWidth = attributes.width;
  clientHeight = attributes.height;
  gc = XCreateGC(display, window, 0, nullptr);
  font = XLoadQueryFont(display, kOsdFont);
  fontLoaded = font != nullptr;
  if (!font) font = XQueryFont(display, XGContextFromGC(gc));
  if (fontLoaded) XSetFont(display, gc, font->fid);
  // Size changes and destruction arrive as events: no round trip per frame.
  XSelectInput(display, window, StructureNotifyMask);
  if (!X11SyncClean(device, errors)) return false;
  if (!EnsureImage(clientWidth, clientHeight)) return false;
  return true;
}

void CRenderBackend::FreeImage() {
  if (!image) return;
  if (useShm) {
    XShmDetach(display, &shm);
    image->data = nullptr;
    XDestroyImage(image);
    shmdt(shm.shmaddr);
  } else {
    XDestroyImage(image);  // frees the malloc'ed pixels too
  }
  image = nullptr;
  useShm = false;
  // The server reads a pending put through its own attachment, detached only after it.
  putPending = false;
}

bool CRenderBackend::EnsureImage(int w, int h) {
  if (image && image->width == w && image->height == h) return true;
  FreeImage();
  // MIT-SHM needs the server on this machine and in our byte order.
  if (device->hasShm && ImageByteOrder(display) == LSBFirst) {
    XImage* candidate = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, w, h);
    if (candidate) {
      shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(candidate->bytes_per_line) * h, IPC_CREAT | 0600);
      void* address = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (address != reinterpret_cast<void*>(-1)) {
        shm.shmaddr = candidate->data = static_cast<char*>(address);
        shm.readOnly = False;
        unsigned errors = device->errorCount.load(std::memory_order_acquire);
        XShmAttach(display, &shm);
        bool attached = X11SyncClean(device, errors);
        // Removed now: the segment goes away with the last detach, even after a crash.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (attached) {
          image = candidate;
          useShm = true;
        } else {
          device->hasShm = false;  // a remote server: plain puts from now on
          shmdt(address);
          candidate->data = nullptr;
          XDestroyImage(candidate);
        }
      } else {
        if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
        candidate->data = nullptr;
        XDestroyImage(candidate);
      }
    }
  }
  if (!image) {
    image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!image) return false;
    image->byte_order = LSBFirst;
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), h));
    if (!image->data) {
      XDestroyImage(image);
      image = nullptr;
      return false;
    }
  }
  format = FormatFor(visual, image->bits_per_pixel);
  if (format == AV_PIX_FMT_NONE) {
    HBX2::Platform::DebugPrintf("D3DRender: visual of depth %d, %d bits per pixel not supported\n",
                                depth, image->bits_per_pixel);
    FreeImage();
    return false;
  }
  return true;
}

void CRenderBackend::ReadEvents() {
  // XPending reads without blocking; errors read on the way reach our handler.
  while (!Broken() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == window) {
      clientWidth = event.xconfigure.width;
      clientHeight = event.xconfigure.height;
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
      destroyed = true;
      // The device reads as "not reset" from now on, as after a BadWindow error.
      device->windowLost.store(true, std::memory_order_relaxed);
    }
  }
}

bool CRenderBackend::WaitForPut() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPutWaitMs);
  for (;;) {
    if (!putPending || Broken()) break;
    // The put's completion event (discarded by ReadEvents) moves the last processed
    // request past it.
    if (LastKnownRequestProcessed(display) >= putRequest) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    (void)poll(&p, 1, static_cast<int>(left.count()) + 1);
    ReadEvents();
  }
  putPending = false;
  return true;
}

void CRenderBackend::DrawOsd(const CD3DRender::OsdEntry* osd, int osdCount) {
  int lineHeight = font ? font->ascent + font->descent : 13;
  int ascent = font ? font->ascent : 10;
  for (int i = 0; i < osdCount; i++) {
    const CD3DRender::OsdEntry& e = osd[i];
    if (!e.visible || e.text.empty()) continue;
    uint32_t c = static_cast<uint32_t>(e.color);
    unsigned long pixel = Component((c >> 16) & 0xFF, visual->red_mask) |
                          Component((c >> 8) & 0xFF, visual->green_mask) |
                          Component(c & 0xFF, visual->blue_mask);
    XSetForeground(display, gc, pixel);
    // Positions are in picture pixels, like the picture they are drawn over.
    int x = static_cast<int>(static_cast<long long>(e.x) * clientWidth / pictureWidth);
    int y = static_cast<int>(static_cast<long long>(e.y) * clientHeight / pictureHeight);
    size_t start = 0;
    for (int line = 0; start <= e.text.size(); line++) {
      size_t end = e.text.find('\n', start);
      if (end == std::string::npos) end = e.text.size();
      if (end > start)
        XDrawString(display, window, gc, x, y + ascent + line * lineHeight, e.text.data() + start,
                    static_cast<int>(end - start));
      start = end + 1;
    }
  }
}

HRESULT_T CRenderBackend::Present(const PictureView& view, const CD3DRender::OsdEntry* osd, int osdCount) {
  if (Broken()) return kDeviceNotReset;
  ReadEvents();
  if (Broken() || destroyed || device->windowLost.load(std::memory_order_relaxed)) return kDeviceNotReset;
  if (clientWidth <= 0 || clientHeight <= 0) return kRenderOk;
  if (!EnsureImage(clientWidth, clientHeight)) return Broken() ? kDeviceNotReset : kNotAvailable;
  // Skipped rather than torn (or blocked on a stalled server): the server still reads the
  // image for the previous put.
  if (!WaitForPut()) return kRenderOk;
  // The decoded picture (planar 4:2:0 from the codec) straight to the window's pixels:
  // one conversion, on libswscale's planar input paths.
  sws = sws_getCachedContext(sws, view.width, view.height, static_cast<AVPixelFormat>(view.format), clientWidth,
                             clientHeight, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return kNotAvailable;
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(image->data), nullptr, nullptr, nullptr};
  int dstStride[4] = {image->bytes_per_line, 0, 0, 0};
  sws_scale(sws, view.planes, view.strides, 0, view.height, dst, dstStride);
  if (useShm) {
    putRequest = NextRequest(display);
    XShmPutImage(display, window, gc, image, 0, 0, 0, 0, clientWidth, clientHeight, True);
    putPending = true;
  } else {
    XPutImage(display, window, gc, image, 0, 0, 0, 0, clientWidth, clientHeight);
  }
  DrawOsd(osd, osdCount);
  XFlush(display);
  return Broken() ? kDeviceNotReset : kRenderOk;
}

CRenderBackend* CreateRenderBackend(CRenderDevice* device, WindowId window, int width, int height) {
  if (!device || !device->display || window == 0 || width <= 0 || height <= 0) return nullptr;
  CRenderBackend* backend = new CRenderBackend(device, window, width, height);
  if (!backend->Init()) {
    delete backend;
    return nullptr;
  }
  return backend;
}

void DestroyRenderBackend(CRenderBackend* backend) { delete backend; }

HRESULT_T PresentRenderBackend(CRenderBackend* backend, const PictureView& view,
                               const CD3DRender::OsdEntry* osd, int osdCount) {
  if (!backend || !view.Valid()) return -1;
  return backend->Present(view, osd, osdCount);
}

}  // namespace VXA
