// The drawing device seen by the generic renderer code: one X connection. Implemented by
// the X11 back end (x11Device.cpp); nothing here needs Xlib.
//
// Threads: OpenRenderDevice, ResetRenderDevice and CloseRenderDevice run on the
// CD3DFactory thread only. Every other call on a device runs on the one thread that
// currently uses it (a renderer's drawing thread, or the context under its lock).
#pragma once

#include <string>
#include <vector>

#include "player/render/D3DRender.h"

namespace VXA {

class CRenderDevice;  // defined by the back end

// One monitor of the display, in root-window pixels.
struct MonitorInfo {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Installs the error handlers and makes Xlib thread-safe. Idempotent; any thread.
void RenderDeviceGlobalInit();
// Removes our error handlers when they are still the installed ones. Any thread, after
// every device is closed.
void RenderDeviceGlobalDone();

// Opens a connection to `displayName` ("" : $DISPLAY). Null when no server answers.
CRenderDevice* OpenRenderDevice(const std::string& displayName);
// Clears recorded errors; reopens the connection when it broke. 1 or -1.
int ResetRenderDevice(CRenderDevice* device);
// Closes the connection and frees the device. Returns 0 (no reference counts here).
int CloseRenderDevice(CRenderDevice* device);

// kRenderOk, or kDeviceNotReset when the connection broke or an error hit the window it
// draws to.
HRESULT_T TestRenderDevice(CRenderDevice* device);

// The display's monitors (XRandR); the whole screen as one monitor without RandR.
// False when the connection cannot answer.
bool EnumerateMonitors(CRenderDevice* device, std::vector<MonitorInfo>& monitors);
// The centre of `window` in root-window pixels. False when the window does not exist.
bool WindowCentre(CRenderDevice* device, WindowId window, int& x, int& y);
// Clears `window` so that its owner repaints it (exposures generated), waiting at most a
// round trip's bound (2 s; a stalled server's connection is cut then). False when the
// window does not exist or the connection is broken.
bool ClearWindowOn(CRenderDevice* device, WindowId window);

// A renderer's drawing state on one device and window (the image of the window's client
// size, its GC, the scaler, the font). Created, used and destroyed on the renderer's
// drawing thread.
class CRenderBackend;

// Null when the window does not exist or its visual cannot be drawn.
CRenderBackend* CreateRenderBackend(CRenderDevice* device, WindowId window, int width, int height);
void DestroyRenderBackend(CRenderBackend* backend);
// Converts `view` in one scaling pass to the window's pixels at its current client size,
// puts it, draws the visible OSD lines over it and flushes without waiting for the
// server. A shared image is written only once the server has read it for the previous
// put: the frame is skipped (kRenderOk, nothing drawn) when that takes over 100 ms.
// kRenderOk, or kDeviceNotReset when the window or the connection is gone.
HRESULT_T PresentRenderBackend(CRenderBackend* backend, const PictureView& view,
                               const CD3DRender::OsdEntry* osd, int osdCount);

}  // namespace VXA
