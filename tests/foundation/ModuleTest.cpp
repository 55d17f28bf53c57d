// CModule: a module owned by one object, on the system's own math library.
#include <gtest/gtest.h>

#include <errno.h>

#include "foundation/platform/Module.h"

using HBX2::Platform::CModule;

namespace {

// Opens the system math library, calls cos through the bound pointer, and checks that an unknown
// name gives null.
TEST(ModuleTest, OpenBindsSymbolsAndCloseReleases) {
  CModule module;
  ASSERT_TRUE(module.Open("libm.so.6")) << module.Error();
  auto cosine = reinterpret_cast<double (*)(double)>(module.Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(module.Symbol("no_such_symbol_here"), nullptr);
  module.Close();
  EXPECT_FALSE(module.IsOpen());
  // After Close, even a name that resolved before gives null.
  EXPECT_EQ(module.Symbol("cos"), nullptr);
}

TEST(ModuleTest, AMissingFileIsReportedWithTheLoadersText) {
  CModule module;
  EXPECT_FALSE(module.Open("/nonexistent/folder/libnothing.so"));
  EXPECT_FALSE(module.IsOpen());
  // A missing file sets ErrorCode to ENOENT, and Error() holds the loader's text naming the file.
  EXPECT_EQ(module.ErrorCode(), ENOENT);
  EXPECT_NE(module.Error().find("libnothing.so"), std::string::npos) << module.Error();
}

}  // namespace
