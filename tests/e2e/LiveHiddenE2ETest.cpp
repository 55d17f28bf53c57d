// Live views whose windows are not viewable, end to end: mxsim, the recording stand-in
// player and a private Xvfb whose windows the test maps and unmaps. A view nobody sees
// hands its player nothing (no decoding, drawing or picture callback) and comes back
// with a key frame when its window is mapped again.
#include "tests/e2e/LiveFixture.h"

namespace {

using namespace mxe2e;

using LiveHiddenE2E = LiveE2E;

// The view's window sits in a top-level window; each case unmaps one of the two and maps
// it again.
TEST_F(LiveHiddenE2E, UnmappedWindowGetsNoFramesAndMappedAgainStartsAtAKeyFrame) {
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window top = MapWindow(display, 96, 72);
  const Window window = XCreateSimpleWindow(display, top, 8, 8, 64, 48, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);

  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 1, window).c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return HandleOf(window) > 0; }, 5000));
  const int handle = HandleOf(window);
  ASSERT_TRUE(WaitFrames(handle, 10, 5000)) << "the shown view plays";

  const struct {
    const char* what;
    Window unmapped;
  } cases[] = {{"the window unmapped", window}, {"its parent unmapped", top}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XUnmapWindow(display, c.unmapped);
    XSync(display, False);
    // 25 frames a second arrive: a view that hands over none for half a second has stopped.
    size_t fed = FrameTypes(handle).size();
    ASSERT_TRUE(WaitFor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const size_t before = fed;
      fed = FrameTypes(handle).size();
      return fed == before;
    }, 5000)) << "frames kept reaching the player of a hidden view";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(FrameTypes(handle).size(), fed) << "a hidden view handed its player frames again";

    const auto mapped = Clock::now();
    XMapWindow(display, c.unmapped);
    XSync(display, False);
    EXPECT_TRUE(WaitFrames(handle, fed + 1, 2000)) << "no frame within 2 s of the map";
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - mapped).count();
    std::printf("[ figures  ] %s: the first frame reached the player %.0f ms after the map\n", c.what, ms);
    const std::vector<int> types = FrameTypes(handle);
    ASSERT_GT(types.size(), fed);
    EXPECT_EQ(types[fed], 0) << "a view seen again starts at a key frame";
    EXPECT_TRUE(WaitFrames(handle, fed + 30, 5000)) << "and plays on";
  }
  // Its receiver kept receiving: one stream for the whole test.
  EXPECT_EQ(sim->CountEvents("stream-start", 1), 1);
  XDestroyWindow(display, top);
  XCloseDisplay(display);
}

}  // namespace
