// Start-up of the library context: configuration file and AMR libraries.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "player/VXAContext.h"
#include "player/VXAPlayerList.h"

namespace {

using vxatest::TempDir;

// Returns the first of three fixed system folders that holds the named file, as a full path, or an
// empty string when none does. Callers assert that the result is not empty, so a machine without
// the library fails those tests instead of skipping them.
std::string SystemLibrary(const char* name) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib/"}) {
    if (std::filesystem::exists(std::string(dir) + name)) return std::string(dir) + name;
  }
  return std::string();
}

// Each case pairs one configuration file with the values the started context must report. A
// forcedDrawOption of -1 is what every case without a recognised DrawType expects.
struct ConfigCase {
  const char* name;
  const char* ini;  // null: no file
  bool loggingOn;
  bool hardwareWanted;
  int forcedDrawOption;
};

class ContextConfig : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ContextConfig, ReadsTheConfigFile) {
  const ConfigCase& c = GetParam();
  TempDir dir;
  // Log files, if the logger writes any, stay in the temporary folder.
  setenv("MX_LOG_DIR", dir.path.c_str(), 1);
  if (c.ini != nullptr) dir.Write("VXA_Player.ini", c.ini);
  VXA::ContextOptions options;
  options.folder = dir.path;
  {
    VXA::CVXAContext context(options);
    ASSERT_TRUE(context.Start());
    EXPECT_TRUE(context.IsUsable());
    EXPECT_EQ(context.IniPath(), dir.path + "VXA_Player.ini");
    EXPECT_EQ(context.StartedLogging(), c.loggingOn);
    EXPECT_EQ(VXA::LoggingOn(), c.loggingOn);
    EXPECT_EQ(context.HardwareWanted(), c.hardwareWanted);
    EXPECT_EQ(context.ForcedDrawOption(), c.forcedDrawOption);
    EXPECT_NE(context.Amr().nb.decode, nullptr);
    EXPECT_NE(context.Amr().wb.decode, nullptr);
  }
  // Teardown switches the library's logging off again.
  EXPECT_FALSE(VXA::LoggingOn());
}

