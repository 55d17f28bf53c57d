// The hardware decoding decisions against driver descriptions given as data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/decode/VaSelection.h"

using namespace VXA;

namespace {

const uint32_t kYV12 = FourCC('Y', 'V', '1', '2');
const uint32_t kNV12 = FourCC('N', 'V', '1', '2');
const uint32_t kIMC3 = FourCC('I', 'M', 'C', '3');
const uint32_t kP010 = FourCC('P', '0', '1', '0');

VaDevicePoint Point(int profile, int entrypoint, std::vector<uint32_t> formats, bool queryFailed = false) {
  VaDevicePoint p;
  p.point = {profile, entrypoint};
  p.surfaceFormats = std::move(formats);
  p.queryFailed = queryFailed;
  return p;
}

struct ModeCase {
  const char* name;
  std::vector<VaDevicePoint> device;
  int mode;            // expected row, -1: no choice
  const char* format;  // expected output format
};

// The row numbers of the table that matter here.
constexpr int kRowH264 = 7;
constexpr int kRowH264FmoAso = 8;

TEST(VaSelection, DecoderModeAndOutputFormat) {
  const std::vector<ModeCase> cases = {
      {"OnlyTheSeventhMode", {Point(kVaH264Main, kVaVld, {kNV12})}, kRowH264, "NV12"},
      {"SeventhByAnyOfItsProfiles", {Point(kVaH264ConstrainedBaseline, kVaVld, {kNV12})}, kRowH264, "NV12"},
      {"OnlyFmoAso", {Point(kVaH264Baseline, kVaVld, {kNV12})}, kRowH264FmoAso, "NV12"},
      {"TableOrderNotDeviceOrder",
       {Point(kVaH264Baseline, kVaVld, {kNV12}), Point(kVaH264High, kVaVld, {kNV12})},
       kRowH264,
       "NV12"},
      {"YV12BeforeNV12AndIMC3", {Point(kVaH264High, kVaVld, {kIMC3, kNV12, kYV12})}, kRowH264, "YV12"},
      {"NV12BeforeIMC3", {Point(kVaH264High, kVaVld, {kP010, kIMC3, kNV12})}, kRowH264, "NV12"},
      {"IMC3Last", {Point(kVaH264High, kVaVld, {kIMC3})}, kRowH264, "IMC3"},
      {"NoUsableFormatTriesTheNextMode",
       {Point(kVaH264High, kVaVld, {kP010}), Point(kVaH264Baseline, kVaVld, {kYV12})},
       kRowH264FmoAso,
       "YV12"},
      {"FailedQueryTriesTheNextMode",
       {Point(kVaH264High, kVaVld, {kNV12}, true), Point(kVaH264Baseline, kVaVld, {kNV12})},
       kRowH264FmoAso,
       "NV12"},
      {"NoFormatAtAll", {Point(kVaH264High, kVaVld, {kP010})}, -1, ""},
      {"OnlyPartialAccelerationModes",
       {Point(kVaH264High, kVaIdct, {kNV12}), Point(kVaH264Main, kVaMoComp, {kNV12})},
       -1,
       ""},
      {"OtherCodecsOnly", {Point(kVaMpeg2Main, kVaVld, {kNV12}), Point(kVaVc1Advanced, kVaVld, {kNV12})}, -1, ""},
      {"EmptyDevice", {}, -1, ""},
  };
  for (const ModeCase& c : cases) {
    ModeChoice choice;
    const bool chosen = ChooseDecoderMode(kCodecH264, c.device, &choice);
    EXPECT_EQ(chosen, c.mode >= 0) << c.name;
    if (!chosen) continue;
    EXPECT_EQ(choice.mode, c.mode) << c.name;
    EXPECT_EQ(DecoderModes()[static_cast<size_t>(choice.mode)].codec, kCodecH264) << c.name;
    ASSERT_GE(choice.format, 0) << c.name;
    EXPECT_EQ(std::string(OutputFormats()[static_cast<size_t>(choice.format)].name), c.format) << c.name;
  }
}

TEST(VaSelection, TableRowsAndVaProfilesAgree) {
  const std::vector<DecoderMode>& modes = DecoderModes();
  ASSERT_EQ(modes.size(), 35u);
  EXPECT_STREQ(modes[kRowH264].guid, "1b81be68-a0c7-11d3-b984-00c04f2e73c5");
  EXPECT_STREQ(modes[kRowH264FmoAso].guid, "d5f04ff9-3418-45d8-9561-32a76aae2ddd");
  // Every H.264 profile with the VLD entry point belongs to exactly one H.264 row.
  for (int profile : {kVaH264Baseline, kVaH264ConstrainedBaseline, kVaH264Main, kVaH264High}) {
    int rows = 0;
    for (const DecoderMode& m : modes) {
      for (int i = 0; i < m.pointCount; ++i) {
        if (m.points[i].profile == profile && m.points[i].entrypoint == kVaVld) {
          ++rows;
          EXPECT_EQ(m.codec, kCodecH264) << m.name;
        }
      }
    }
    EXPECT_EQ(rows, 1) << profile;
  }
}

struct ConfigCase {
  const char* name;
  int codec;
  std::vector<DecoderConfig> configs;
  int chosen;
};

TEST(VaSelection, ConfigurationScoring) {
  const std::vector<ConfigCase> cases = {
      {"OnlyTheUnencryptedOfTwoRaw2", kCodecH264, {{2, true}, {2, false}}, 1},
      {"UnencryptedFirst", kCodecH264, {{2, false}, {2, true}}, 0},
      {"Raw2BeatsRaw1ForH264", kCodecH264, {{1, false}, {2, false}}, 1},
      {"Raw2NotForOtherCodecs", kCodecMpeg2, {{2, false}, {1, true}}, 1},
      {"EncryptionWeighsMoreThanRaw", kCodecH264, {{2, true}, {1, false}}, 1},
      {"TieKeepsTheEarlier", kCodecH264, {{1, false}, {1, false}}, 0},
      {"OtherRawSkipped", kCodecH264, {{0, false}, {3, false}}, -1},
      {"None", kCodecH264, {}, -1},
  };
  for (const ConfigCase& c : cases) EXPECT_EQ(ChooseDecoderConfig(c.codec, c.configs), c.chosen) << c.name;
}

// What a driver's slice modes leave for libavcodec, which sends full slice control only.
TEST(VaSelection, SliceModesOfferedToTheScoring) {
  struct Case {
    uint32_t modes;
    int chosen;
  };
  for (const Case& c : {Case{kSliceModeNormal, 0}, Case{kSliceModeNormal | kSliceModeBase, 0},
                        Case{kSliceModesUnreported, 0}, Case{kSliceModeBase, -1}, Case{0, -1}}) {
    const std::vector<DecoderConfig> configs = ConfigsForSliceModes(c.modes);
    EXPECT_EQ(ChooseDecoderConfig(kCodecH264, configs), c.chosen) << c.modes;
    if (c.chosen >= 0) {
      EXPECT_EQ(configs[static_cast<size_t>(c.chosen)].bitstreamRaw, 1) << c.modes;
    }
  }
}

TEST(VaSelection, SurfacePoolSizedForTheDecoderAndItsHolders) {
  // libavcodec asks 16 references + the picture being decoded for H.264; the codec holds
  // up to kSurfacesHeldOutside more (its kept picture and the one being received).
  struct SizeCase {
    int codec;
    int decoderSurfaces;  // libavcodec's count, 0: none given
    int held;
    int expected;
  };
  const SizeCase cases[] = {
      {kCodecH264, 17, kSurfacesHeldOutside, 17 + kSurfacesHeldOutside},
      {kCodecH264, 21, 2, 23},                // frame threading or extra frames in its count
      {kCodecH264, 0, 2, 19},                 // no count: the codec's own need
      {kCodecMpeg2, 0, 2, 5},
      {kCodecH264, 17, -1, 17},               // a negative hold counts as none
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(SurfacePoolSize(c.codec, c.decoderSurfaces, c.held), c.expected)
        << "codec " << c.codec << " decoder " << c.decoderSurfaces << " held " << c.held;
  }
}

TEST(VaSelection, SurfacePoolNeverHandsOutAReferencedSurface) {
  // A stream with 16 reference frames: 16 surfaces stay referenced by the decoder, one
  // is decoded into, and the codec holds pictures it received.
  CSurfacePool pool(SurfacePoolSize(kCodecH264, 17, kSurfacesHeldOutside));
  std::vector<int> seen;
  for (int i = 0; i < pool.Count(); ++i) {
    const int index = pool.Grab();
    ASSERT_GE(index, 0) << "surface " << i << " of " << pool.Count();
    ASSERT_EQ(pool.References(index), 1) << "surface " << index << " handed out while referenced";
    seen.push_back(index);
  }
  // Every one referenced: the picture fails instead of decoding into a live reference.
  EXPECT_EQ(pool.Grab(), -1);
  for (int i = 0; i < pool.Count(); ++i) EXPECT_EQ(pool.References(i), 1) << "surface " << i;
  // A surface let go is the only one handed out again.
  pool.Release(seen[9]);
  EXPECT_EQ(pool.References(seen[9]), 0);
  EXPECT_EQ(pool.Grab(), seen[9]);
  EXPECT_EQ(pool.Grab(), -1);
  // A release of a surface never handed out changes nothing.
  pool.Release(-1);
  pool.Release(pool.Count());
  EXPECT_EQ(pool.Grab(), -1);
  CSurfacePool empty(0);
  EXPECT_EQ(empty.Grab(), -1);
}

}  // namespace
