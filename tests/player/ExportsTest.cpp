// The exports' codes, through a copy of the real VXA_Player.so (each test loads a fresh
// copy, so that it starts uninitialised).
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "tests/support/PlayerExports.h"
#include "vxa_player.h"

namespace {

using vxatest::TempDir;

// Copies the built library into a fresh temporary folder and loads it from there with RTLD_LOCAL.
// A different path makes the loader map a separate image with its own globals. An optional ini is
// written next to the copy before loading, so Init finds it in the library's folder. Bind resolves
// the exports into the base class's members and records any name it cannot find in missing.
class PlayerLibrary : public mxtest::CPlayerExports {
 public:
  explicit PlayerLibrary(const std::string& ini = "") {
    std::filesystem::copy_file(VXA_PLAYER_SO, dir.path + "VXA_Player.so");
    if (!ini.empty()) dir.Write("VXA_Player.ini", ini);
    module = dlopen((dir.path + "VXA_Player.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    Bind(module);
  }
  // The copy stays loaded: the foundation's logger keeps a holder for the life of the
  // process, which an unload would turn into a leak report.
  ~PlayerLibrary() {
    // DeInit runs only when loading and binding worked. Calling it after a test already did so is
    // harmless: an uninitialised DeInit returns 0.
    if (module != nullptr && DeInit != nullptr) DeInit();
  }

  TempDir dir;
  void* module = nullptr;
};

// Only the first four bytes are set and the rest are zero. The calls pass a length of 64 to match
// the array.
const unsigned char kData[64] = {1, 2, 3, 4};

struct HandleCall {
  const char* name;
  std::function<int(PlayerLibrary&, int handle)> call;
};

// Every export that takes a player handle, with harmless arguments.
std::vector<HandleCall> HandleCalls() {
  // Each lambda passes the handle through unchanged. The same list therefore checks both the
  // not-initialised code (-1) and the unknown-handle code (-5).
  return {
      {"InputFrame", [](PlayerLibrary& l, int h) { return l.InputFrame(h, kData, 64, 0); }},
      {"InputFrameEx", [](PlayerLibrary& l, int h) { return l.InputFrameEx(h, kData, 64, 0, 40); }},
      {"InputFrame_t64", [](PlayerLibrary& l, int h) { return l.InputFrame_t64(h, kData, 64, 0, 40, 0); }},
      {"DecodeFrame",
       [](PlayerLibrary& l, int h) {
         int length = 0;
         return l.DecodeFrame(h, kData, 64, 0, nullptr, &length);
       }},
      {"ControlEx", [](PlayerLibrary& l, int h) { return l.ControlEx(h, 2); }},
      {"GetCacheCountEx", [](PlayerLibrary& l, int h) { return l.GetCacheCountEx(h); }},
      {"ClearBufferEx", [](PlayerLibrary& l, int h) { return l.ClearBufferEx(h); }},
      {"DrainBufferEx", [](PlayerLibrary& l, int h) { return l.DrainBufferEx(h); }},
      {"Refresh", [](PlayerLibrary& l, int h) { return l.Refresh(h); }},
      {"SetOSD", [](PlayerLibrary& l, int h) { return l.SetOSD(h, 0, "text", 1, 1, -1); }},
      {"Capture", [](PlayerLibrary& l, int h) { return l.Capture(h, "/nonexistent/x.bmp", 0); }},
      {"OpenSound", [](PlayerLibrary& l, int h) { return l.OpenSound(h, 0); }},
      {"CloseSound", [](PlayerLibrary& l, int h) { return l.CloseSound(h); }},
      {"GetResolution",
       [](PlayerLibrary& l, int h) {
         int w = 0, hh = 0;
         return l.GetResolution(h, &w, &hh);
       }},
      {"SetYUVCallBack", [](PlayerLibrary& l, int h) { return l.SetYUVCallBack(h, nullptr, 0, 0); }},
  };
}

// An empty missing list means every export the binding class names was found. dlerror supplies the
// loader's message if the copy did not load.
TEST(PlayerExports, OnlyTheExportsAreBound) {
  PlayerLibrary lib;
  ASSERT_NE(lib.module, nullptr) << dlerror();
  EXPECT_TRUE(lib.missing.empty());
}

// Before Init, DeInit returns 0 and everything else returns -1. This includes InputFrameEx with
// length 0, which after Init gives -9, so the initialisation check comes before the length check.
TEST(PlayerExports, EveryExportBeforeInitReturnsMinusOne) {
  PlayerLibrary lib;
  ASSERT_NE(lib.module, nullptr);
  EXPECT_EQ(lib.DeInit(), 0);
  EXPECT_EQ(lib.AddPlayer(0, 0, 0, 0, 0), -1);
  EXPECT_EQ(lib.AddPlayerEx(0, 0, 0, 0, 0, 1), -1);
  EXPECT_EQ(lib.DelPlayer(0x100), -1);
  EXPECT_EQ(lib.InputFrameEx(0x100, kData, 0, 0, 0), -1);
  for (const HandleCall& c : HandleCalls()) EXPECT_EQ(c.call(lib, 0x100), -1) << c.name;
}

// kept must exceed 1 because 0 and 1 are among the handles tried. kept + 1 is unknown because only
// one player exists. DelPlayer answers 0 even for unknown handles, while every handle call answers
// -5.
TEST(PlayerExports, UnknownHandlesAreRefused) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  int kept = lib.AddPlayer(0, 0, 0, 0, 0);
  ASSERT_GT(kept, 1);
  for (int handle : {0, 1, -1, kept + 1, 0x7fffffff}) {
    for (const HandleCall& c : HandleCalls()) EXPECT_EQ(c.call(lib, handle), -5) << c.name << " " << handle;
    EXPECT_EQ(lib.DelPlayer(handle), 0);
  }
  // A deleted handle is unknown from then on.
  EXPECT_EQ(lib.DelPlayer(kept), 0);
  EXPECT_EQ(lib.GetCacheCountEx(kept), -5);
}

// After DeInit the old handle gives -1, because nothing is initialised. After a fresh Init it
// gives -5, because the new player list never held it.
TEST(PlayerExports, InitTwiceKeepsOneContext) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  int player = lib.AddPlayerEx(0, 0, 0, 0, 0, 1);
  ASSERT_GT(player, 1);
  EXPECT_EQ(lib.Init(), 0);
  // Still the same player list.
  EXPECT_EQ(lib.GetCacheCountEx(player), 0);
  EXPECT_EQ(lib.DeInit(), 0);
  EXPECT_EQ(lib.GetCacheCountEx(player), -1);
  EXPECT_EQ(lib.DeInit(), 0);
  // A new start after DeInit: the old handle means nothing there.
  ASSERT_EQ(lib.Init(), 0);
  EXPECT_EQ(lib.GetCacheCountEx(player), -5);
}

// Kinds 3 and -1 are refused with -4, while kind 1 is accepted, and AddPlayer gives a handle
// distinct from it.
TEST(PlayerExports, CreationCodes) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  EXPECT_EQ(lib.AddPlayerEx(0, 0, 0, 0, 0, 3), -4);
  EXPECT_EQ(lib.AddPlayerEx(0, 0, 0, 0, 0, -1), -4);
  int a = lib.AddPlayer(352, 288, 0, 0, 0);
  int b = lib.AddPlayerEx(352, 288, 0, 1, 0, 1);
  EXPECT_GT(a, 1);
  EXPECT_GT(b, 1);
  EXPECT_NE(a, b);
}

