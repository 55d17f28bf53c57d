// The picture-size cap: streams announcing pictures beyond it are refused with a log line
// before the decoder allocates anything of their size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/decode/DecodeLog.h"
#include "player/decode/H264Decode.h"
#include "player/decode/MPEG4Decode.h"
#include "player/decode/PictureCap.h"
#include "tests/support/PlayerExports.h"
#include "tests/decode/MediaFixture.h"
#include "tests/support/HostileBits.h"
#include "vxa_player.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::string> g_lines;
void CaptureLine(const char* line) { g_lines.emplace_back(line); }

// Writes H.264 syntax elements (fixed bits, Exp-Golomb codes) into one NAL unit.
class CNalWriter {
 public:
  explicit CNalWriter(uint8_t header) : bytes_{header} {}
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  void Ue(uint32_t value) {
    uint32_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    Bits(0, length);
    Bits(code, length + 1);
  }
  // Stop bit, alignment, then emulation prevention; with a start code in front.
  Bytes Finish() {
    Bit(1);
    while (used_ != 0) Bit(0);
    Bytes out{0, 0, 0, 1};
    int zeros = 0;
    for (uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void Bit(uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (7 - used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

// Parameter sets for a width x height baseline stream and the start of an IDR slice.
Bytes H264Unit(int width, int height) {
  CNalWriter sps(0x67);
  sps.Bits(66, 8);  // baseline
  sps.Bits(0, 8);
  sps.Bits(51, 8);  // level 5.1
  sps.Ue(0);        // sps id
  sps.Ue(0);        // log2_max_frame_num - 4
  sps.Ue(2);        // picture order count type 2
  sps.Ue(1);        // reference frames
  sps.Bits(0, 1);
  sps.Ue(static_cast<uint32_t>(width / 16 - 1));
  sps.Ue(static_cast<uint32_t>(height / 16 - 1));
  sps.Bits(1, 1);  // frame macroblocks only
  sps.Bits(1, 1);  // direct 8x8 inference
  sps.Bits(0, 2);  // no cropping, no VUI
  CNalWriter pps(0x68);
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 2);
  pps.Ue(0);
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 3);
  pps.Ue(0);  // qp, qs, chroma offset: se(0) is ue(0)
  pps.Ue(0);
  pps.Ue(0);
  pps.Bits(0, 3);
  CNalWriter idr(0x65);
  idr.Ue(0);  // first macroblock
  idr.Ue(7);  // I slice
  idr.Ue(0);  // pps id
  idr.Bits(0, 4);
  idr.Ue(0);  // idr_pic_id
  idr.Bits(0, 2);
  idr.Ue(0);  // qp delta
  for (int i = 0; i < 64; ++i) idr.Bits(0xa5, 8);
  Bytes unit = sps.Finish();
  for (const Bytes& part : {pps.Finish(), idr.Finish()}) unit.insert(unit.end(), part.begin(), part.end());
  return unit;
}

// A sequence parameter set as the table below varies it, with the picture parameter set
// and IDR slice start of H264Unit behind it.
struct SpsShape {
  int width = 1920;
  int height = 1088;
  int profile = 66;
  uint32_t chroma = 1;        // High profiles: chroma_format_idc (3: twelve scaling lists)
  bool longLists = false;     // High profiles: every scaling list full, deltas of +-127
  uint32_t deltaCode = 0;     // High profiles, not 0: the first list's first delta_scale code
  uint32_t pocCycle = 0;      // not 0: picture order count type 1 with this many offsets
  int cutBytes = 0;           // bytes cut from the end of the set
};

Bytes H264UnitWith(const SpsShape& shape) {
  CNalWriter sps(0x67);
  sps.Bits(static_cast<uint32_t>(shape.profile), 8);
  sps.Bits(0, 8);
  sps.Bits(51, 8);
  sps.Ue(0);
  if (shape.profile == 100 || shape.profile == 244) {
    sps.Ue(shape.chroma);
    if (shape.chroma == 3) sps.Bits(0, 1);
    sps.Ue(0);  // bit depths
    sps.Ue(0);
    sps.Bits(0, 1);
    const bool lists = shape.longLists || shape.deltaCode != 0;
    sps.Bits(lists ? 1 : 0, 1);
    if (lists) {
      for (int list = 0; list < (shape.chroma == 3 ? 12 : 8); ++list) {
        sps.Bits(1, 1);
        if (list == 0 && shape.deltaCode != 0) {
          sps.Ue(shape.deltaCode);
          sps.Ue(0);  // what follows a delta the reader accepted: the rest of the list stays
          continue;
        }
        // -127, +127, ...: 15 bits each, and never a scale of 0 (which ends the list).
        for (int j = 0; j < (list < 6 ? 16 : 64); ++j) sps.Ue(shape.longLists ? (j % 2 == 0 ? 254 : 253) : 0);
      }
    }
  }
  sps.Ue(0);  // log2_max_frame_num - 4
  if (shape.pocCycle != 0) {
    sps.Ue(1);
    sps.Bits(0, 1);
    sps.Ue(0);
    sps.Ue(0);
    sps.Ue(shape.pocCycle);
    for (uint32_t i = 0; i < shape.pocCycle; ++i) sps.Ue(0);
  } else {
    sps.Ue(2);
  }
  sps.Ue(1);  // reference frames
  sps.Bits(0, 1);
  sps.Ue(static_cast<uint32_t>(shape.width / 16 - 1));
  sps.Ue(static_cast<uint32_t>(shape.height / 16 - 1));
  sps.Bits(1, 1);  // frame macroblocks only
  sps.Bits(1, 1);
  sps.Bits(0, 2);  // no cropping, no VUI
  Bytes unit = sps.Finish();
  unit.resize(unit.size() - static_cast<size_t>(shape.cutBytes));
  const Bytes rest = H264Unit(16, 16);
  // H264Unit's own set is 0 0 0 1 and a few bytes up to the next start code.
  size_t pps = 4;
  while (!(rest[pps] == 0 && rest[pps + 1] == 0 && rest[pps + 2] == 0 && rest[pps + 3] == 1)) ++pps;
  unit.insert(unit.end(), rest.begin() + static_cast<ptrdiff_t>(pps), rest.end());
  return unit;
}

// A visual object start and a video object layer header of width x height (13 bits each),
// followed by a picture start.
Bytes Mpeg4Unit(int width, int height) {
  uint32_t size = 0xA8002000u | (static_cast<uint32_t>(width) << 14) | static_cast<uint32_t>(height);
  return Bytes{0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x07,
               static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8),
               static_cast<uint8_t>(size), 0xA2, 0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x00};
}

class PictureCapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    VXA::SetDecodeLogWriter(&CaptureLine);
  }
  void TearDown() override {
    VXA::SetDecodeLogWriter(nullptr);
    VXA::CPictureCap::Reset();
  }
  int Logged(const std::string& needle) {
    int count = 0;
    for (const std::string& l : g_lines) count += l.find(needle) != std::string::npos ? 1 : 0;
    return count;
  }
};

