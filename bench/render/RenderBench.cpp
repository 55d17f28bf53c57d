// Presenting a decoded 1280x720 picture (planar 4:2:0, as libavcodec gives it) into windows
// of a private Xvfb: the time the drawing thread spends per frame (the one conversion to
// the window's pixels, put, OSD, flush; of the server's work only the reading of the
// previous shared-image put is waited for, before the image is written again).
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "player/render/D3DRender.h"
#include "player/render/Render.h"
#include "tests/support/XvfbServer.h"

namespace {

constexpr int kPictureWidth = 1280;
constexpr int kPictureHeight = 720;

Display* gDisplay = nullptr;

// Planar 4:2:0, rows packed: a luma ramp across, chroma ramps down.
std::vector<uint8_t> Picture() {
  const size_t luma = static_cast<size_t>(kPictureWidth) * kPictureHeight;
  std::vector<uint8_t> p(luma * 3 / 2);
  for (int y = 0; y < kPictureHeight; y++)
    for (int x = 0; x < kPictureWidth; x++) p[static_cast<size_t>(y) * kPictureWidth + x] = 16 + (x * 219) / kPictureWidth;
  for (int y = 0; y < kPictureHeight / 2; y++)
    for (int x = 0; x < kPictureWidth / 2; x++) {
      size_t i = static_cast<size_t>(y) * (kPictureWidth / 2) + x;
      p[luma + i] = static_cast<uint8_t>(y * 2 * 255 / kPictureHeight);
      p[luma + luma / 4 + i] = static_cast<uint8_t>(255 - y * 2 * 255 / kPictureHeight);
    }
  return p;
}

VXA::PictureView View(const std::vector<uint8_t>& p) {
  const size_t luma = static_cast<size_t>(kPictureWidth) * kPictureHeight;
  VXA::PictureView view;
  view.planes[0] = p.data();
  view.planes[1] = p.data() + luma;
  view.planes[2] = p.data() + luma + luma / 4;
  view.strides[0] = kPictureWidth;
  view.strides[1] = view.strides[2] = kPictureWidth / 2;
  view.width = kPictureWidth;
  view.height = kPictureHeight;
  view.format = AV_PIX_FMT_YUV420P;
  return view;
}

void BM_Present720p(benchmark::State& state) {
  int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  bool osd = state.range(2) != 0;
  Window window = XCreateSimpleWindow(gDisplay, DefaultRootWindow(gDisplay), 0, 0, w, h, 0, 0, 0);
  XMapWindow(gDisplay, window);
  XSync(gDisplay, False);
  std::vector<uint8_t> picture = Picture();
  const VXA::PictureView view = View(picture);
  {
    VXA::CD3DRender renderer;
    renderer.FindInfo(window);
    if (renderer.CreateOffScreen(kPictureWidth, kPictureHeight) != 0) {
      state.SkipWithError("set-up failed");
      return;
    }
    if (osd) {
      renderer.SetOSD(0, 16, 16, static_cast<int32_t>(0xFFFFFF00), "CH 01  2026-12-12 23:59:59");
      renderer.SetOSD(1, 16, 680, static_cast<int32_t>(0xFFFF0000), "REC");
    }
    for (auto _ : state) {
      if (renderer.DrawPicture(view) != VXA::kRenderOk) {
        state.SkipWithError("draw failed");
        break;
      }
    }
  }
  XDestroyWindow(gDisplay, window);
  XSync(gDisplay, False);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Present720p)
    ->Args({1280, 720, 0})
    ->Args({640, 360, 0})
    ->Args({1280, 720, 1})
    ->ArgNames({"w", "h", "osd"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  CXvfbServer xvfb;
  if (!xvfb.Ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.DisplayName().c_str(), 1);
  gDisplay = XOpenDisplay(xvfb.DisplayName().c_str());
  if (!gDisplay) return 1;
  VXA::RenderStartup();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  VXA::RenderShutdown();
  XCloseDisplay(gDisplay);
  return 0;
}
