// Capture: YUY2 -> 32-bit BGRX with the library's own formula, then a bottom-up bitmap
// file or a JPEG (libjpeg-turbo, quality 100). Runs on the caller's thread.
#include "player/render/Capture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "foundation/platform/Platform.h"

namespace VXA {

namespace {

// Largest picture side accepted, px.
constexpr int kMaxSide = 16384;
constexpr uint32_t kHeadersSize = 14 + 40;  // BITMAPFILEHEADER + BITMAPINFOHEADER, bytes

uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// One pixel: Y + 6, U - 128, V - 128 in single precision, the rest in double precision;
// truncated toward zero, then clamped.
void ToBgrx(uint8_t y, uint8_t u, uint8_t v, uint8_t* out) {
  float y6 = static_cast<float>(y) + 6.0f;
  float u0 = static_cast<float>(u) - 128.0f;
  float v0 = static_cast<float>(v) - 128.0f;
  double b = (static_cast<double>(y6) + 1.732446 * static_cast<double>(u0)) / 1.164;
  double g = (static_cast<double>(y6) - 0.698001 * static_cast<double>(v0) - 0.337633 * static_cast<double>(u0)) / 1.164;
  double r = (static_cast<double>(y6) + 1.370705 * static_cast<double>(v0)) / 1.164;
  out[0] = Clamp(static_cast<int>(b));
  out[1] = Clamp(static_cast<int>(g));
  out[2] = Clamp(static_cast<int>(r));
  out[3] = 0;
}

// Top-down BGRX rows, width*4 bytes each.
bool Convert(const uint8_t* yuy2, int width, int height, std::vector<uint8_t>& pixels) {
  size_t count = static_cast<size_t>(width) * height;
  pixels.assign(count * 4, 0);
  size_t groups = count / 2;
  for (size_t i = 0; i < groups; i++) {
    const uint8_t* s = yuy2 + i * 4;
    ToBgrx(s[0], s[1], s[3], &pixels[i * 8]);
    ToBgrx(s[2], s[1], s[3], &pixels[i * 8 + 4]);
  }
  // An odd pixel count leaves half a group (Y0 U): its V lies past the picture.
  if (count % 2) ToBgrx(yuy2[groups * 4], yuy2[groups * 4 + 1], 128, &pixels[groups * 8]);
  return true;
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// 32-bit bitmap file: headers, no palette, rows bottom-up so that the picture stands upright.
int WriteBitmapFile(const std::vector<uint8_t>& pixels, int width, int height, const char* path) {
  uint32_t rowSize = static_cast<uint32_t>(width) * 4;
  uint32_t imageSize = rowSize * static_cast<uint32_t>(height);
  uint32_t fileSize = kHeadersSize + imageSize;
  uint8_t header[kHeadersSize] = {};
  header[0] = 'B';
  header[1] = 'M';
  Put32(header + 2, fileSize);
  Put32(header + 10, kHeadersSize);
  Put32(header + 14, 40);
  Put32(header + 18, static_cast<uint32_t>(width));
  Put32(header + 22, static_cast<uint32_t>(height));
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  FILE* file = std::fopen(path, "wb+");
  if (!file) {
    HBX2::Platform::DebugPrintf("Capture: cannot open %s\n", path);
    return -6;
  }
  bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
  for (int row = height - 1; ok && row >= 0; row--)
    ok = std::fwrite(&pixels[static_cast<size_t>(row) * rowSize], 1, rowSize, file) == rowSize;
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) {
    // A short file would look like a picture to whoever opens it.
    std::remove(path);
    HBX2::Platform::DebugPrintf("Capture: writing %s failed\n", path);
    return -6;
  }
  return static_cast<int>(fileSize);
}

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  HBX2::Platform::DebugPrintf("Capture: libjpeg: %s\n", text);
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Encodes into *out (malloc'ed by libjpeg); the size in bytes, 0 when nothing was encoded.
// Only plain C objects live across setjmp here.
unsigned long EncodeJpeg(const uint8_t* pixels, int width, int height, unsigned char** out) {
  jpeg_compress_struct info;
  JpegError error;
  unsigned long size = 0;
  *out = nullptr;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = OnJpegError;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return 0;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * width * 4);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return size;
}

int WriteJpegFile(const std::vector<uint8_t>& pixels, int width, int height, const char* path) {
  unsigned char* data = nullptr;
  unsigned long size = EncodeJpeg(pixels.data(), width, height, &data);
  int result = static_cast<int>(size);
  if (data && size > 0) {
    FILE* file = std::fopen(path, "wb+");
    if (!file) {
      HBX2::Platform::DebugPrintf("Capture: cannot open %s\n", path);
      result = -6;
    } else {
      bool ok = std::fwrite(data, 1, size, file) == size;
      ok = std::fflush(file) == 0 && ok;
      ok = std::fclose(file) == 0 && ok;
      if (!ok) {
        std::remove(path);
        result = -6;
      }
    }
  }
  std::free(data);
  return result;
}

}  // namespace

int CapturePicture(const uint8_t* yuy2, int width, int height, const char* path, int format) {
  if (format != 0 && format != 1) return -1;
  if (!path || !*path) return -6;
  if (!yuy2 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -7;
  std::vector<uint8_t> pixels;
  if (!Convert(yuy2, width, height, pixels)) return -7;
  return format == 0 ? WriteBitmapFile(pixels, width, height, path)
                     : WriteJpegFile(pixels, width, height, path);
}

}  // namespace VXA
