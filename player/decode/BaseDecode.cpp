/*
 * Sizes and allocates the player's picture buffers: each is large enough for either YUY2 or planar
 * 4:2:0 and is aligned and padded for SIMD converters.
 */
#include "player/decode/BaseDecode.h"

#include <cstdlib>

namespace VXA {

namespace {
// Bytes past the end that SIMD converters may touch, and their alignment.
constexpr int kPicturePadding = 64;
constexpr size_t kPictureAlign = 64;
}  // namespace

CBaseDecode::~CBaseDecode() { std::free(callbackPicture); }

int CBaseDecode::PlanarBytes(int width, int height) {
  if (width < 1 || height < 1) return 0;
  // Chroma planes are half size rounded up: 5x3 gives 15 + 2*3*2 = 27 bytes.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  return width * height + 2 * cw * ch;
}

int CBaseDecode::PictureBytes(int width, int height) {
  if (width < 1 || height < 1) return 0;
  // YUY2 rows hold whole pixel pairs: width 5 takes 3*4 = 12 bytes a row.
  const int yuy2 = ((width + 1) / 2) * 4 * height;
  const int planar = PlanarBytes(width, height);
  return yuy2 > planar ? yuy2 : planar;
}

uint8_t* CBaseDecode::AllocPicture(int width, int height) {
  const int bytes = PictureBytes(width, height);
  if (bytes < 1) return nullptr;
  size_t size = static_cast<size_t>(bytes) + kPicturePadding;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes plus 64 padding
  // rounds up to 192.
  size = (size + kPictureAlign - 1) / kPictureAlign * kPictureAlign;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(kPictureAlign, size));
  return p;
}

void CBaseDecode::FreePicture(uint8_t* picture) { std::free(picture); }

}  // namespace VXA
