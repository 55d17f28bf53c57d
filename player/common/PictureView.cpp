/*
 * Wraps packed YUY2 pictures in a view and converts any view, scaled, into a packed YUY2 buffer
 * with libswscale, creating and freeing a scaler on each call.
 */
#include "player/common/PictureView.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace VXA {

namespace {
// Bytes past the end that the packed writers of libswscale may touch.
constexpr size_t kScalerSlack = 64;
}  // namespace

PictureView PictureView::Yuy2(const uint8_t* picture, int width, int height) {
  PictureView view;
  view.planes[0] = picture;
  view.strides[0] = width * 2;
  view.width = width;
  view.height = height;
  view.format = AV_PIX_FMT_YUYV422;
  return view;
}

bool PictureToYuy2(const PictureView& view, int width, int height, std::vector<uint8_t>& out) {
  if (!view.Valid() || width <= 0 || height <= 0) return false;
  const size_t bytes = static_cast<size_t>(width) * height * 2;
  // The slack exists only while the scaler writes; out is trimmed to exactly width*height*2 bytes
  // afterwards.
  out.resize(bytes + kScalerSlack);
  SwsContext* sws = sws_getContext(view.width, view.height, static_cast<AVPixelFormat>(view.format), width, height,
                                   AV_PIX_FMT_YUYV422, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (sws == nullptr) return false;
  uint8_t* dstData[4];
  int dstLines[4];
  // Alignment 1 packs rows at width*2 bytes; the whole source height is scaled, and success needs
  // a positive output slice height.
  bool ok = av_image_fill_arrays(dstData, dstLines, out.data(), AV_PIX_FMT_YUYV422, width, height, 1) >= 0 &&
            sws_scale(sws, view.planes, view.strides, 0, view.height, dstData, dstLines) > 0;
  // Freed whether or not the conversion succeeded.
  sws_freeContext(sws);
  out.resize(bytes);
  return ok;
}

}  // namespace VXA