// 16384 x 16384 is what the stream may announce; 16000 x 16000 is what libavcodec itself
// would still decode (one such picture alone is 366 MiB).
TEST_F(PictureCapTest, H264OverTheCapIsRefusedWithoutAllocating) {
  long before = mxtest::ResidentPeakKiB();
  for (int size : {16384, 16000}) {
    g_lines.clear();
    VXA::CH264Decode codec(0, 0, 0);
    ASSERT_EQ(codec.dec_init(), 1);
    Bytes unit = H264Unit(size, size);
    for (int i = 0; i < 3; ++i) {
      uint8_t* picture = nullptr;
      int got = 1;
      EXPECT_EQ(codec.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got), 0);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(picture, nullptr);
      EXPECT_EQ(codec.DecodePlanar(unit.data(), &picture, static_cast<int>(unit.size()), &got), 0);
    }
    EXPECT_EQ(codec.width, 0);
    std::string size2 = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(Logged("H264: picture size " + size2 + " over the cap 4096x2304"), 1) << size2;  // once per codec
  }
  EXPECT_LT(mxtest::ResidentPeakKiB() - before, 64 * 1024);
}

// Parameter sets within the cap reach the decoder; one over it, or one that cannot be
// read in full, is refused with one line per codec.
TEST_F(PictureCapTest, H264ParameterSets) {
  const char* kUnreadable = "H264: a sequence parameter set that cannot be read in full, refused";
  struct SpsCase {
    const char* name;
    SpsShape shape;
    const char* refusal;  // null: reaches the decoder
  };
  const auto shape = [](auto change) {
    SpsShape s;
    change(s);
    return s;
  };
  const SpsCase cases[] = {
      {"baseline 1920x1088", SpsShape{}, nullptr},
      {"at the cap", shape([](SpsShape& s) { s.width = 4096, s.height = 2304; }), nullptr},
      {"one macroblock over", shape([](SpsShape& s) { s.width = 4112, s.height = 2304; }),
       "H264: picture size 4112x2304 over the cap 4096x2304, refused"},
      {"high 4:4:4, long scaling lists", shape([](SpsShape& s) { s.profile = 244, s.chroma = 3, s.longLists = true; }),
       nullptr},
      // Over 900 bytes before the size; 262144 x 16 is fewer pixels than the cap's.
      {"long scaling lists, 16384 macroblocks in a row",
       shape([](SpsShape& s) { s.profile = 244, s.chroma = 3, s.longLists = true, s.width = 16384 * 16, s.height = 16; }),
       "H264: picture size 262144x16 over the cap 4096x2304, refused"},
      {"delta_scale code of 32 bits", shape([](SpsShape& s) { s.profile = 100, s.deltaCode = 0xFFFFFFFDu; }),
       kUnreadable},
      {"delta_scale of 128", shape([](SpsShape& s) { s.profile = 100, s.deltaCode = 255; }), kUnreadable},
      {"cut short in its size", shape([](SpsShape& s) { s.cutBytes = 3; }), kUnreadable},
      {"256 picture order offsets", shape([](SpsShape& s) { s.pocCycle = 256; }), kUnreadable},
  };
  for (const SpsCase& c : cases) {
    g_lines.clear();
    VXA::CH264Decode codec(0, 0, 0);
    ASSERT_EQ(codec.dec_init(), 1);
    const Bytes unit = H264UnitWith(c.shape);
    for (int i = 0; i < 2; ++i) {
      uint8_t* picture = nullptr;
      int got = 0;
      codec.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got);
      VXA::CBaseDecode::FreePicture(picture);
    }
    EXPECT_EQ(Logged("refused"), c.refusal ? 1 : 0) << c.name;
    if (c.refusal) {
      EXPECT_EQ(Logged(c.refusal), 1) << c.name;
      EXPECT_EQ(codec.width, 0) << c.name;
    }
    codec.Close();
  }
}