// EnableLog counts only when it is exactly 1, so 11 leaves logging off. DecoderType DXVA2 or
// vaapi, in any case, wants hardware. DrawType ddraw gives 1 and D3D gives 0. Keys outside
// [Config] are ignored, and section and key names match without regard to case. The last argument
// names each test after its name field, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContextConfig,
    ::testing::Values(
        ConfigCase{"NoFile", nullptr, false, false, -1},
        ConfigCase{"Empty", "", false, false, -1},
        ConfigCase{"LogOn", "[Config]\nEnableLog=1\n", true, false, -1},
        ConfigCase{"Log11", "[Config]\nEnableLog=11\n", false, false, -1},
        ConfigCase{"HardwareUpperCase", "[Config]\nDecoderType=DXVA2\n", false, true, -1},
        ConfigCase{"Vaapi", "[Config]\nDecoderType=vaapi\n", false, true, -1},
        ConfigCase{"OtherDecoder", "[Config]\nDecoderType=ffmpeg\n", false, false, -1},
        ConfigCase{"DDraw", "[Config]\nDrawType=ddraw\n", false, false, 1},
        ConfigCase{"D3DUpperCase", "[Config]\nDrawType=D3D\n", false, false, 0},
        ConfigCase{"OtherDraw", "[Config]\nDrawType=gdi\n", false, false, -1},
        ConfigCase{"OtherSection", "[Other]\nEnableLog=1\nDrawType=ddraw\n", false, false, -1},
        ConfigCase{"KeysWithoutCase", "[config]\nenablelog=1\ndrawtype=DDRAW\n", true, false, 1}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// The first context, with no file, reports "default". It is destroyed before the file is written,
// so the second context reads the file from its own start.
TEST(ContextStart, SoundDeviceDefaultsAndIsRead) {
  TempDir dir;
  VXA::ContextOptions options;
  options.folder = dir.path;
  {
    VXA::CVXAContext context(options);
    ASSERT_TRUE(context.Start());
    EXPECT_EQ(context.SoundDevice(), "default");
  }
  dir.Write("VXA_Player.ini", "[Config]\nSoundDevice=plughw:1,0\n");
  VXA::CVXAContext context(options);
  ASSERT_TRUE(context.Start());
  EXPECT_EQ(context.SoundDevice(), "plughw:1,0");
}

// Only the narrow-band copy sits in the single AMR folder, and amrFolders excludes the system
// folders, so the wide-band lookup has nowhere else to succeed.
TEST(ContextStart, MissingAmrWideBandFailsTheStart) {
  std::string nb = SystemLibrary("libopencore-amrnb.so.0");
  ASSERT_FALSE(nb.empty());
  TempDir dir;
  std::filesystem::copy_file(nb, dir.path + "libopencore-amrnb.so.0");
  VXA::ContextOptions options;
  options.folder = dir.path;
  options.amrFolders = {dir.path};
  VXA::CVXAContext context(options);
  EXPECT_FALSE(context.Start());
  // The start stopped before the player list: the library is not usable.
  EXPECT_FALSE(context.IsUsable());
  EXPECT_FALSE(context.HasPlayerList());
}

// Both libraries are copied into the temporary folder, and that folder is the only AMR folder, so
// a successful start shows they were loaded from there.
TEST(ContextStart, AmrLibrariesFromTheLibraryFolderFirst) {
  TempDir dir;
  for (const char* name : {"libopencore-amrnb.so.0", "libopencore-amrwb.so.0"}) {
    std::string path = SystemLibrary(name);
    ASSERT_FALSE(path.empty());
    std::filesystem::copy_file(path, dir.path + name);
  }
  VXA::ContextOptions options;
  options.folder = dir.path;
  options.amrFolders = {dir.path};
  VXA::CVXAContext context(options);
  ASSERT_TRUE(context.Start());
  EXPECT_NE(context.Amr().nb.init, nullptr);
  EXPECT_NE(context.Amr().wb.init, nullptr);
}

// The only AMR folder holds neither library.
TEST(ContextStart, EmptyAmrFolderFailsTheStart) {
  TempDir dir;
  VXA::ContextOptions options;
  options.folder = dir.path;
  options.amrFolders = {dir.path};
  VXA::CVXAContext context(options);
  EXPECT_FALSE(context.Start());
}

}  // namespace

namespace {

TEST(LibraryInit, FailedStartIsRetriedByTheNextInit) {
  TempDir dir;
  VXA::ContextOptions missing;
  missing.folder = dir.path;
  missing.amrFolders = {dir.path};
  // A failed start returns -1 and leaves a current context that is not usable.
  EXPECT_EQ(VXA::LibraryInit(missing), -1);
  EXPECT_EQ(VXA::UsableContext(), nullptr);
  EXPECT_NE(VXA::CurrentContext(), nullptr);  // kept until the next Init or DeInit
  VXA::ContextOptions found;
  found.folder = dir.path;
  // The next Init replaces the failed context and returns 0 once the start succeeds.
  EXPECT_EQ(VXA::LibraryInit(found), 0);
  std::shared_ptr<VXA::CVXAContext> context = VXA::UsableContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(VXA::CurrentContext(), context.get());
  // Started: a further Init keeps it.
  EXPECT_EQ(VXA::LibraryInit(missing), 0);
  EXPECT_EQ(VXA::UsableContext(), context);
  // Drops the test's own reference, so DeInit is left as the only holder to release.
  context.reset();
  EXPECT_EQ(VXA::LibraryDeInit(), 0);
  EXPECT_EQ(VXA::UsableContext(), nullptr);
  EXPECT_EQ(VXA::CurrentContext(), nullptr);
  // DeInit with nothing started still returns 0.
  EXPECT_EQ(VXA::LibraryDeInit(), 0);
}

}  // namespace
