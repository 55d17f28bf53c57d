// CD3DRender: draws one player's pictures into its window. The X11 back end converts the
// decoded picture once, straight to the window's pixels at its client size, and puts it
// without waiting for the server. Window 0 opens nothing and draws nothing.
//
// Called on the player's drawing thread (the input caller for kind 0, the player thread
// for kind 1, the display thread for kind 2); one thread at a time per renderer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "player/common/PictureView.h"

namespace VXA {

// Result codes in the shape the players test for.
typedef long HRESULT_T;
constexpr HRESULT_T kRenderOk = 0;
constexpr HRESULT_T kDeviceLost = static_cast<int32_t>(0x88760868);      // D3DERR_DEVICELOST
constexpr HRESULT_T kDeviceNotReset = static_cast<int32_t>(0x88760869);  // D3DERR_DEVICENOTRESET
constexpr HRESULT_T kNotAvailable = static_cast<int32_t>(0x8876086A);    // D3DERR_NOTAVAILABLE

// An X11 window id carried in the exports' int; 0 means no window.
typedef unsigned long WindowId;

class CRenderBackend;
class CRenderDevice;

class CD3DRender {
 public:
  CD3DRender();
  // Clears the window (the player is deleted: its owner repaints it without the last
  // picture; at most a round trip's bound, 2 s), then gives the device back.
  virtual ~CD3DRender();

  // Remembers the window. Returns 0.
  int FindInfo(WindowId window);
  // Set-up for a picture of width x height: a device (X connection) for the window's
  // monitor, the image of the window's client size. 0 or -1 (window gone, no display,
  // bad size). Window 0 opens nothing and returns 0; nothing is drawn then.
  int CreateOffScreen(int width, int height);
  // The lock that keeps the set-ups of all renderers apart (CreateOffScreen takes it). A
  // caller that cannot wait for other windows' set-ups tries it first (true when taken)
  // and holds it across CreateOffScreen.
  bool TryLockSetUp();
  void LockSetUp();
  void UnlockSetUp();
  // Returns once no set-up holds the lock (another may take it again at once).
  void WaitForSetUps();
  // Present `view` (read during the call only, not kept) scaled to the window's current
  // client size in one conversion; never waits for the server. kRenderOk after a
  // present, else the device state (kDeviceNotReset when the window was destroyed or the
  // connection broke); kNotAvailable after a failed set-up for a window (window gone, no
  // display); -1 with no device (window 0, not set up).
  HRESULT_T DrawPicture(const PictureView& view);
  // Upload a YUY2 picture (width*height*2 bytes, rows packed; a copy is kept) and
  // present it like DrawPicture.
  HRESULT_T Draw(const uint8_t* picture);
  // Present the picture last uploaded by Draw (black before the first).
  HRESULT_T DrawHw();
  // Indexes 0..3 only; colour 0xAARRGGBB (alpha ignored), -1 keeps the stored colour;
  // empty text hides. (x, y): top left of the text in picture pixels. Any thread.
  void SetOSD(int index, int x, int y, int32_t color, const char* text);
  // Drops the image and gives the device back; the next CreateOffScreen rebuilds them.
  void ReleaseDevice();
  void* AcquireDevice();
  // kRenderOk, kDeviceNotReset (connection broken, window lost, no device) or
  // kNotAvailable (no display server at all).
  HRESULT_T TestDevice(void* device);

  uint32_t GetLastPresentTick() const { return lastPresentTick; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  // The picture last uploaded by Draw (YUY2), or null.
  const uint8_t* GetPicture() const;

  struct OsdEntry {
    std::string text;
    int32_t color = static_cast<int32_t>(0xFFFF0000);
    int x = 0;
    int y = 0;
    bool visible = false;
  };

 protected:
  WindowId window = 0;
  int width = 0;
  int height = 0;
  uint32_t lastPresentTick = 0;
  HRESULT_T presentResult = -1;
  OsdEntry osd[4];
  CRenderBackend* backend = nullptr;  // the X11 back end's per-renderer state

 private:
  HRESULT_T Present(const PictureView& view);
  // The kept YUY2 picture, made black at the set-up size when there is none yet.
  const uint8_t* Offscreen();

  CRenderDevice* device = nullptr;  // own X connection, from the context's factory
  std::vector<uint8_t> offscreen;   // Draw's uploaded picture, width*height*2 bytes, on first use
  bool hasPicture = false;
  bool setupFailed = false;         // the last CreateOffScreen for a window failed
  std::mutex osdLock;               // SetOSD may run on any thread; guards osd
};

}  // namespace VXA