// The library without its configuration file (its debug log off) still says why a
// picture is missing: the refusal goes to the notice log below the log folder, once per
// player however often the stream repeats it.
TEST_F(PictureCapTest, RefusalIsLoggedWithoutTheDebugLog) {
  VXATest::CTempFolder folder;
  const std::string library = folder.Path() + "/VXA_Player.so";
  std::filesystem::copy_file(VXA_PLAYER_SO, library);
  setenv("MX_LOG_DIR", (folder.Path() + "/log").c_str(), 1);
  // Stays loaded: the logger keeps a holder for the life of the process.
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const mxtest::CPlayerExports x(module);
  ASSERT_TRUE(x.Init && x.DeInit && x.AddPlayerEx && x.DecodeFrame && x.DelPlayer);
  ASSERT_EQ(x.Init(), 0);
  SpsShape longSps;
  longSps.profile = 244;
  longSps.chroma = 3;
  longSps.longLists = true;
  longSps.width = 16384 * 16;
  longSps.height = 16;
  const Bytes unit = H264UnitWith(longSps);
  Bytes picture(4096 * 2304 * 3 / 2);
  for (int player = 0; player < 2; ++player) {
    const int handle = x.AddPlayerEx(0, 0, 0, 0, 0, 0);
    ASSERT_GT(handle, 1);
    for (int i = 0; i < 3; ++i) {
      int length = 0;
      x.DecodeFrame(handle, unit.data(), static_cast<int>(unit.size()), 0, picture.data(), &length);
      EXPECT_EQ(length, 0);
    }
    EXPECT_EQ(x.DelPlayer(handle), 0);
  }
  EXPECT_EQ(x.DeInit(), 0);  // stops the logger: its lines are in the files now
  unsetenv("MX_LOG_DIR");
  int refusals = 0;
  int debugLines = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path() + "/log", error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      refusals += line.find("H264: picture size 262144x16 over the cap 4096x2304, refused") != std::string::npos;
      debugLines += line.find("Decoder Init") != std::string::npos;
    }
  }
  EXPECT_EQ(refusals, 2);
  EXPECT_EQ(debugLines, 0);  // the debug log stays off
}

