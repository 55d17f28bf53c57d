/*
 * Sets up and drives one window's drawing. CreateOffScreen gets or repairs a device from the
 * shared context under the factory's request lock and builds the back end for the window. Draw,
 * DrawHw and DrawPicture all go through Present, which hands the picture and a snapshot of the OSD
 * lines to the back end. presentResult is 0 after a good set-up; once negative it stays so until
 * the next CreateOffScreen, and each Present then reports the device test. setupFailed turns a
 * failed set-up for a real window into kNotAvailable, and Draw's YUY2 copy is kept for DrawHw and
 * GetPicture.
 */
#include "player/render/D3DRender.h"

#include <cstring>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"
#include "player/render/D3DContext.h"
#include "player/render/D3DFactory.h"
#include "player/render/x11/RenderDevice.h"

namespace VXA {

namespace {
const char* const kLog = "D3DRender";
// Largest picture side accepted, px: keeps width*height*2 well inside int.
constexpr int kMaxSide = 16384;
}  // namespace

CD3DRender::CD3DRender() = default;

CD3DRender::~CD3DRender() {
  // The player is deleted (its view stops): the window is cleared so that its owner
  // repaints it without the last picture, on our own connection, within a round trip's
  // bound. A device that broke or lost its window has nothing to clear.
  if (window != 0 && device != nullptr && TestRenderDevice(device) == kRenderOk) ClearWindowOn(device, window);
  ReleaseDevice();
}

int CD3DRender::FindInfo(WindowId w) {
  window = w;
  HBX2::LogPrintf(kLog, "----8.1.Decoder Init in8/9: D3DRender find info done!");
  return 0;
}

// Each of these set-up lock calls starts the library's context when none exists yet.
bool CD3DRender::TryLockSetUp() { return RenderContext()->Factory()->RequestLock().TryLock(); }

void CD3DRender::LockSetUp() { RenderContext()->Factory()->RequestLock().Lock(); }

void CD3DRender::UnlockSetUp() { RenderContext()->Factory()->RequestLock().Unlock(); }

void CD3DRender::WaitForSetUps() {
  HBX2::CAutoLock lock(RenderContext()->Factory()->RequestLock());
}

int CD3DRender::CreateOffScreen(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
    HBX2::LogPrintf(kLog, "CreateOffScreen: bad picture size %dx%d", w, h);
    // A bad size counts as a failed set-up only for a real window, so window 0 keeps reporting -1
    // rather than kNotAvailable.
    setupFailed = window != 0;
    return -1;
  }
  // A new size drops the kept picture; Offscreen rebuilds it black at the new size on its next
  // use.
  if (width != w || height != h) {
    offscreen.clear();
    offscreen.shrink_to_fit();
    hasPicture = false;
  }
  width = w;
  height = h;
  if (window == 0) {
    // No window: nothing to open and nothing will be drawn.
    if (backend) DestroyRenderBackend(backend);
    backend = nullptr;
    presentResult = -1;
    setupFailed = false;
    return 0;
  }
  CD3DContext* context = RenderContext();
  // Set-ups of different renderers do not interleave.
  HBX2::CAutoLock lock(context->Factory()->RequestLock());
  // The old back end is destroyed first, and presentResult -1 stops Present from drawing until a
  // new back end exists.
  if (backend) DestroyRenderBackend(backend);
  backend = nullptr;
  presentResult = -1;
  HBX2::LogPrintf(kLog, "----8.2.Decoder Init in8/9: CreateOffScreen to OpenD3DDevice!");
  // A kept device that fails its test is reset. Only when the reset fails is it released, which
  // clears `device`, and a new one is found on the next line.
  if (device && TestRenderDevice(device) != kRenderOk && context->ResetDevice(device) < 0)
    context->ReleaseDevice(device);
  if (!device) device = context->FindDevice(window);
  HBX2::LogPrintf(kLog, "----8.3.Decoder Init in8/9: AcquireDevice!");
  int result = -1;
  if (!device) {
    HBX2::LogPrintf(kLog, "AcquireDevice failed!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
  } else {
    HBX2::LogPrintf(kLog, "----8.7.Decoder Init in8/9: CreateAdditionalSwapChain!");
    backend = CreateRenderBackend(device, window, w, h);
    if (!backend) {
      HBX2::LogPrintf(kLog, "CreateAdditionalSwapChain failed!!!!!!!!!!!!!!!!!!");
    } else {
      presentResult = 0;
      result = 0;
    }
  }
  HBX2::LogPrintf(kLog, "----8.9.Decoder Init in8/9: CreateOffScreen all done!");
  // Any failure here sets setupFailed, whether no device was found or no back end could be made.
  setupFailed = result != 0;
  return result;
}

HRESULT_T CD3DRender::Present(const PictureView& view) {
  // The window cannot be drawn to any more: the players report the renderer unusable.
  if (setupFailed) return kNotAvailable;
  if (!device) return -1;
  // Draws only after a good set-up while every earlier present has succeeded; a failure sticks
  // until CreateOffScreen.
  if (presentResult == 0) {
    if (!backend || !view.Valid()) {
      presentResult = -1;
    } else {
      // The OSD is copied under osdLock, so SetOSD on another thread cannot change the text while
      // the back end draws. Hidden lines keep the default entry, which is not visible.
      OsdEntry lines[4];
      {
        std::lock_guard<std::mutex> g(osdLock);
        for (int i = 0; i < 4; i++)
          if (osd[i].visible) lines[i] = osd[i];
      }
      presentResult = PresentRenderBackend(backend, view, lines, 4);
    }
  }
  if (presentResult < 0) {
    // After a failure, the device test's code is returned when it is not kRenderOk, and otherwise
    // the stored negative result, such as -1 when there is no back end.
    HRESULT_T state = TestRenderDevice(device);
    return state != kRenderOk ? state : presentResult;
  }
  // Updated only after a successful present.
  lastPresentTick = HBX2::Platform::GetTickCount();
  return kRenderOk;
}

const uint8_t* CD3DRender::Offscreen() {
  // A size mismatch rebuilds the buffer; for example, on first use at 640x480 it holds 0 bytes
  // against the 614,400 needed. Even bytes (Y) get 16 and odd bytes (U or V) get 128.
  if (offscreen.size() != static_cast<size_t>(width) * height * 2) {
    // Black YUY2 until a picture is uploaded.
    offscreen.assign(static_cast<size_t>(width) * height * 2, 0);
    for (size_t i = 0; i < offscreen.size(); i += 2) {
      offscreen[i] = 16;
      offscreen[i + 1] = 128;
    }
    hasPicture = false;
  }
  return offscreen.data();
}

HRESULT_T CD3DRender::DrawPicture(const PictureView& view) {
  // Without a device, this returns kNotAvailable after a failed set-up for a window, and -1
  // otherwise (window 0, or not set up).
  if (!device) return setupFailed ? kNotAvailable : -1;
  return Present(view);
}

HRESULT_T CD3DRender::Draw(const uint8_t* picture) {
  if (!device) return setupFailed ? kNotAvailable : -1;
  Offscreen();
  // `picture` must hold width*height*2 bytes at the size of the last CreateOffScreen. It is copied
  // only while presenting still works; otherwise the older copy, or black, stays.
  if (presentResult == 0 && picture && !offscreen.empty()) {
    std::memcpy(offscreen.data(), picture, offscreen.size());
    hasPicture = true;
  }
  return Present(PictureView::Yuy2(offscreen.data(), width, height));
}

HRESULT_T CD3DRender::DrawHw() {
  if (!device) return setupFailed ? kNotAvailable : -1;
  return Present(PictureView::Yuy2(Offscreen(), width, height));
}

void CD3DRender::SetOSD(int index, int x, int y, int32_t color, const char* text) {
  // Indexes outside 0..3 are ignored without any effect.
  if (index < 0 || index > 3) return;
  std::lock_guard<std::mutex> g(osdLock);
  OsdEntry& e = osd[index];
  e.text = text ? text : "";
  // Null or empty text hides the line.
  e.visible = !e.text.empty();
  if (color != -1) e.color = color;
  e.x = x;
  e.y = y;
}

void CD3DRender::ReleaseDevice() {
  // The back end is destroyed before the device it was made on is given back.
  if (backend) DestroyRenderBackend(backend);
  backend = nullptr;
  presentResult = -1;
  if (device) RenderContext()->ReleaseDevice(device);
  device = nullptr;
}

// Returns the renderer's own device, which the renderer keeps owning; null before set-up.
void* CD3DRender::AcquireDevice() {
  if (device) HBX2::LogPrintf(kLog, "AcquireDevice 2222222!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
  return device;
}

HRESULT_T CD3DRender::TestDevice(void* d) {
  // A null argument tests the renderer's own device. With no device at all, this returns
  // kNotAvailable only for a real window on a headless context, and kDeviceNotReset otherwise.
  CRenderDevice* target = d ? static_cast<CRenderDevice*>(d) : device;
  if (target) return TestRenderDevice(target);
  if (window != 0 && RenderContext()->IsHeadless()) return kNotAvailable;
  return kDeviceNotReset;
}

// Null until Draw has copied a picture at the current size; a size change or a rebuild of the
// buffer resets it.
const uint8_t* CD3DRender::GetPicture() const { return hasPicture ? offscreen.data() : nullptr; }

}  // namespace VXA
