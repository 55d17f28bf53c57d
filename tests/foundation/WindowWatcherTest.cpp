// The window watcher against a private Xvfb: the test's own Xlib connection makes, maps,
// unmaps, reparents and destroys windows, and the watcher's states follow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/WindowWatcher.h"
#include "tests/support/WaitFor.h"
#include "tests/support/XvfbServer.h"

// Last: Xlib defines names (None, Bool) that the headers above use.
#include <X11/Xlib.h>

using namespace HBX2;

namespace {

// Events travel through the server and the watcher's thread: generous on a loaded machine.
constexpr int kSettleMs = 5000;

class WindowWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb = std::make_unique<CXvfbServer>("640x480x24");
    ASSERT_TRUE(xvfb->Ok()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb->DisplayName().c_str(), 1);
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    watcher.reset(new CWindowWatcher());
  }
  void TearDown() override {
    if (watcher) watcher->Stop();
    watcher.reset();
    if (display != nullptr) XCloseDisplay(display);
    unsetenv("DISPLAY");
  }

  Window Make(Window parent, bool mapped) {
    Window w = XCreateSimpleWindow(display, parent, 0, 0, 32, 32, 0, 0, 0);
    if (mapped) XMapWindow(display, w);
    XSync(display, False);
    return w;
  }
  Window Root() const { return DefaultRootWindow(display); }

  std::unique_ptr<CXvfbServer> xvfb;
  Display* display = nullptr;
  std::unique_ptr<CWindowWatcher, std::function<void(CWindowWatcher*)>> watcher{
      nullptr, [](CWindowWatcher* w) { CThread::DeleteThread(w); }};
};

bool Settles(const std::shared_ptr<CWindowState>& state, bool viewable) {
  return mxtest::WaitFor([&] { return state->Viewable() == viewable; }, kSettleMs);
}

// A window two levels below a top-level window; each case changes the tree and names the
// state the watched (innermost) window must reach.
TEST_F(WindowWatcherTest, StateFollowsTheWindowAndItsAncestors) {
  struct Tree {
    Window top, parent, window, other;
  };
  struct Case {
    const char* what;
    std::function<void(Display*, const Tree&)> change;
    bool viewable;
  };
  const std::vector<Case> cases = {
      {"mapped with its ancestors", [](Display*, const Tree&) {}, true},
      {"unmapped itself", [](Display* d, const Tree& t) { XUnmapWindow(d, t.window); }, false},
      {"mapped again", [](Display* d, const Tree& t) { XMapWindow(d, t.window); }, true},
      {"parent unmapped", [](Display* d, const Tree& t) { XUnmapWindow(d, t.parent); }, false},
      {"parent mapped again", [](Display* d, const Tree& t) { XMapWindow(d, t.parent); }, true},
      {"top-level unmapped", [](Display* d, const Tree& t) { XUnmapWindow(d, t.top); }, false},
      {"top-level mapped again", [](Display* d, const Tree& t) { XMapWindow(d, t.top); }, true},
      {"reparented under an unmapped window",
       [](Display* d, const Tree& t) { XReparentWindow(d, t.window, t.other, 0, 0); }, false},
      // Watched from its new place: the new ancestor's map counts.
      {"its new ancestor mapped", [](Display* d, const Tree& t) { XMapWindow(d, t.other); }, true},
      {"its old parent unmapped (no longer an ancestor)",
       [](Display* d, const Tree& t) { XUnmapWindow(d, t.parent); }, true},
      {"destroyed", [](Display* d, const Tree& t) { XDestroyWindow(d, t.window); }, false},
  };
  Tree tree;
  tree.top = Make(Root(), true);
  tree.parent = Make(tree.top, true);
  tree.window = Make(tree.parent, true);
  tree.other = Make(Root(), false);
  std::shared_ptr<CWindowState> state = watcher->Watch(static_cast<uint32_t>(tree.window));
  ASSERT_NE(state, nullptr);
  for (const Case& c : cases) {
    c.change(display, tree);
    XSync(display, False);
    EXPECT_TRUE(Settles(state, c.viewable)) << c.what << ": expected " << (c.viewable ? "viewable" : "hidden");
  }
  EXPECT_FALSE(watcher->NoServer());
}

