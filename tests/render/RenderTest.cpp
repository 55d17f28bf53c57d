// The renderer against a real X server (Xvfb started per test): pictures read back from
// the window are compared with FFmpeg's own decode and scaling of the same frame.
// gtest before Xlib: Xlib's macros (None, Bool, Status) clash with gtest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "player/VXAPlayer.h"
#include "player/VXAPlayerList.h"
#include "player/audio/DirectSound.h"
#include "player/decode/H264Decode.h"
#include "player/render/D3DContext.h"
#include "player/render/D3DFactory.h"
#include "player/render/D3DRender.h"
#include "player/render/x11/RenderDevice.h"
#include "player/render/Render.h"
#include "tests/render/TestMedia.h"
#include "tests/support/XvfbServer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PlayerExports.h"
#include "tests/support/WaitFor.h"

using VXA::CD3DRender;
using VXA::HRESULT_T;

namespace {

constexpr int kClipWidth = 640;
constexpr int kClipHeight = 360;
constexpr double kMinPsnr = 30.0;  // dB

// Polls `condition` until it holds or `ms` pass; the server works on its own schedule.
bool WaitFor(const std::function<bool()>& condition, int ms = 3000) { return mxtest::WaitFor(condition, ms); }

// A uniform YUY2 picture.
std::vector<uint8_t> Uniform(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = y;
    p[i + 1] = u;
    p[i + 2] = y;
    p[i + 3] = v;
  }
  return p;
}

TestClip* gClip = nullptr;

// Counts the pictures `player` hands to its picture callback into `pictures`.
void CountPictures(VXA::CVXADecoder& player, std::atomic<int>& pictures) {
  player.SetYUVCallback([](long user, unsigned char*, int, int) { ++*reinterpret_cast<std::atomic<int>*>(user); },
                        reinterpret_cast<long>(&pictures));
}

// A live player in `window` whose picture callback counts the pictures; removed with it.
struct CountingLivePlayer {
  explicit CountingLivePlayer(Window window) : handle(list.Add(0, 0, window, 0, 0, VXA::kKindPlayer)) {
    if (handle > 1) player = list.Find(handle);
    if (player) CountPictures(*player, pictures);
  }
  ~CountingLivePlayer() {
    player.reset();
    if (handle > 1) list.Remove(handle);
  }
  // Every access unit of the clip, in order, as live video.
  void FeedClip() {
    for (const std::vector<uint8_t>& unit : gClip->accessUnits)
      EXPECT_EQ(player->Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0), 0);
  }

  VXA::CVXAPlayerList list;
  const int handle;
  std::shared_ptr<VXA::CVXADecoder> player;
  std::atomic<int> pictures{0};
};

// A grab of the X server by another client, which stalls every other client's round
// trips; UngrabAfter ends it from a thread of its own.
class ServerGrab {
 public:
  explicit ServerGrab(const std::string& displayName) : display(XOpenDisplay(displayName.c_str())) {
    if (display == nullptr) return;
    XGrabServer(display);
    XSync(display, False);
  }
  ~ServerGrab() {
    if (ungrab.joinable()) ungrab.join();
    if (display != nullptr) XCloseDisplay(display);
  }
  bool Ok() const { return display != nullptr; }
  void UngrabAfter(std::chrono::milliseconds delay) {
    ungrab = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      ungrabbed = true;
      XUngrabServer(display);
      XSync(display, False);
    });
  }
  bool Ungrabbed() const { return ungrabbed.load(); }

 private:
  Display* display;
  std::thread ungrab;
  std::atomic<bool> ungrabbed{false};
};

}  // namespace

class RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!gClip) gClip = MakeTestClip(kClipWidth, kClipHeight, 5);
  }
  static void TearDownTestSuite() {
    delete gClip;
    gClip = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(gClip, nullptr) << "ffmpeg could not make the test clip";
    xvfb = std::make_unique<CXvfbServer>("1280x1024x24", 10000, DisabledExtension());
    ASSERT_TRUE(xvfb->Ok()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb->DisplayName().c_str(), 1);
    display = XOpenDisplay(xvfb->DisplayName().c_str());
    ASSERT_NE(display, nullptr);
    if (UsesRenderer()) VXA::RenderStartup();
  }

  void TearDown() override {
    if (UsesRenderer()) VXA::RenderShutdown();
    if (display) XCloseDisplay(display);
    display = nullptr;
    xvfb.reset();
    unsetenv("DISPLAY");
  }

  Window MakeWindow(int x, int y, int w, int h, unsigned long background = 0) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, w, h, 0, 0, background);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
  }

  // The window's pixels, BGRX rows of w*4 bytes.
  std::vector<uint8_t> ReadBack(Window window, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return {};
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        unsigned long p = XGetPixel(image, x, y);
        uint8_t* o = &out[(static_cast<size_t>(y) * w + x) * 4];
        o[0] = p & 0xFF;
        o[1] = (p >> 8) & 0xFF;
        o[2] = (p >> 16) & 0xFF;
        o[3] = 0;
      }
    XDestroyImage(image);
    return out;
  }

  double WindowPsnr(Window window, int w, int h, const std::vector<uint8_t>& reference) {
    std::vector<uint8_t> pixels = ReadBack(window, w, h);
    if (pixels.empty()) return 0;
    return Psnr(pixels.data(), w * 4, reference.data(), w * 4, w, h);
  }

  // Waits until the 480x270 `window` shows picture `index` of the clip.
  ::testing::AssertionResult ShowsClipPicture(Window window, int index) {
    const std::vector<uint8_t> reference = gClip->Reference(static_cast<size_t>(index), 480, 270);
    double psnr = 0;
    if (WaitFor([&] { return (psnr = WindowPsnr(window, 480, 270, reference)) >= kMinPsnr; }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "PSNR " << psnr;
  }

  // False where the renderer runs inside the loaded player library instead.
  virtual bool UsesRenderer() const { return true; }
  // An extension the test's X server goes without, or null.
  virtual const char* DisabledExtension() const { return nullptr; }
  // The cases of WritesToAStalledServerEndWithinTheirBound, on this fixture's server.
  void CheckWritesToAStalledServer();

  std::unique_ptr<CXvfbServer> xvfb;
  Display* display = nullptr;
};

TEST_F(RenderTest, DrawnFrameMatchesFfmpegScaledToTheWindow) {
  struct Case {
    int width, height;
  } cases[] = {{640, 360}, {1024, 576}, {320, 180}, {500, 500}};
  std::vector<uint8_t> picture = gClip->Yuy2(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Window window = MakeWindow(0, 0, c.width, c.height);
    std::vector<uint8_t> reference = gClip->Reference(2, c.width, c.height);
    CD3DRender renderer;
    EXPECT_EQ(renderer.FindInfo(window), 0);
    ASSERT_EQ(renderer.CreateOffScreen(kClipWidth, kClipHeight), 0);
    ASSERT_EQ(renderer.Draw(picture.data()), VXA::kRenderOk);
    EXPECT_NE(renderer.GetLastPresentTick(), 0u);
    double psnr = 0;
    EXPECT_TRUE(WaitFor([&] { return (psnr = WindowPsnr(window, c.width, c.height, reference)) >= kMinPsnr; }))
        << "PSNR " << psnr << " dB";
    ASSERT_NE(renderer.GetPicture(), nullptr);
    EXPECT_EQ(0, memcmp(renderer.GetPicture(), picture.data(), picture.size()));
    XDestroyWindow(display, window);
    XSync(display, False);
  }
}

TEST_F(RenderTest, CodecPicturesDrawLikeFfmpegsDecode) {
  // The players' own path: CH264Decode's kept pictures straight into the renderer, one
  // conversion each.
  Window window = MakeWindow(0, 0, 800, 450);
  VXA::CH264Decode codec(window, 0, 0);
  ASSERT_GE(codec.dec_init(), 0);
  CD3DRender renderer;
  renderer.FindInfo(window);
  uint8_t* picture = nullptr;
  size_t shown = 0;
  for (const std::vector<uint8_t>& unit : gClip->accessUnits) {
    int got = 0;
    ASSERT_EQ(codec.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got), 1);
    if (!got) continue;
    if (shown == 0) {
      ASSERT_EQ(renderer.CreateOffScreen(codec.width, codec.height), 0);
    }
    EXPECT_EQ(picture, nullptr);  // no YUY2 picture on the display path
    VXA::PictureView view;
    ASSERT_TRUE(codec.CurrentPicture(&view));
    ASSERT_EQ(renderer.DrawPicture(view), VXA::kRenderOk);
    std::vector<uint8_t> reference = gClip->Reference(shown, 800, 450);
    double psnr = 0;
    EXPECT_TRUE(WaitFor([&] { return (psnr = WindowPsnr(window, 800, 450, reference)) >= kMinPsnr; }))
        << "picture " << shown << " PSNR " << psnr << " dB";
    shown++;
  }
  EXPECT_GE(shown, 2u);
  codec.Close();
  VXA::CBaseDecode::FreePicture(picture);
}