// For InputFrameEx and InputFrame_t64 a length of zero or less gives -9 even for the unknown
// handle 12345, so length is checked before lookup. InputFrame does the reverse, and it also gives
// -9 for null data with a nonzero length.
TEST(PlayerExports, ZeroLengthIsInvalidBeforeTheLookup) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  EXPECT_EQ(lib.InputFrameEx(12345, kData, 0, 0, 0), -9);
  EXPECT_EQ(lib.InputFrameEx(12345, kData, -5, 0, 0), -9);
  EXPECT_EQ(lib.InputFrame_t64(12345, kData, 0, 0, 0, 0), -9);
  // InputFrame looks the handle up first.
  EXPECT_EQ(lib.InputFrame(12345, kData, 0, 0), -5);
  int player = lib.AddPlayer(0, 0, 0, 0, 0);
  EXPECT_EQ(lib.InputFrame(player, kData, 0, 0), -9);
  EXPECT_EQ(lib.InputFrame(player, nullptr, 10, 0), -9);
}

// With no picture decoded, GetResolution returns -1 and leaves both outputs at 77 and 88. Capture
// returns -3 without creating the file. Audio types 2 and 3 are both accepted.
TEST(PlayerExports, LivePlayerCodesWithoutPicture) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  int player = lib.AddPlayer(0, 0, 0, 0, 0);
  ASSERT_GT(player, 1);
  // Every command is accepted and changes nothing.
  for (int command = -1; command <= 12; ++command) EXPECT_EQ(lib.ControlEx(player, command), 0) << command;
  EXPECT_EQ(lib.GetCacheCountEx(player), 0);
  EXPECT_EQ(lib.ClearBufferEx(player), 0);
  // Audio before the sound is open is dropped, after type 2 accepted and not played.
  EXPECT_EQ(lib.InputFrame(player, kData, 64, 2), 0);
  EXPECT_EQ(lib.OpenSound(player, 2), 0);
  EXPECT_EQ(lib.InputFrame(player, kData, 64, 2), 0);
  EXPECT_EQ(lib.InputFrame(player, kData, 64, 3), 0);
  EXPECT_EQ(lib.CloseSound(player), 0);
  EXPECT_EQ(lib.InputFrame(player, kData, 64, 0), 0);
  int width = 77, height = 88;
  EXPECT_EQ(lib.GetResolution(player, &width, &height), -1);
  EXPECT_EQ(width, 77);
  EXPECT_EQ(height, 88);
  EXPECT_EQ(lib.Capture(player, (lib.dir.path + "x.bmp").c_str(), 0), -3);
  EXPECT_FALSE(std::filesystem::exists(lib.dir.path + "x.bmp"));
  EXPECT_EQ(lib.Refresh(player), 0);
  EXPECT_EQ(lib.SetOSD(player, 4, "hidden", 0, 0, 0), 0);
  EXPECT_EQ(lib.SetOSD(player, 0, "shown", 10, 10, -1), 0);
  EXPECT_EQ(lib.SetYUVCallBack(player, nullptr, 0, 0), 0);
  EXPECT_EQ(lib.DelPlayer(player), 0);
}

