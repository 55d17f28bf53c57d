// PictureView: a decoded picture as the drawing path and capture read it, without owning
// it. The codec (or the player's picture buffer) keeps the pixels; a view is valid while
// the player's pictureLock is held and no decode runs.
#pragma once

#include <cstdint>
#include <vector>

namespace VXA {

struct PictureView {
  const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  int strides[4] = {0, 0, 0, 0};
  int width = 0;
  int height = 0;
  int format = -1;  // an AVPixelFormat value (planar 4:2:0, YUY2, ...)

  bool Valid() const { return planes[0] != nullptr && width > 0 && height > 0 && format >= 0; }
  // A YUY2 picture with rows packed (width*2 bytes a row).
  static PictureView Yuy2(const uint8_t* picture, int width, int height);
};

// Converts `view` to YUY2 of width x height (rows packed, width*height*2 bytes) into
// `out`, fast bilinear like the display conversion; false when the scaler refuses. For
// capture and callers that ask for YUY2: not on the per-frame path.
bool PictureToYuy2(const PictureView& view, int width, int height, std::vector<uint8_t>& out);

}  // namespace VXA