TEST_F(PictureCapTest, Mpeg4OverTheCapIsRefusedWithoutAllocating) {
  long before = mxtest::ResidentPeakKiB();
  VXA::CMPEG4Decode codec(0, 0);
  ASSERT_EQ(codec.dec_init(), 1);
  Bytes unit = Mpeg4Unit(8000, 8000);
  uint8_t* picture = nullptr;
  int got = 1;
  EXPECT_EQ(codec.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got), 1);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(codec.width, 0);
  EXPECT_EQ(Logged("MPEG4: picture size 8000x8000 over the cap 4096x2304"), 1);
  EXPECT_LT(mxtest::ResidentPeakKiB() - before, 64 * 1024);
  codec.Close();
}

TEST_F(PictureCapTest, CapAndItsSetting) {
  int w = 0, h = 0;
  ASSERT_TRUE(VXA::CPictureCap::Mpeg4VolSize(Mpeg4Unit(352, 288).data() + 8, 16, &w, &h));
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 288);
  EXPECT_FALSE(VXA::CPictureCap::Mpeg4OverCap(Mpeg4Unit(4096, 2304).data(), 24, &w, &h));
  EXPECT_FALSE(VXA::CPictureCap::Mpeg4OverCap(Mpeg4Unit(2304, 4096).data(), 24, &w, &h));
  EXPECT_TRUE(VXA::CPictureCap::Mpeg4OverCap(Mpeg4Unit(4112, 2304).data(), 24, &w, &h));

  struct Case {
    const char* setting;
    bool taken;
    int width, height;
  } cases[] = {{"7680x4320", true, 7680, 4320}, {"4320x7680", true, 7680, 4320}, {"1920x1080", false, 4096, 2304},
               {"20000x20000", false, 4096, 2304}, {"8k", false, 4096, 2304}, {"7680x4320 ", false, 4096, 2304}};
  for (const Case& c : cases) {
    VXA::CPictureCap::Reset();
    EXPECT_EQ(VXA::CPictureCap::Configure(c.setting), c.taken) << c.setting;
    EXPECT_EQ(VXA::CPictureCap::Width(), c.width) << c.setting;
    EXPECT_EQ(VXA::CPictureCap::Height(), c.height) << c.setting;
  }
  VXA::CPictureCap::Configure("7680x4320");
  EXPECT_TRUE(VXA::CPictureCap::Allows(7680, 4320));
  EXPECT_TRUE(VXA::CPictureCap::Allows(4320, 7680));
  EXPECT_FALSE(VXA::CPictureCap::Allows(7696, 4320));
}

}  // namespace
