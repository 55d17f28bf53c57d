// Picture capture: the colour formula, the bitmap layout, the JPEG (decoded again with
// libjpeg) and the result codes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "player/render/Capture.h"

namespace {

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian read; the top byte is widened to uint32_t before the shift by 24, so bytes of 128
// and above stay out of an int's sign bit.
uint32_t Get32(const std::vector<uint8_t>& d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t(d[at + 3]) << 24);
}
uint16_t Get16(const std::vector<uint8_t>& d, size_t at) { return uint16_t(d[at] | (d[at + 1] << 8)); }

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder.
    char pattern[] = "/tmp/render_captureXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + folder).c_str()); }

  // A YUY2 picture with the same Y, U and V everywhere.
  static std::vector<uint8_t> Uniform(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    std::vector<uint8_t> p(size_t(w) * h * 2);
    // YUY2 holds two pixels in 4 bytes (Y0 U Y1 V); the loop fills whole groups only.
    for (size_t i = 0; i + 3 < p.size(); i += 4) {
      p[i] = y;
      p[i + 1] = u;
      p[i + 2] = y;
      p[i + 3] = v;
    }
    // An odd pixel count leaves 2 bytes over, e.g. 3 x 3 gives 18 bytes: the loop fills 16 and the
    // last pixel gets Y and U only.
    if (p.size() % 4) {
      p[p.size() - 2] = y;
      p[p.size() - 1] = u;
    }
    return p;
  }

  std::string folder;
};

TEST_F(CaptureTest, ColourFormulaTruncatesThenClamps) {
  struct Case {
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {
      {16, 128, 128, 18, 18, 18},     // (16 + 6) / 1.164 = 18.9
      {255, 128, 128, 224, 224, 224}, // (255 + 6) / 1.164 = 224.2
      {81, 90, 240, 18, 18, 206},     // a saturated red
      {255, 255, 255, 255, 111, 255}, // clamped above
      {0, 0, 0, 0, 119, 0},           // clamped below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    std::string path = folder + "/c.bmp";
    std::vector<uint8_t> picture = Uniform(4, 2, c.y, c.u, c.v);
    // A 4 x 2 picture as a bitmap: 54 + 4 * 2 * 4 = 86 bytes.
    ASSERT_EQ(VXA::CapturePicture(picture.data(), 4, 2, path.c_str(), 0), 54 + 4 * 2 * 4);
    std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 54u + 32u);
    // Each pixel is stored as B, G, R and a zero byte.
    for (size_t i = 54; i < file.size(); i += 4) {
      EXPECT_EQ(file[i], c.b);
      EXPECT_EQ(file[i + 1], c.g);
      EXPECT_EQ(file[i + 2], c.r);
      EXPECT_EQ(file[i + 3], 0);
    }
  }
}

TEST_F(CaptureTest, BitmapHeadersAndUprightRows) {
  // 6 x 3 picture: top row white, the rest black.
  const int w = 6, h = 3;
  std::vector<uint8_t> picture = Uniform(w, h, 16, 128, 128);
  // Row 0 is the first w * 2 bytes, so picture[x * 2] is the Y of each top-row pixel.
  for (int x = 0; x < w; x++) picture[x * 2] = 255;
  std::string path = folder + "/p.bmp";
  int size = VXA::CapturePicture(picture.data(), w, h, path.c_str(), 0);
  std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(size, 54 + w * h * 4);
  ASSERT_EQ(file.size(), size_t(size));
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Get32(file, 2), uint32_t(size));
  EXPECT_EQ(Get32(file, 6), 0u);
  EXPECT_EQ(Get32(file, 10), 54u);  // no palette
  EXPECT_EQ(Get32(file, 14), 40u);
  EXPECT_EQ(Get32(file, 18), uint32_t(w));
  EXPECT_EQ(Get32(file, 22), uint32_t(h));  // positive: rows bottom-up
  EXPECT_EQ(Get16(file, 26), 1);
  EXPECT_EQ(Get16(file, 28), 32);
  EXPECT_EQ(Get32(file, 30), 0u);  // BI_RGB
  for (size_t at = 34; at < 54; at++) EXPECT_EQ(file[at], 0) << at;
  // The last stored row is the picture's top row.
  for (int row = 0; row < h; row++) {
    // With a positive height the rows are stored bottom-up, so file row h - 1 is the top row; 224
    // is the value for Y 255 and 18 for Y 16, as in the colour cases.
    uint8_t expected = row == h - 1 ? 224 : 18;
    EXPECT_EQ(file[54 + size_t(row) * w * 4], expected) << "row " << row;
  }
}

