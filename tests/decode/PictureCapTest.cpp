// The picture-size cap: streams announcing pictures beyond it are refused with a log line
// before the decoder allocates anything of their size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/decode/DecodeLog.h"
#include "player/decode/H264Decode.h"
#include "player/decode/MPEG4Decode.h"
#include "player/decode/PictureCap.h"
#include "tests/support/HostileBits.h"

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