TEST_F(WindowWatcherTest, StartsFromTheWindowsStateAndSharesIt) {
  const Window hidden = Make(Root(), false);
  const Window shown = Make(Root(), true);
  std::shared_ptr<CWindowState> a = watcher->Watch(static_cast<uint32_t>(hidden));
  std::shared_ptr<CWindowState> b = watcher->Watch(static_cast<uint32_t>(shown));
  EXPECT_TRUE(Settles(a, false)) << "a window never mapped";
  EXPECT_TRUE(b->Viewable());
  EXPECT_EQ(watcher->Watch(static_cast<uint32_t>(hidden)), a) << "one state per window";
  EXPECT_EQ(watcher->Watch(0), nullptr) << "window 0 is never watched";
  // An id the server does not know: nothing can be learned, the window counts as viewable.
  std::shared_ptr<CWindowState> unknown = watcher->Watch(0x7fffff0u);
  XMapWindow(display, hidden);
  XSync(display, False);
  EXPECT_TRUE(Settles(a, true));
  EXPECT_TRUE(unknown->Viewable());
}

// The watcher's selection is its own connection's: the host's event mask on its window
// (input events among them) is what the host selected.
TEST_F(WindowWatcherTest, HostsEventMaskIsUntouched) {
  const Window window = Make(Root(), true);
  const long hostMask = KeyPressMask | ButtonPressMask | ExposureMask;
  XSelectInput(display, window, hostMask);
  XSync(display, False);
  std::shared_ptr<CWindowState> state = watcher->Watch(static_cast<uint32_t>(window));
  XUnmapWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(Settles(state, false));
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
  EXPECT_EQ(attributes.your_event_mask, hostMask);
  EXPECT_NE(attributes.all_event_masks & StructureNotifyMask, 0) << "the watcher selected its events";
}

// A view's sleep on a hidden window ends at a map, or at once when woken for a stop.
TEST_F(WindowWatcherTest, WaitEndsAtTheMapOrAtAWake) {
  const Window window = Make(Root(), false);
  std::shared_ptr<CWindowState> state = watcher->Watch(static_cast<uint32_t>(window));
  ASSERT_TRUE(Settles(state, false));
  bool stop = true;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(state->WaitViewable([&] { return stop; }, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "done() is checked first";
  stop = false;
  std::thread mapper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Display* other = XOpenDisplay(nullptr);
    XMapWindow(other, window);
    XCloseDisplay(other);
  });
  start = std::chrono::steady_clock::now();
  EXPECT_TRUE(state->WaitViewable([] { return false; }, 10000));
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ figures  ] the wait ended %.1f ms after it began (the map came after 100 ms)\n", ms);
  EXPECT_LT(ms, 5000) << "woken by the map, not by the bound";
  mapper.join();
}

// Stopping the watcher while its round trip waits for a stalled server ends in time: the
// stop shuts its socket.
TEST_F(WindowWatcherTest, StopEndsARoundTripToAStalledServer) {
  const Window window = Make(Root(), false);
  const Window later = Make(Root(), false);
  // Connected, and one round trip done.
  ASSERT_TRUE(Settles(watcher->Watch(static_cast<uint32_t>(window)), false));
  std::shared_ptr<CWindowState> state;
  {
    CXvfbStall stall(*xvfb);
    state = watcher->Watch(static_cast<uint32_t>(later));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watcher->Stop());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ figures  ] the stop took %.1f ms with the server stalled\n", ms);
    EXPECT_LT(ms, 2000);
  }
}

}  // namespace

// Without an X server every window counts as viewable, as before the watcher.
TEST(WindowWatcherWithoutServer, EveryWindowIsViewable) {
  unsetenv("DISPLAY");
  CWindowWatcher* watcher = new CWindowWatcher();
  ASSERT_TRUE(mxtest::WaitFor([&] { return watcher->NoServer(); }, kSettleMs));
  std::shared_ptr<CWindowState> state = watcher->Watch(0x200001);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->Viewable());
  EXPECT_TRUE(watcher->Stop());
  CThread::DeleteThread(watcher);
}