TEST_F(CaptureTest, JpegDecodesCloseToTheBitmap) {
  const int w = 64, h = 48;
  std::vector<uint8_t> picture(size_t(w) * h * 2);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x += 2) {
      uint8_t* p = &picture[(size_t(y) * w + x) * 2];
      // Y rises with x and U with y while V falls with y; at x = 63 Y is 16 + 64 * 3 = 208 and at
      // y = 47 V is 106, all within a byte.
      p[0] = uint8_t(16 + x * 3);
      p[2] = uint8_t(16 + (x + 1) * 3);
      p[1] = uint8_t(64 + y * 2);
      p[3] = uint8_t(200 - y * 2);
    }
  std::string bmp = folder + "/g.bmp", jpg = folder + "/g.jpg";
  ASSERT_GT(VXA::CapturePicture(picture.data(), w, h, bmp.c_str(), 0), 0);
  int size = VXA::CapturePicture(picture.data(), w, h, jpg.c_str(), 1);
  std::vector<uint8_t> jpeg = ReadFile(jpg);
  ASSERT_GT(size, 0);
  ASSERT_EQ(jpeg.size(), size_t(size));

  jpeg_decompress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  // BGRX output matches the bitmap's B, G, R, 0 layout, so channels compare index by index.
  info.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&info);
  ASSERT_EQ(int(info.output_width), w);
  ASSERT_EQ(int(info.output_height), h);
  std::vector<uint8_t> decoded(size_t(w) * h * 4);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = &decoded[size_t(info.output_scanline) * w * 4];
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);

  std::vector<uint8_t> file = ReadFile(bmp);
  double sum = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        // The bitmap's rows run bottom-up, hence row h - 1 - y for the top-down JPEG row y.
        double d = double(decoded[(size_t(y) * w + x) * 4 + c]) -
                   double(file[54 + (size_t(h - 1 - y) * w + x) * 4 + c]);
        sum += d * d;
      }
  // PSNR from the mean squared error over w * h * 3 samples; the 1e-9 keeps identical pictures
  // from dividing by zero.
  double psnr = 10 * std::log10(255.0 * 255.0 / (sum / (w * h * 3) + 1e-9));
  EXPECT_GT(psnr, 38.0);
}

TEST_F(CaptureTest, ResultCodes) {
  std::vector<uint8_t> picture = Uniform(8, 8, 100, 128, 128);
  std::string path = folder + "/x.img";
  // Formats other than 0 (bitmap) and 1 (JPEG) answer -1 and create no file.
  EXPECT_EQ(VXA::CapturePicture(picture.data(), 8, 8, path.c_str(), 2), -1);
  EXPECT_EQ(VXA::CapturePicture(picture.data(), 8, 8, path.c_str(), -1), -1);
  EXPECT_FALSE(Exists(path));
  std::string missing = folder + "/no/such/folder/x.bmp";
  // A folder that does not exist gives -6 for both formats.
  EXPECT_EQ(VXA::CapturePicture(picture.data(), 8, 8, missing.c_str(), 0), -6);
  EXPECT_EQ(VXA::CapturePicture(picture.data(), 8, 8, missing.c_str(), 1), -6);
  EXPECT_FALSE(Exists(missing));
  // A null picture or a zero width answers -7, and no file is created.
  EXPECT_EQ(VXA::CapturePicture(nullptr, 8, 8, path.c_str(), 0), -7);
  EXPECT_EQ(VXA::CapturePicture(picture.data(), 0, 8, path.c_str(), 1), -7);
  EXPECT_FALSE(Exists(path));
  // An odd pixel count: the last half group has no V of its own.
  std::vector<uint8_t> odd = Uniform(3, 3, 16, 128, 128);
  // 3 x 3 = 9 pixels: 54 + 9 * 4 = 90 bytes.
  EXPECT_EQ(VXA::CapturePicture(odd.data(), 3, 3, path.c_str(), 0), 54 + 9 * 4);
}

}  // namespace