TEST_F(RenderTest, ResizedWindowShowsThePictureAtItsNewSize) {
  Window window = MakeWindow(0, 0, 640, 360);
  std::vector<uint8_t> picture = gClip->Yuy2(1);
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(kClipWidth, kClipHeight), 0);
  ASSERT_EQ(renderer.Draw(picture.data()), VXA::kRenderOk);
  std::vector<uint8_t> before = gClip->Reference(1, 640, 360);
  EXPECT_TRUE(WaitFor([&] { return WindowPsnr(window, 640, 360, before) >= kMinPsnr; }));

  XResizeWindow(display, window, 960, 540);
  XSync(display, False);
  std::vector<uint8_t> after = gClip->Reference(1, 960, 540);
  double psnr = 0;
  // Frames keep arriving; each is drawn at the size the window has by then.
  EXPECT_TRUE(WaitFor([&] {
    if (renderer.Draw(picture.data()) != VXA::kRenderOk) return false;
    return (psnr = WindowPsnr(window, 960, 540, after)) >= kMinPsnr;
  })) << "PSNR " << psnr << " dB";
}

TEST_F(RenderTest, WindowDestroyedWhileFramesArriveReportsNotReset) {
  Window window = MakeWindow(0, 0, 640, 360);
  std::vector<uint8_t> picture = gClip->Yuy2(0);
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(kClipWidth, kClipHeight), 0);

  std::atomic<int> drawn{0};
  std::atomic<bool> stop{false};
  std::atomic<HRESULT_T> last{VXA::kRenderOk};
  std::thread player([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
      HRESULT_T r = renderer.Draw(picture.data());
      last.store(r);
      if (r != VXA::kRenderOk) break;
      drawn.fetch_add(1);
    }
  });
  EXPECT_TRUE(WaitFor([&] { return drawn.load() >= 5; }));
  XDestroyWindow(display, window);
  XSync(display, False);
  EXPECT_TRUE(WaitFor([&] { return last.load() != VXA::kRenderOk; }));
  stop.store(true);
  player.join();
  EXPECT_EQ(last.load(), VXA::kDeviceNotReset);
  EXPECT_EQ(renderer.TestDevice(nullptr), VXA::kDeviceNotReset);
  // Drawing again reports the state and leaves the kept picture alone.
  std::vector<uint8_t> other = gClip->Yuy2(4);
  EXPECT_EQ(renderer.Draw(other.data()), VXA::kDeviceNotReset);
  ASSERT_NE(renderer.GetPicture(), nullptr);
  EXPECT_EQ(0, memcmp(renderer.GetPicture(), picture.data(), picture.size()));
  // The players' recovery: release, set up again; the window is gone, so set-up fails
  // and the renderer reads as unusable.
  renderer.ReleaseDevice();
  EXPECT_EQ(renderer.CreateOffScreen(kClipWidth, kClipHeight), -1);
  EXPECT_EQ(renderer.Draw(picture.data()), VXA::kNotAvailable);
}

TEST_F(RenderTest, LostConnectionReportsNotResetAndKeepsTheProcess) {
  Window window = MakeWindow(0, 0, 320, 240);
  std::vector<uint8_t> picture = Uniform(320, 240, 128, 128, 128);
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(320, 240), 0);
  ASSERT_EQ(renderer.Draw(picture.data()), VXA::kRenderOk);
  // Our own connection goes first: its errors would go to Xlib's default handler.
  XCloseDisplay(display);
  display = nullptr;
  xvfb->Stop();
  HRESULT_T last = VXA::kRenderOk;
  EXPECT_TRUE(WaitFor([&] { return (last = renderer.Draw(picture.data())) != VXA::kRenderOk; }));
  EXPECT_EQ(last, VXA::kDeviceNotReset);
  EXPECT_EQ(renderer.TestDevice(nullptr), VXA::kDeviceNotReset);
  renderer.ReleaseDevice();
  EXPECT_EQ(renderer.CreateOffScreen(320, 240), -1);
  EXPECT_FALSE(VXA::ClearWindow(window));
}

// Counts the pixels of `pixels` (w wide) inside the rectangle whose colour is near (r, g, b).
static int CountColour(const std::vector<uint8_t>& pixels, int w, int x0, int y0, int x1, int y1, int r, int g,
                       int b) {
  int count = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
      if (std::abs(p[2] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[0] - b) < 40) count++;
    }
  return count;
}

