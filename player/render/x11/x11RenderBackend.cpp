// A renderer's drawing state on its X connection: the window's client-size images (MIT-SHM
// when the server has it), a GC, the scaler (decoded picture -> window pixels) and the
// OSD font. Runs on the renderer's
// drawing thread only.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/platform/Platform.h"
#include "player/render/x11/RenderDevice.h"
#include "player/render/x11/x11Device.h"

namespace VXA {

namespace {

// Core font for the on-screen text; built into every X server.
const char* const kOsdFont = "fixed";
// Shared images per renderer: the next frame is drawn into one while the server may
// still read the other for the last put.
constexpr int kSharedImages = 2;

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
      : device(dev),
        display(dev->display),
        connection(XGetXCBConnection(dev->display)),
        window(win),
        pictureWidth(w),
        pictureHeight(h) {}
  ~CRenderBackend();

  bool Init();
  HRESULT_T Present(const PictureView& view, const CD3DRender::OsdEntry* osd, int osdCount);

 private:
  bool Broken() const { return device->broken.load(std::memory_order_relaxed); }
  void ReadEvents();
  // One image of the window's size, and for a shared one its segment and its last put,
  // which the server may not have read yet: the put is followed by a request with a reply
  // (`fence`), and the server has read the image once that reply is in.
  struct ImageSlot {
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool putPending = false;
    unsigned int fence = 0;
  };
  // An image the server is not reading (a plain one always is); null when every shared
  // image is still being read. Takes the images in turn.
  ImageSlot* FreeSlot();
  bool EnsureImage(int w, int h);
  bool CreateSharedImage(ImageSlot& slot, int w, int h);
  void FreeImage();
  void LoadFont();
  void DrawOsd(const CD3DRender::OsdEntry* osd, int osdCount);

  CRenderDevice* device;
  Display* display;
  // Shared puts and their fences go through XCB: Xlib's XShmPutImage, and its handling of
  // completion events, take a lock that every connection of the process shares.
  xcb_connection_t* connection;
  Window window;
  int pictureWidth;
  int pictureHeight;
  Visual* visual = nullptr;
  int depth = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  bool fontLoaded = false;  // font came from XLoadQueryFont and must be freed
  bool fontTried = false;   // loaded with the first text shown, not at set-up
  bool destroyed = false;   // DestroyNotify seen for the window
  int clientWidth = 0;      // the window's client size, px, from ConfigureNotify
  int clientHeight = 0;
  ImageSlot slots[kSharedImages];
  int slotCount = 0;
  int lastSlot = 0;
  bool useShm = false;
  SwsContext* sws = nullptr;
};

CRenderBackend::~CRenderBackend() {
  // A player's deletion ends here: its writes to a stalled server are cut at the bound.
  CStallGuard guard(device);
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
  CStallGuard guard(device);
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
  // Size changes and destruction arrive as events: no round trip per frame.
  XSelectInput(display, window, StructureNotifyMask);
  if (!X11SyncClean(device, errors)) return false;
  if (!EnsureImage(clientWidth, clientHeight)) return false;
  return true;
}

void CRenderBackend::FreeImage() {
  for (int i = 0; i < slotCount; i++) {
    ImageSlot& slot = slots[i];
    if (useShm) {
      // The server reads a pending put through its own attachment, detached only after it.
      if (slot.putPending) xcb_discard_reply(connection, slot.fence);
      // After an IO error Xlib hands out no request buffer, which libXext does not check
      // for; the server drops the attachment with the connection anyway.
      if (!Broken()) XShmDetach(display, &slot.shm);
      slot.image->data = nullptr;
      XDestroyImage(slot.image);
      shmdt(slot.shm.shmaddr);
    } else {
      XDestroyImage(slot.image);  // frees the malloc'ed pixels too
    }
    slot = ImageSlot();
  }
  slotCount = 0;
  useShm = false;
}

bool CRenderBackend::CreateSharedImage(ImageSlot& slot, int w, int h) {
  XShmSegmentInfo& shm = slot.shm;
  XImage* candidate = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &shm, w, h);
  if (!candidate) return false;
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(candidate->bytes_per_line) * h, IPC_CREAT | 0600);
  void* address = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (address == reinterpret_cast<void*>(-1)) {
    if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
    candidate->data = nullptr;
    XDestroyImage(candidate);
    return false;
  }
  shm.shmaddr = candidate->data = static_cast<char*>(address);
  shm.readOnly = False;
  unsigned errors = device->errorCount.load(std::memory_order_acquire);
  // XCB learns the extension's opcode here, answered within the bounded round trip below,
  // so that no put waits for it.
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  // As in FreeImage: no libXext request on a broken connection.
  bool attached = !Broken() && XShmAttach(display, &shm) && X11SyncClean(device, errors);
  if (attached) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    attached = extension != nullptr && extension->present;
  }
  // Removed now: the segment goes away with the last detach, even after a crash.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    device->hasShm = false;  // a remote server: plain puts from now on
    shmdt(address);
    candidate->data = nullptr;
    XDestroyImage(candidate);
    return false;
  }
  slot.image = candidate;
  return true;
}