// Null data gives -3 here, whereas the live player's InputFrame gives -9 for it.
TEST(PlayerExports, PlaybackPlayerWithoutCodecRefusesVideo) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  int player = lib.AddPlayerEx(0, 0, 0, 0, 0, 1);
  ASSERT_GT(player, 1);
  // With the codec of the build this queues; without one it is -3. Either way no crash.
  int result = lib.InputFrameEx(player, kData, 64, 0, 0);
  EXPECT_TRUE(result == 0 || result == -3) << result;
  EXPECT_EQ(lib.InputFrameEx(player, nullptr, 64, 0, 0), -3);
  EXPECT_EQ(lib.ControlEx(player, 2), 0);
  EXPECT_EQ(lib.ClearBufferEx(player), 0);
  EXPECT_EQ(lib.GetCacheCountEx(player), 0);
  EXPECT_EQ(lib.OpenSound(player, 0), 0);
  EXPECT_EQ(lib.ControlEx(player, 0), 0);
  EXPECT_EQ(lib.CloseSound(player), 0);
}

// Four players of both kinds are left undeleted. After DeInit, AddPlayer returns -1, so the
// library is back to its uninitialised state.
TEST(PlayerExports, DeInitDestroysRemainingPlayers) {
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  for (int kind : {0, 1, 0, 1}) ASSERT_GT(lib.AddPlayerEx(0, 0, 0, 0, 0, kind), 1);
  EXPECT_EQ(lib.DeInit(), 0);
  EXPECT_EQ(lib.AddPlayer(0, 0, 0, 0, 0), -1);
}

// The configured DrawType and DecoderType do not stop creation, with 5 as the last argument.
TEST(PlayerExports, ConfiguredDrawTypeStillCreatesPlayers) {
  PlayerLibrary lib("[Config]\nDrawType=ddraw\nDecoderType=DXVA2\n");
  ASSERT_EQ(lib.Init(), 0);
  EXPECT_GT(lib.AddPlayer(0, 0, 0, 0, 5), 1);
}

}  // namespace

namespace {

// A playback player of the real library fed by one thread while another steers it.
TEST(PlayerExports, FeedWhileSteering) {
  // The feeder pushes 300 pairs of a 3000-byte video frame and a 164-byte audio frame, 40 ms
  // apart. Video may be refused with -10 when the queue is full, and audio results are not
  // checked. The steering thread cycles commands 0 to 11, clearing at 4, closing sound at 7 and
  // reopening it at 9. It stops through the atomic done flag and expects a cache count that is
  // never negative.
  PlayerLibrary lib;
  ASSERT_EQ(lib.Init(), 0);
  int player = lib.AddPlayerEx(0, 0, 0, 0, 0, 1);
  ASSERT_GT(player, 1);
  ASSERT_EQ(lib.OpenSound(player, 0), 0);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    std::vector<unsigned char> video(3000, 0x11), audio(164, 0xD5);
    for (unsigned int n = 0; n < 300; ++n) {
      int r = lib.InputFrameEx(player, video.data(), 3000, 1, n * 40);
      EXPECT_TRUE(r == 0 || r == -10) << r;
      lib.InputFrameEx(player, audio.data(), 164, 2, n * 40);
      if (n % 30 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
  });
  std::thread steering([&] {
    for (int command = 0; !done; command = (command + 1) % 12) {
      EXPECT_EQ(lib.ControlEx(player, command), 0);
      EXPECT_GE(lib.GetCacheCountEx(player), 0);
      if (command == 4) {
        EXPECT_EQ(lib.ClearBufferEx(player), 0);
      } else if (command == 7) {
        EXPECT_EQ(lib.CloseSound(player), 0);
      } else if (command == 9) {
        EXPECT_EQ(lib.OpenSound(player, 0), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  feeder.join();
  steering.join();
  EXPECT_EQ(lib.DelPlayer(player), 0);
}

}  // namespace