TEST_F(RenderTest, OsdTextIsDrawnInItsColourAndPlace) {
  // Picture 320x240 in a window twice its size: the text's place scales with the picture.
  Window window = MakeWindow(0, 0, 640, 480);
  std::vector<uint8_t> black = Uniform(320, 240, 16, 128, 128);
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(320, 240), 0);
  renderer.SetOSD(0, 20, 30, static_cast<int32_t>(0xFF00FF00), "CH 01 LIVE");
  renderer.SetOSD(1, 20, 150, static_cast<int32_t>(0xFFFF0000), "REC");
  renderer.SetOSD(4, 0, 0, static_cast<int32_t>(0xFF0000FF), "ignored");
  std::vector<uint8_t> pixels;
  auto green = [&] { return CountColour(pixels, 640, 40, 60, 240, 80, 0, 255, 0); };
  auto red = [&] { return CountColour(pixels, 640, 40, 300, 140, 320, 255, 0, 0); };
  ASSERT_TRUE(WaitFor([&] {
    renderer.Draw(black.data());
    pixels = ReadBack(window, 640, 480);
    return green() > 20 && red() > 10;
  })) << "green " << green() << " red " << red();
  // Nowhere else: no green below the first line, nothing blue anywhere.
  EXPECT_EQ(CountColour(pixels, 640, 0, 100, 640, 290, 0, 255, 0), 0);
  EXPECT_EQ(CountColour(pixels, 640, 0, 0, 640, 480, 0, 0, 255), 0);
  EXPECT_EQ(CountColour(pixels, 640, 0, 0, 40, 480, 0, 255, 0), 0);

  // -1 keeps the colour while the text moves; empty text hides a line.
  renderer.SetOSD(0, 20, 200, -1, "MOVED");
  renderer.SetOSD(1, 0, 0, -1, "");
  ASSERT_TRUE(WaitFor([&] {
    renderer.Draw(black.data());
    pixels = ReadBack(window, 640, 480);
    return red() == 0 && green() == 0 && CountColour(pixels, 640, 40, 400, 240, 420, 0, 255, 0) > 10;
  }));
}

TEST_F(RenderTest, TwoRenderersInTwoWindowsDrawIndependently) {
  Window left = MakeWindow(0, 0, 400, 300);
  Window right = MakeWindow(420, 0, 400, 300);
  std::vector<uint8_t> frame = gClip->Yuy2(3);
  std::vector<uint8_t> reference = gClip->Reference(3, 400, 300);
  // A uniform picture of Y 128, U = V 128: grey (115) on screen.
  std::vector<uint8_t> grey = Uniform(kClipWidth, kClipHeight, 128, 128, 128);
  CD3DRender a, b;
  a.FindInfo(left);
  b.FindInfo(right);
  ASSERT_EQ(a.CreateOffScreen(kClipWidth, kClipHeight), 0);
  ASSERT_EQ(b.CreateOffScreen(kClipWidth, kClipHeight), 0);
  EXPECT_NE(a.AcquireDevice(), b.AcquireDevice());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread other([&] {
    while (!stop.load())
      if (b.Draw(grey.data()) != VXA::kRenderOk) failures.fetch_add(1);
  });
  double psnr = 0;
  EXPECT_TRUE(WaitFor([&] {
    if (a.Draw(frame.data()) != VXA::kRenderOk) failures.fetch_add(1);
    return (psnr = WindowPsnr(left, 400, 300, reference)) >= kMinPsnr;
  })) << "PSNR " << psnr;
  std::vector<uint8_t> pixels;
  EXPECT_TRUE(WaitFor([&] {
    pixels = ReadBack(right, 400, 300);
    return CountColour(pixels, 400, 0, 0, 400, 300, 130, 130, 130) == 400 * 300;
  }));
  stop.store(true);
  other.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(RenderTest, WindowOffTheScreenDrawsThroughTheNearestMonitor) {
  // A window whose centre lies off the screen still draws, through the nearest monitor,
  // also after a renderer of the same window gave its device back.
  Window window = MakeWindow(1100, 0, 400, 300);
  {
    CD3DRender first;
    first.FindInfo(window);
    ASSERT_EQ(first.CreateOffScreen(320, 240), 0);
    ASSERT_NE(first.AcquireDevice(), nullptr);
    EXPECT_EQ(first.TestDevice(nullptr), VXA::kRenderOk);
  }
  CD3DRender second;
  second.FindInfo(window);
  ASSERT_EQ(second.CreateOffScreen(320, 240), 0);
  ASSERT_NE(second.AcquireDevice(), nullptr);
  std::vector<uint8_t> picture = Uniform(320, 240, 200, 128, 128);
  EXPECT_EQ(second.Draw(picture.data()), VXA::kRenderOk);
}

TEST_F(RenderTest, ClearWindowMakesTheWindowRepaint) {
  Window window = MakeWindow(0, 0, 320, 240, WhitePixel(display, DefaultScreen(display)));
  XSelectInput(display, window, ExposureMask);
  XSync(display, False);
  std::vector<uint8_t> black = Uniform(320, 240, 16, 128, 128);
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(320, 240), 0);
  ASSERT_EQ(renderer.Draw(black.data()), VXA::kRenderOk);
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(WaitFor([&] {
    pixels = ReadBack(window, 320, 240);
    return CountColour(pixels, 320, 0, 0, 320, 240, 18, 18, 18) == 320 * 240;
  }));
  while (XPending(display)) {
    XEvent e;
    XNextEvent(display, &e);
  }
  EXPECT_TRUE(VXA::ClearWindow(window));
  pixels = ReadBack(window, 320, 240);
  EXPECT_EQ(CountColour(pixels, 320, 0, 0, 320, 240, 255, 255, 255), 320 * 240);
  XEvent event;
  EXPECT_TRUE(WaitFor([&] { return XCheckTypedWindowEvent(display, window, Expose, &event) == True; }));
  EXPECT_FALSE(VXA::ClearWindow(0));
  EXPECT_FALSE(VXA::ClearWindow(window + 1000));
}