bool CRenderBackend::EnsureImage(int w, int h) {
  if (slotCount > 0 && slots[0].image->width == w && slots[0].image->height == h) return true;
  FreeImage();
  // MIT-SHM needs the server on this machine and in our byte order.
  if (device->hasShm && ImageByteOrder(display) == LSBFirst) {
    while (slotCount < kSharedImages && CreateSharedImage(slots[slotCount], w, h)) slotCount++;
    useShm = slotCount > 0;
  }
  if (slotCount == 0) {
    XImage* image = XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
    if (!image) return false;
    image->byte_order = LSBFirst;
    image->data = static_cast<char*>(std::calloc(static_cast<size_t>(image->bytes_per_line), h));
    if (!image->data) {
      XDestroyImage(image);
      return false;
    }
    slots[0].image = image;
    slotCount = 1;
  }
  const int bitsPerPixel = slots[0].image->bits_per_pixel;
  format = FormatFor(visual, bitsPerPixel);
  if (format == AV_PIX_FMT_NONE) {
    HBX2::Platform::DebugPrintf("D3DRender: visual of depth %d, %d bits per pixel not supported\n", depth,
                                bitsPerPixel);
    FreeImage();
    return false;
  }
  return true;
}

void CRenderBackend::ReadEvents() {
  // Reads without blocking and, unlike XPending, without flushing first: Present flushes
  // once at its end. Errors read on the way reach our handler.
  while (!Broken() && XEventsQueued(display, QueuedAfterReading) > 0) {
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

CRenderBackend::ImageSlot* CRenderBackend::FreeSlot() {
  for (int k = 1; k <= slotCount; k++) {
    const int i = (lastSlot + k) % slotCount;
    ImageSlot& slot = slots[i];
    if (slot.putPending) {
      if (!TakeReplyIfIn(connection, slot.fence)) continue;
      slot.putPending = false;
    }
    lastSlot = i;
    return &slot;
  }
  return nullptr;
}

void CRenderBackend::LoadFont() {
  fontTried = true;
  CStallGuard guard(device);
  // Bounded first: the loading's round trip has no bound of its own.
  if (!X11SyncClean(device, device->errorCount.load(std::memory_order_acquire))) return;
  font = XLoadQueryFont(display, kOsdFont);
  fontLoaded = font != nullptr;
  if (!font) font = XQueryFont(display, XGContextFromGC(gc));
  if (fontLoaded) XSetFont(display, gc, font->fid);
}

void CRenderBackend::DrawOsd(const CD3DRender::OsdEntry* osd, int osdCount) {
  for (int i = 0; i < osdCount; i++) {
    const CD3DRender::OsdEntry& e = osd[i];
    if (!e.visible || e.text.empty()) continue;
    if (!fontTried) {
      LoadFont();
      if (Broken()) return;
    }
    const int lineHeight = font ? font->ascent + font->descent : 13;
    const int ascent = font ? font->ascent : 10;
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
  // Plain puts and the flushes write to the server, which may have stopped reading: a
  // host's call (kind 0 draws on the input caller) never waits longer than the bound.
  CStallGuard guard(device);
  ReadEvents();
  if (Broken() || destroyed || device->windowLost.load(std::memory_order_relaxed)) return kDeviceNotReset;
  if (clientWidth <= 0 || clientHeight <= 0) return kRenderOk;
  if (!EnsureImage(clientWidth, clientHeight)) return Broken() ? kDeviceNotReset : kNotAvailable;
  // Skipped rather than torn, and without waiting: the server still reads every image.
  // A server that falls behind (starved of CPU under load, or stalled) thus costs frames
  // on the window, never the decoding's time.
  ImageSlot* slot = FreeSlot();
  if (!slot) return kRenderOk;
  XImage* image = slot->image;
  // The decoded picture (planar 4:2:0 from the codec) straight to the window's pixels:
  // one conversion, on libswscale's planar input paths.
  sws = sws_getCachedContext(sws, view.width, view.height, static_cast<AVPixelFormat>(view.format), clientWidth,
                             clientHeight, format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return kNotAvailable;
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(image->data), nullptr, nullptr, nullptr};
  int dstStride[4] = {image->bytes_per_line, 0, 0, 0};
  sws_scale(sws, view.planes, view.strides, 0, view.height, dst, dstStride);
  if (useShm) {
    xcb_shm_put_image(connection, static_cast<xcb_drawable_t>(window), static_cast<xcb_gcontext_t>(XGContextFromGC(gc)),
                      static_cast<uint16_t>(image->width), static_cast<uint16_t>(image->height), 0, 0,
                      static_cast<uint16_t>(clientWidth), static_cast<uint16_t>(clientHeight), 0, 0,
                      static_cast<uint8_t>(depth), XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                      static_cast<xcb_shm_seg_t>(slot->shm.shmseg), 0);
    slot->fence = xcb_get_input_focus(connection).sequence;
    slot->putPending = true;
  } else {
    XPutImage(display, window, gc, image, 0, 0, 0, 0, clientWidth, clientHeight);
  }
  DrawOsd(osd, osdCount);
  XFlush(display);
  xcb_flush(connection);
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
