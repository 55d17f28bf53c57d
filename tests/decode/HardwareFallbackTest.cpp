// Hardware decoding asked for on a machine without a usable VA-API device: the library
// starts, logs why the player decodes in software, and its pictures through
// VXAPlayer_DecodeFrame are the software path's, frame by frame (MD5 of each picture).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "player/decode/DecodeLog.h"
#include "player/decode/H264Decode.h"
#include "tests/support/PlayerExports.h"
#include "tests/decode/MediaFixture.h"
#include "tests/support/XvfbServer.h"
#include "vxa_player.h"

using namespace VXATest;

namespace {

bool HasRenderNode() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::string Md5(const Bytes& picture) {
  uint8_t sum[16];
  av_md5_sum(sum, picture.data(), picture.size());
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// Every line of every file below `root`.
std::vector<std::string> LogLines(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// One copy of the player library with its own configuration and log folder; the MD5 of
// every new picture VXAPlayer_DecodeFrame gives for `stream`.
std::vector<std::string> DecodeWithConfig(const CTempFolder& folder, const std::string& ini, const Stream& stream) {
  const std::string library = folder.Path() + "/VXA_Player.so";
  std::filesystem::copy_file(VXA_PLAYER_SO, library);
  if (!ini.empty()) std::ofstream(folder.Path() + "/VXA_Player.ini") << ini;
  setenv("MX_LOG_DIR", (folder.Path() + "/log").c_str(), 1);
  std::vector<std::string> sums;
  // Stays loaded: the logger keeps a holder for the life of the process.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  if (module == nullptr) return sums;
  const mxtest::CPlayerExports x(module);
  EXPECT_TRUE(x.Init && x.DeInit && x.AddPlayerEx && x.DecodeFrame && x.DelPlayer);
  if (!(x.Init && x.DeInit && x.AddPlayerEx && x.DecodeFrame && x.DelPlayer)) return sums;
  EXPECT_EQ(x.Init(), 0);
  const int handle = x.AddPlayerEx(0, 0, 0, 0, 0, 0);
  EXPECT_GT(handle, 1);
  Bytes picture(static_cast<size_t>(PlanarBytes(stream.shape.width, stream.shape.height)));
  Bytes last;
  for (const Bytes& unit : stream.units.units) {
    int length = 0;
    const int r = x.DecodeFrame(handle, unit.data(), static_cast<int>(unit.size()), 0, picture.data(), &length);
    if (r != 1 || length == 0) continue;
    EXPECT_EQ(static_cast<size_t>(length), picture.size());
    if (picture == last) continue;
    last = picture;
    sums.push_back(Md5(picture));
  }
  EXPECT_EQ(x.DelPlayer(handle), 0);
  EXPECT_EQ(x.DeInit(), 0);  // stops the logger: its lines are in the files now
  unsetenv("MX_LOG_DIR");
  return sums;
}

TEST(HardwareFallback, Dxva2WithoutDeviceLogsAndDecodesAsSoftware) {
  if (HasRenderNode()) GTEST_SKIP() << "this machine has a render node: hardware decoding would be used";
  const Stream& s = GetStream("high720");
  CTempFolder software;
  CTempFolder hardware;
  const std::vector<std::string> softwareSums = DecodeWithConfig(software, "[Config]\nEnableLog=1\n", s);
  const std::vector<std::string> hardwareSums =
      DecodeWithConfig(hardware, "[Config]\nEnableLog=1\nDecoderType=dxva2\n", s);

  ASSERT_GE(softwareSums.size() + 4, s.reference.size());
  EXPECT_EQ(hardwareSums, softwareSums);
  for (size_t i = 0; i < softwareSums.size(); ++i) ASSERT_EQ(softwareSums[i], Md5(s.reference[i])) << "picture " << i;

  const std::vector<std::string> hardwareLog = LogLines(hardware.Path() + "/log");
#if MX_HAVE_VAAPI
  for (const char* line : {"----1.Decoder Init in8/6: begin createdevice1", "Failed to create Direct3D device,return NULL",
                           "VA-API: no render node or X display to decode on",
                           "3.Decoder Init in8: use ffmpeg entirely 3!"}) {
    EXPECT_TRUE(Logged(hardwareLog, line)) << line;
  }
  EXPECT_FALSE(Logged(hardwareLog, "PUBLICINFO: OS version < vista.canot dxva2!!!!!!!!"));
#else
  for (const char* line : {"PUBLICINFO: OS version < vista.canot dxva2!!!!!!!!", "CheckSystemVersion less than Vista",
                           "VA-API: this build has no hardware decoding", "3.Decoder Init in8: use ffmpeg entirely 3!"}) {
    EXPECT_TRUE(Logged(hardwareLog, line)) << line;
  }
#endif
  // Not asked for: the library says so once, the codec has no device to try.
  const std::vector<std::string> softwareLog = LogLines(software.Path() + "/log");
  EXPECT_TRUE(Logged(softwareLog, "PUBLICINFO: OS version < vista.canot dxva2!!!!!!!!"));
  EXPECT_TRUE(Logged(softwareLog, "CheckSystemVersion less than Vista"));
  EXPECT_FALSE(Logged(softwareLog, "Failed to create Direct3D device,return NULL"));
}

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void CaptureLine(const char* line) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.push_back(line);
}

// A player with a window on an X server without a VA-API driver (Xvfb): the codec tries
// the window's display, falls back, and its planar pictures are the software decode's
// (I420); a codec that was not asked for hardware decodes the same.
TEST(HardwareFallback, WindowDisplayWithoutDriver) {
  if (HasRenderNode()) GTEST_SKIP() << "this machine has a render node: hardware decoding would be used";
  CXvfbServer server;
  ASSERT_TRUE(server.Ok());
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  setenv("DISPLAY", server.DisplayName().c_str(), 1);
  VXA::SetDecodeLogWriter(&CaptureLine);
  const Stream& s = GetStream("base360");
  VXA::CH264Decode asked(1, 0, 0, true);
  VXA::CH264Decode plain(1, 0, 0);
  ASSERT_GE(asked.dec_init(), 0);
  ASSERT_GE(plain.dec_init(), 0);
  VXA::SetDecodeLogWriter(nullptr);
  if (previous) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  EXPECT_FALSE(asked.HardwareReady());
  EXPECT_FALSE(plain.HardwareReady());
#if MX_HAVE_VAAPI
  EXPECT_TRUE(Logged(g_lines, "VA-API: " + server.DisplayName() + " cannot be opened"));
  EXPECT_TRUE(Logged(g_lines, "VA-API: no render node or X display to decode on"));
#endif
  uint8_t* askedPicture = nullptr;
  uint8_t* plainPicture = nullptr;
  size_t pictures = 0;
  for (const Bytes& unit : s.units.units) {
    int gotAsked = 0;
    int gotPlain = 0;
    ASSERT_EQ(asked.DecodePlanar(unit.data(), &askedPicture, static_cast<int>(unit.size()), &gotAsked), 1);
    ASSERT_EQ(plain.DecodePlanar(unit.data(), &plainPicture, static_cast<int>(unit.size()), &gotPlain), 1);
    ASSERT_EQ(gotAsked, gotPlain);
    if (!gotAsked) continue;
    const Bytes& reference = s.reference[pictures++];
    ASSERT_TRUE(Bytes(askedPicture, askedPicture + reference.size()) == reference) << "picture " << pictures;
    ASSERT_TRUE(Bytes(plainPicture, plainPicture + reference.size()) == reference) << "picture " << pictures;
  }
  EXPECT_GE(pictures + 4, s.reference.size());
  VXA::CBaseDecode::FreePicture(askedPicture);
  VXA::CBaseDecode::FreePicture(plainPicture);
}

}  // namespace