// A stalled X server (its process stopped) does not hold a round trip for ever, nor a
// renderer's set-up or a monitor or window query: each ends within its bound and the
// device reads as lost; such a device closes at once, and a reset rebuilds the
// connection once the server runs again.
TEST_F(RenderTest, RoundTripToAStalledServerEndsAndTheDeviceIsRebuilt) {
  Window window = MakeWindow(0, 0, 320, 240);
  VXA::CRenderDevice* reset = VXA::OpenRenderDevice(xvfb->DisplayName());
  VXA::CRenderDevice* closed = VXA::OpenRenderDevice(xvfb->DisplayName());
  VXA::CRenderDevice* monitors = VXA::OpenRenderDevice(xvfb->DisplayName());
  VXA::CRenderDevice* centre = VXA::OpenRenderDevice(xvfb->DisplayName());
  ASSERT_TRUE(reset && closed && monitors && centre);
  EXPECT_TRUE(VXA::ClearWindowOn(reset, window));
  xvfb->Pause(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(VXA::ClearWindowOn(reset, window));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(VXA::CreateRenderBackend(closed, window, 320, 240), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  start = std::chrono::steady_clock::now();
  std::vector<VXA::MonitorInfo> found;
  EXPECT_FALSE(VXA::EnumerateMonitors(monitors, found));
  int x = 0, y = 0;
  EXPECT_FALSE(VXA::WindowCentre(centre, window, x, y));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (VXA::CRenderDevice* device : {reset, closed, monitors, centre})
    EXPECT_EQ(VXA::TestRenderDevice(device), VXA::kDeviceNotReset);
  start = std::chrono::steady_clock::now();
  for (VXA::CRenderDevice* device : {closed, monitors, centre}) VXA::CloseRenderDevice(device);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  xvfb->Pause(false);
  EXPECT_EQ(VXA::ResetRenderDevice(reset), 1);
  EXPECT_EQ(VXA::TestRenderDevice(reset), VXA::kRenderOk);
  EXPECT_TRUE(VXA::ClearWindowOn(reset, window));
  VXA::CloseRenderDevice(reset);
}

// XShm: a shared image is not written again before the server has read it for its put.
// While the server is stalled the renderer draws into its other image once, then skips
// frames at once: the window then shows the last frame put, not bytes of a later one
// torn into it.
TEST_F(RenderTest, SharedImageIsNotOverwrittenBeforeTheServerReadIt) {
  Window window = MakeWindow(0, 0, 320, 240);
  const std::vector<uint8_t> red = Uniform(320, 240, 81, 90, 240);
  const std::vector<uint8_t> blue = Uniform(320, 240, 41, 240, 110);
  const std::vector<uint8_t> green = Uniform(320, 240, 145, 54, 34);
  auto shows = [&](int r, int g, int b) {
    return CountColour(ReadBack(window, 320, 240), 320, 0, 0, 320, 240, r, g, b) == 320 * 240;
  };
  CD3DRender renderer;
  renderer.FindInfo(window);
  ASSERT_EQ(renderer.CreateOffScreen(320, 240), 0);
  ASSERT_EQ(renderer.Draw(red.data()), VXA::kRenderOk);
  ASSERT_TRUE(WaitFor([&] { return shows(255, 0, 0); }));
  // The red put's completion reaches the renderer's connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  xvfb->Pause(true);
  for (const std::vector<uint8_t>* picture : {&red, &blue, &green, &green, &green}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(renderer.Draw(picture->data()), VXA::kRenderOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  xvfb->Pause(false);
  // Red then blue were put; the greens found both images still being read.
  EXPECT_TRUE(WaitFor([&] { return shows(0, 0, 255); })) << "a put showed other bytes";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(shows(0, 0, 255));
  EXPECT_TRUE(WaitFor([&] { return renderer.Draw(green.data()) == VXA::kRenderOk && shows(0, 255, 0); }));
}

TEST(RenderNoDisplayTest, WindowZeroAndUnreachableDisplay) {
  // A display number no server serves.
  setenv("DISPLAY", ":4711", 1);
  VXA::RenderStartup();
  std::vector<uint8_t> picture = Uniform(64, 32, 16, 128, 128);
  {
    CD3DRender none;
    EXPECT_EQ(none.FindInfo(0), 0);
    EXPECT_EQ(none.CreateOffScreen(64, 32), 0);
    EXPECT_EQ(none.AcquireDevice(), nullptr);
    EXPECT_EQ(none.Draw(picture.data()), -1);
    none.SetOSD(0, 1, 1, -1, "text");
    none.ReleaseDevice();
  }
  {
    CD3DRender unreachable;
    unreachable.FindInfo(0x200001);
    EXPECT_EQ(unreachable.CreateOffScreen(64, 32), -1);
    EXPECT_EQ(unreachable.Draw(picture.data()), VXA::kNotAvailable);
    EXPECT_EQ(unreachable.TestDevice(nullptr), VXA::kNotAvailable);
    EXPECT_FALSE(VXA::ClearWindow(0x200001));
  }
  {
    CD3DRender badSize;
    badSize.FindInfo(0);
    EXPECT_EQ(badSize.CreateOffScreen(0, 32), -1);
    EXPECT_EQ(badSize.CreateOffScreen(-5, 32), -1);
  }
  VXA::RenderShutdown();
  unsetenv("DISPLAY");
}

// A live player's window is set up by the player's own thread: its X round trips (here
// stalled by a grab of the X server) never hold up the decoding, which hands out every
// picture meanwhile; then the window shows the last picture.
TEST_F(RenderTest, LivePlayerDecodesOnWhileItsWindowIsSetUp) {
  Window window = MakeWindow(0, 0, 480, 270);
  CountingLivePlayer live(window);
  ASSERT_GT(live.handle, 1);
  ASSERT_NE(live.player, nullptr);
  int shown = 0;
  {
    ServerGrab grab(xvfb->DisplayName());
    ASSERT_TRUE(grab.Ok());
    grab.UngrabAfter(std::chrono::milliseconds(800));
    live.FeedClip();
    EXPECT_FALSE(grab.Ungrabbed()) << "the decoding waited for the window's set-up";
    shown = live.pictures.load();
  }

  // Every picture out of the decoder (it holds the last ones back for reordering).
  EXPECT_GE(shown + 2, static_cast<int>(gClip->frames.size()));
  ASSERT_GT(shown, 0);
  EXPECT_TRUE(ShowsClipPicture(window, shown - 1));
}

// With its sound open the player's thread steps the sound and does the window's set-up
// in between, without waiting for other windows' set-ups.
TEST_F(RenderTest, LivePlayerWithSoundOpenSetsItsWindowUp) {
  struct SoundLivePlayer : VXA::CVXAPlayer {
    explicit SoundLivePlayer(::Window window) : CVXAPlayer(0, 0, window, 0, 0) {}
    VXA::CDirectSound* NewSoundOutput() override { return new VXA::CDirectSound("null"); }
  };
  Window window = MakeWindow(0, 0, 480, 270);
  SoundLivePlayer player(window);
  player.PrepareCodec();
  ASSERT_TRUE(player.SetUp());
  player.Start();
  ASSERT_TRUE(player.OpenSound(0, 8000));
  std::atomic<int> pictures{0};
  CountPictures(player, pictures);
  for (const std::vector<uint8_t>& unit : gClip->accessUnits)
    ASSERT_EQ(player.Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0), 0);
  ASSERT_GT(pictures.load(), 0);
  EXPECT_TRUE(ShowsClipPicture(window, pictures.load() - 1));
  player.Stop();
  player.Release();
}

// Windows are set up one at a time. A live player whose set-up waits for another
// window's decodes on and hands out its pictures meanwhile, while its player thread
// waits to do the set-up and while that thread sets the window up (here stalled by a
// grab of the X server); then it shows the last picture.
TEST_F(RenderTest, LivePlayerDecodesOnWhileAnotherWindowIsSetUp) {
  Window window = MakeWindow(0, 0, 480, 270);
  CountingLivePlayer live(window);
  ASSERT_GT(live.handle, 1);
  ASSERT_NE(live.player, nullptr);

  // Another window's set-up, as long as the test likes (10 s at most, so that a player
  // that waits for it fails the test instead of hanging it).
  std::atomic<bool> held{false}, release{false}, gaveUp{false};
  std::thread other([&] {
    HBX2::CCriticalSection& setUps = VXA::RenderContext()->Factory()->RequestLock();
    setUps.Lock();
    held = true;
    for (int i = 0; i < 2000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gaveUp = !release;
    setUps.Unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  live.FeedClip();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  live.FeedClip();
  EXPECT_FALSE(gaveUp.load());
  EXPECT_EQ(live.player->RenderState(), VXA::kRenderNotSetUp);

  // The server grabbed by another client: the player thread's set-up, which starts once
  // the other one ends, stalls on its first round trip until the ungrab (well within the
  // round trips' bound of 2 s).
  {
    ServerGrab grab(xvfb->DisplayName());
    ASSERT_TRUE(grab.Ok());
    release = true;
    other.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    grab.UngrabAfter(std::chrono::milliseconds(800));
    live.FeedClip();
    EXPECT_FALSE(grab.Ungrabbed());
  }

  // Every picture out of the decoder (it holds the last ones back for reordering).
  const int shown = live.pictures.load();
  const int frames = static_cast<int>(gClip->frames.size());
  EXPECT_GE(shown + 2, 3 * frames);
  ASSERT_GT(shown, 0);
  EXPECT_TRUE(ShowsClipPicture(window, (shown - 1) % frames));
}

// Once a live player's window is set up, its frames (decoded, handed to the picture
// callback and drawn) allocate nothing through operator new (the C libraries' own
// allocations aside).
TEST_F(RenderTest, LivePlayerDecodesAndDrawsWithoutAllocating) {
  Window window = MakeWindow(0, 0, 480, 270);
  CountingLivePlayer live(window);
  ASSERT_GT(live.handle, 1);
  ASSERT_NE(live.player, nullptr);
  live.FeedClip();
  ASSERT_TRUE(WaitFor([&] { return live.player->RenderState() == VXA::kRenderReady; }));
  live.FeedClip();

  const int picturesBefore = live.pictures.load();
  const long before = mxtest::AllocationCount();
  for (int pass = 0; pass < 4; pass++) live.FeedClip();
  EXPECT_EQ(mxtest::AllocationCount() - before, 0);
  EXPECT_EQ(live.pictures.load() - picturesBefore, 4 * static_cast<int>(gClip->accessUnits.size()));
}

// Deleting a player clears its window, so that the window's owner repaints it without the
// last picture: the background comes back and an Expose arrives.
TEST_F(RenderTest, DeletedPlayerClearsItsWindow) {
  Window window = MakeWindow(0, 0, 480, 270, WhitePixel(display, DefaultScreen(display)));
  XSelectInput(display, window, ExposureMask);
  XSync(display, False);
  auto live = std::make_unique<CountingLivePlayer>(window);
  ASSERT_GT(live->handle, 1);
  live->FeedClip();
  ASSERT_GT(live->pictures.load(), 0);
  ASSERT_TRUE(ShowsClipPicture(window, live->pictures.load() - 1));
  XEvent event;
  while (XCheckTypedWindowEvent(display, window, Expose, &event) == True) {
  }
  live.reset();
  std::vector<uint8_t> pixels;
  EXPECT_TRUE(WaitFor([&] {
    pixels = ReadBack(window, 480, 270);
    return CountColour(pixels, 480, 0, 0, 480, 270, 255, 255, 255) == 480 * 270;
  })) << "the last picture stayed in the window";
  EXPECT_TRUE(WaitFor([&] { return XCheckTypedWindowEvent(display, window, Expose, &event) == True; }));
}

// An X server without MIT-SHM: every picture is written through the connection itself.
class PlainPutTest : public RenderTest {
 protected:
  const char* DisabledExtension() const override { return "MIT-SHM"; }
};

// A stalled X server (its process stopped; without MIT-SHM its connection takes no more
// bytes once plain puts filled its socket's buffer): drawing on the input caller's thread
// and deleting the player (which clears its window) each end within their bounds instead
// of waiting for the server, and once it runs again a new player draws into the window.
void RenderTest::CheckWritesToAStalledServer() {
  struct Case {
    const char* name;
    size_t inputs;  // pictures handed in while the server is stopped
  } cases[] = {{"pictures, then deletion", 4}, {"deletion at once", 0}};
  const int frames = static_cast<int>(gClip->frames.size());
  auto timed = [](const std::function<void()>& call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A window of its own: what it shows is this case's player's.
    Window window = MakeWindow(0, 0, 480, 270);
    auto live = std::make_unique<CountingLivePlayer>(window);
    ASSERT_GT(live->handle, 1);
    // Results vary while the devices come back after the previous case's stall.
    ASSERT_TRUE(WaitFor([&] {
      for (const std::vector<uint8_t>& unit : gClip->accessUnits)
        live->player->Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0);
      return live->pictures.load() > 0 && ShowsClipPicture(window, (live->pictures.load() - 1) % frames);
    }, 20000));

    CXvfbStall stall(*xvfb);
    long long slowestInput = 0;
    // Enough pictures to fill the socket's buffer (about 500 KiB each).
    for (size_t i = 0; i < c.inputs && i < gClip->accessUnits.size(); i++) {
      const std::vector<uint8_t>& unit = gClip->accessUnits[i];
      slowestInput = std::max(slowestInput, timed([&] {
        live->player->Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0);
      }));
    }
    const long long deletion = timed([&] { live.reset(); });
    stall.End();
    std::printf("[ figures  ] stalled server, %s: slowest input %lld ms, deletion %lld ms\n", c.name, slowestInput,
                deletion);
    // A round trip's bound is 2 s, a device request's 5 s (the recovery of a lost device).
    EXPECT_LT(slowestInput, 10000);
    EXPECT_LT(deletion, 4500);
  }
}

TEST_F(RenderTest, WritesToAStalledServerEndWithinTheirBound) { CheckWritesToAStalledServer(); }
TEST_F(PlainPutTest, WritesToAStalledServerEndWithinTheirBound) { CheckWritesToAStalledServer(); }

// The whole player library as a host loads it: frames in through the exports, pictures
// out in the window.
class PlayerExportTest : public RenderTest {
 protected:
  bool UsesRenderer() const override { return false; }

  void SetUp() override {
    RenderTest::SetUp();
    // Kept mapped after dlclose: the library's process-wide singletons (logger holder,
    // clock) live until exit by design and would read as leaks once unmapped.
    module = dlopen(VXA_PLAYER_SO, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    exports.Bind(module);
    ASSERT_TRUE(exports.Init && exports.DeInit && exports.AddPlayer && exports.InputFrame && exports.DelPlayer);
  }
  void TearDown() override {
    if (module) {
      if (exports.DeInit) exports.DeInit();
      dlclose(module);
    }
    RenderTest::TearDown();
  }

  // The best PSNR of the window against every picture of the clip.
  double BestPsnr(Window window, int w, int h) {
    std::vector<uint8_t> pixels = ReadBack(window, w, h);
    double best = 0;
    for (size_t i = 0; !pixels.empty() && i < gClip->frames.size(); i++) {
      std::vector<uint8_t> reference = gClip->Reference(i, w, h);
      best = std::max(best, Psnr(pixels.data(), w * 4, reference.data(), w * 4, w, h));
    }
    return best;
  }

  void* module = nullptr;
  mxtest::CPlayerExports exports;
};

TEST_F(PlayerExportTest, LivePlayerDrawsAndReportsADestroyedWindow) {
  ASSERT_EQ(exports.Init(), 0);
  Window window = MakeWindow(0, 0, 480, 270);
  int player = exports.AddPlayer(0, 0, static_cast<int>(window), 0, 0);
  ASSERT_GT(player, 1);
  constexpr int kVideo = 1;
  for (const std::vector<uint8_t>& unit : gClip->accessUnits)
    EXPECT_EQ(exports.InputFrame(player, unit.data(), static_cast<int>(unit.size()), kVideo), 0);
  double psnr = 0;
  EXPECT_TRUE(WaitFor([&] { return (psnr = BestPsnr(window, 480, 270)) >= kMinPsnr; })) << "PSNR " << psnr;

  XDestroyWindow(display, window);
  XSync(display, False);
  // Frames keep coming: the player recovers what it can, then reports the device unusable.
  int result = 0;
  EXPECT_TRUE(WaitFor([&] {
    for (const std::vector<uint8_t>& unit : gClip->accessUnits) {
      result = exports.InputFrame(player, unit.data(), static_cast<int>(unit.size()), kVideo);
      if (result != 0) break;
    }
    return result == -11;
  })) << "last result " << result;
  EXPECT_EQ(exports.DelPlayer(player), 0);
  EXPECT_EQ(exports.DeInit(), 0);
}

// A stalled X server (its process stopped, connections accepted, nothing answered) holds
// a device request no longer than the factory's bound; later requests fail at once until
// the stuck one returns, and then work again.
TEST(RenderFactoryTest, DeviceRequestToAStalledServerEndsWithinItsBound) {
  CXvfbServer server;
  ASSERT_TRUE(server.Ok());
  VXA::CD3DFactory factory;
  factory.Resume();
  server.Pause(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(factory.CreateDevice(server.DisplayName()), nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(VXA::CD3DFactory::kRequestWaitMs + 3000));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(factory.CreateDevice(server.DisplayName()), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  server.Pause(false);
  VXA::CRenderDevice* device = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (device == nullptr && std::chrono::steady_clock::now() < deadline) {
    device = factory.CreateDevice(server.DisplayName());
    if (device == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(device, nullptr);
  factory.ReleaseDevice(device);
  factory.Stop();
}
