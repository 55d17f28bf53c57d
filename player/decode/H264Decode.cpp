#include "player/decode/H264Decode.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "foundation/platform/Platform.h"
#include "player/decode/DecodeLog.h"
#include "player/decode/PictureCap.h"
#include "player/decode/VaapiContext.h"

namespace VXA {

namespace {
// avcodec_open2 is retried this often, kOpenRetryMs apart, before dec_init gives up.
constexpr int kOpenAttempts = 99;
constexpr int kOpenRetryMs = 20;
// The display conversion of the players and of the reference tools.
constexpr int kScaleFlags = SWS_FAST_BILINEAR;
// Smallest pooled input buffer, bytes: most access units of a camera stream fit, so the
// pool is rarely rebuilt for a larger key frame.
constexpr int kMinInputBytes = 256 * 1024;

bool IsPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }
}  // namespace

CH264Decode::CH264Decode(unsigned long window_, int width_, int height_, bool hardwareWanted_)
    : hardwareWanted(hardwareWanted_), window(window_) {
  width = width_ > 0 ? width_ : 0;
  height = height_ > 0 ? height_ : 0;
}

CH264Decode::~CH264Decode() { Close(); }

AVCodecContext* CH264Decode::PrepareContext() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  return codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
}

void CH264Decode::FreeContext(AVCodecContext** prepared) { avcodec_free_context(prepared); }

void CH264Decode::AdoptContext(AVCodecContext* prepared) {
  avcodec_free_context(&preparedContext);
  preparedContext = prepared;
}

bool CH264Decode::OpenContext() {
  context = preparedContext != nullptr ? std::exchange(preparedContext, nullptr) : avcodec_alloc_context3(decoder);
  if (!context) return false;
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  // One thread: every access unit gives its picture in the same call (frame threading
  // would hold pictures back by one frame per thread). Without frame threading asked for,
  // libavcodec does not warn on the host's stderr about our get_buffer2 on every open.
  context->thread_count = 1;
  context->thread_type = FF_THREAD_SLICE;
  // A second fence behind SizeRefused: libavcodec refuses larger pictures itself.
  context->max_pixels = static_cast<int64_t>(CPictureCap::Width()) * CPictureCap::Height();
  if (hw) hw->Attach(context);
  if (context->get_buffer2 == avcodec_default_get_buffer2) {
    context->opaque = this;
    context->get_buffer2 = &CH264Decode::GetPackedBuffer;
  }
  const int r = avcodec_open2(context, decoder, nullptr);
  if (r < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, text, sizeof(text));
    HBX2::Platform::DebugPrintf("avcodec_open2: %s\n", text);
    avcodec_free_context(&context);
    return false;
  }
  return true;
}

int CH264Decode::GetPackedBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* self = static_cast<CH264Decode*>(context->opaque);
  // The frame has the coded size here. Packed rows need that size to be the picture's
  // own (no rows below it that the decoder writes) and rows whose length suits the
  // decoder's alignment; the rows it may read past the picture (the aligned height) fall
  // on the next plane or on the tail left free below.
  const int w = frame->width, h = frame->height;
  int alignedW = w, alignedH = h;
  int align[AV_NUM_DATA_POINTERS] = {0};
  if (self == nullptr || !IsPlanar420(frame->format) || w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0 ||
      w != context->width || h != context->height)
    return avcodec_default_get_buffer2(context, frame, flags);
  avcodec_align_dimensions2(context, &alignedW, &alignedH, align);
  if (alignedW > w || align[0] <= 0 || align[1] <= 0 || align[2] <= 0 || w % align[0] != 0 ||
      (w / 2) % align[1] != 0 || (w / 2) % align[2] != 0)
    return avcodec_default_get_buffer2(context, frame, flags);
  const int picture = PlanarBytes(w, h);
  const int bytes = picture + w * (alignedH - h + 2) + 2 * AV_INPUT_BUFFER_PADDING_SIZE;
  if (bytes != self->picturePoolBytes) {
    av_buffer_pool_uninit(&self->picturePool);  // buffers still out are freed when released
    // The planes are written whole by the decoder: only the tail is cleared, not
    // megabytes per buffer of every new view.
    void* planeBytes = reinterpret_cast<void*>(static_cast<intptr_t>(picture));
    self->picturePool =
        av_buffer_pool_init2(static_cast<size_t>(bytes), planeBytes, &CH264Decode::AllocPictureBuffer, nullptr);
    self->picturePoolBytes = self->picturePool ? bytes : 0;
  }
  AVBufferRef* buffer = self->picturePool ? av_buffer_pool_get(self->picturePool) : nullptr;
  if (buffer == nullptr) return avcodec_default_get_buffer2(context, frame, flags);
  frame->buf[0] = buffer;
  frame->data[0] = buffer->data;
  frame->data[1] = buffer->data + static_cast<size_t>(w) * h;
  frame->data[2] = frame->data[1] + static_cast<size_t>(w / 2) * (h / 2);
  frame->linesize[0] = w;
  frame->linesize[1] = w / 2;
  frame->linesize[2] = w / 2;
  frame->extended_data = frame->data;
  return 0;
}

AVBufferRef* CH264Decode::AllocPictureBuffer(void* pictureBytes, size_t size) {
  const size_t picture = static_cast<size_t>(reinterpret_cast<intptr_t>(pictureBytes));
  AVBufferRef* buffer = av_buffer_alloc(size);
  if (buffer != nullptr && size > picture) std::memset(buffer->data + picture, 0, size - picture);
  return buffer;
}

bool CH264Decode::IsPacked(const AVFrame* src) const {
  return !pictureFromHardware && IsPlanar420(src->format) && src->width == width && src->height == height &&
         src->linesize[0] == width && src->linesize[1] == width / 2 && src->linesize[2] == width / 2 &&
         src->data[1] == src->data[0] + static_cast<size_t>(width) * height &&
         src->data[2] == src->data[1] + static_cast<size_t>(width / 2) * (height / 2);
}

void CH264Decode::CloseContext() {
  avcodec_free_context(&context);
  if (frame) av_frame_unref(frame);
  if (spareFrame) av_frame_unref(spareFrame);
}

int CH264Decode::dec_init() {
  decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!decoder) {
    HBX2::Platform::DebugOutput("codec not found\n");
    return -1;
  }
  if (!hw) {
    hw.reset(new (std::nothrow) CVaapiContext(window));
    if (!hw) return -1;
    hw->Open(hardwareWanted);
  }
  bool opened = false;
  for (int attempt = 1; attempt <= kOpenAttempts && !opened; ++attempt) {
    opened = OpenContext();
    if (!opened) HBX2::Platform::Sleep(kOpenRetryMs);
  }
  if (!opened) {
    DecodeLog("Decoder Init all in8: avcodec_open2 failed 2.2!!!!!!!!!!!!!!!!");
    return -1;
  }
  if (!frame) frame = av_frame_alloc();
  if (!spareFrame) spareFrame = av_frame_alloc();
  if (!packet) packet = av_packet_alloc();
  return frame && spareFrame && packet ? 1 : -1;
}

bool CH264Decode::SizeRefused(const uint8_t* data, int length) {
  // A parameter set over the cap never reaches the decoder, so no slice can use it.
  // So is one that cannot be read in full: its size is not known to be within the cap.
  int w = 0, h = 0;
  const int verdict = CPictureCap::H264Check(data, length, &w, &h);
  if (verdict == CPictureCap::kH264Allowed) return false;
  if (!capLogged) {
    capLogged = true;
    if (verdict == CPictureCap::kH264OverCap) {
      DecodeNotice("H264: picture size %dx%d over the cap %dx%d, refused", w, h, CPictureCap::Width(),
                   CPictureCap::Height());
    } else {
      DecodeNotice("H264: a sequence parameter set that cannot be read in full, refused");
    }
  }
  return true;
}

int CH264Decode::DecodeAccessUnit(const uint8_t* data, int length, bool* got) {
  *got = false;
  if (SizeRefused(data, length)) return 0;
  // A padded copy: the bitstream reader may read up to AV_INPUT_BUFFER_PADDING_SIZE bytes
  // past the end, which the caller's buffer does not have. The buffers come from a pool,
  // so a steady stream reuses the same few.
  const int needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
  if (needed > inputPoolBytes) {
    av_buffer_pool_uninit(&inputPool);  // buffers still out are freed when released
    inputPoolBytes = std::max(needed, kMinInputBytes);
    inputPool = av_buffer_pool_init(static_cast<size_t>(inputPoolBytes), nullptr);
  }
  AVBufferRef* input = inputPool ? av_buffer_pool_get(inputPool) : nullptr;
  if (!input) {
    inputPoolBytes = 0;
    return 0;
  }
  std::memcpy(input->data, data, static_cast<size_t>(length));
  std::memset(input->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  packet->buf = input;
  packet->data = input->data;
  packet->size = length;
  int r = avcodec_send_packet(context, packet);
  if (r == AVERROR(EAGAIN)) {
    // A picture was left in the decoder: take it, then the packet fits.
    while (avcodec_receive_frame(context, spareFrame) == 0) {
      std::swap(frame, spareFrame);
      *got = true;
    }
    r = avcodec_send_packet(context, packet);
  }
  av_packet_unref(packet);
  if (r < 0) {
    HardwareFailed("VA-API: the decoder refused an access unit");
    return 0;
  }
  while ((r = avcodec_receive_frame(context, spareFrame)) == 0) {
    std::swap(frame, spareFrame);
    *got = true;
  }
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF && !*got) {
    HardwareFailed("VA-API: decoding error");
    return 0;
  }
  if (hw && hw->TakeSurfaceShortage()) {
    // The picture without a surface is lost; the next key frame decodes in software.
    *got = false;
    HardwareFailed("VA-API: no free surface for a picture");
    return 0;
  }
  if (*got) {
    pictureFromHardware = CVaapiContext::IsHardwareFrame(frame);
    if (pictureFromHardware && !hw->ToMemory(frame)) {
      *got = false;
      HardwareFailed("VA-API: decoded picture could not be read back");
      return 0;
    }
  }
  return 1;
}

bool CH264Decode::HardwareReady() const { return hw && hw->Ready(); }

void CH264Decode::HardwareFailed(const char* reason) {
  if (!HardwareReady()) return;
  hw->Fail(reason);
  // A new context without the hardware callbacks; the stream goes on from its next key
  // frame.
  CloseContext();
  if (!OpenContext()) DecodeLog("Decoder Init all in8: avcodec_open2 failed 2.2!!!!!!!!!!!!!!!!");
}

void CH264Decode::TakeSize(const AVFrame* picture) {
  width = picture->width;
  height = picture->height;
  sizeKnown = true;
}

bool CH264Decode::PrepareConversion(uint8_t** picture) {
  if (conversionState < 0) return false;
  if (conversionState == 0) {
    if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0) {
      HBX2::Platform::DebugPrintf("picture size %dx%d refused\n", width, height);
      conversionState = -1;
      return false;
    }
    conversionState = 1;
  }
  if (picture && !*picture) {
    *picture = AllocPicture(width, height);
    if (!*picture) {
      conversionState = -1;
      return false;
    }
  }
  return true;
}

bool CH264Decode::WriteYuy2(const AVFrame* src, uint8_t* dst) {
  yuy2Scale = sws_getCachedContext(yuy2Scale, src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                   width, height, AV_PIX_FMT_YUYV422, kScaleFlags, nullptr, nullptr, nullptr);
  if (!yuy2Scale) return false;
  uint8_t* dstData[4];
  int dstLines[4];
  if (av_image_fill_arrays(dstData, dstLines, dst, AV_PIX_FMT_YUYV422, width, height, 1) < 0) return false;
  return sws_scale(yuy2Scale, src->data, src->linesize, 0, src->height, dstData, dstLines) > 0;
}

bool CH264Decode::WritePlanar(const AVFrame* src, uint8_t* dst) {
  // Pictures of the hardware decoder are handed out as NV12, as the surfaces hold them.
  const AVPixelFormat target = pictureFromHardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  uint8_t* dstData[4];
  int dstLines[4];
  if (av_image_fill_arrays(dstData, dstLines, dst, target, width, height, 1) < 0) return false;
  const bool sameLayout = target == AV_PIX_FMT_NV12 ? src->format == AV_PIX_FMT_NV12 : IsPlanar420(src->format);
  if (sameLayout && src->width == width && src->height == height) {
    av_image_copy(dstData, dstLines, const_cast<const uint8_t**>(src->data), src->linesize, target, width, height);
    return true;
  }
  planarScale = sws_getCachedContext(planarScale, src->width, src->height, static_cast<AVPixelFormat>(src->format),
                                     width, height, target, kScaleFlags, nullptr, nullptr, nullptr);
  if (!planarScale) return false;
  return sws_scale(planarScale, src->data, src->linesize, 0, src->height, dstData, dstLines) > 0;
}

void CH264Decode::DeliverCallback(const AVFrame* src) {
  long user = 0;
  YUVCallback cb = GetCallback(&user);
  if (!cb) return;
  if (IsPacked(src)) {
    // callbackFrame keeps the picture until the next delivery (this thread).
    if (!callbackFrame) callbackFrame = av_frame_alloc();
    if (!callbackFrame) return;
    av_frame_unref(callbackFrame);
    if (av_frame_ref(callbackFrame, src) < 0) return;
    pendingPicture = callbackFrame->data[0];
  } else {
    if (!callbackPicture) {
      callbackPicture = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(PlanarBytes(width, height))));
      if (!callbackPicture) return;
    }
    if (!WritePlanar(src, callbackPicture)) return;
    pendingPicture = callbackPicture;
  }
  // Called by RunPendingCallback once the player released its locks.
  pendingCallback = cb;
  pendingUser = user;
  pendingSize = PlanarBytes(width, height);
}

int CH264Decode::DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) {
  if (got) *got = 0;
  if (!context || !picture) return 0;
  if (conversionState < 0) return -1;
  if (!data || length <= 0) return 0;
  bool have = false;
  if (!DecodeAccessUnit(data, length, &have)) return 0;
  if (!have) return 1;
  if (!sizeKnown) TakeSize(frame);
  // The picture stays in `frame` for the drawing path (CurrentPicture): no conversion here.
  if (!PrepareConversion(nullptr)) return -1;
  DeliverCallback(frame);
  if (got) *got = 1;
  return 1;
}

bool CH264Decode::CurrentPicture(PictureView* view) const {
  if (!view || !sizeKnown || !frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0) return false;
  for (int i = 0; i < 4; ++i) {
    view->planes[i] = frame->data[i];
    view->strides[i] = frame->linesize[i];
  }
  view->width = frame->width;
  view->height = frame->height;
  view->format = frame->format;
  return true;
}

int CH264Decode::DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) {
  if (got) *got = 0;
  if (!context || !picture) return 0;
  if (!data || length <= 0) return 0;
  bool have = false;
  if (!DecodeAccessUnit(data, length, &have)) return 0;
  if (!have) return 1;
  if (!sizeKnown) TakeSize(frame);
  if (!PrepareConversion(picture)) return -1;
  if (!WritePlanar(frame, *picture)) return 1;
  if (got) *got = 1;
  return 1;
}

int CH264Decode::DecodeYuy2(const uint8_t*, uint8_t*, int, int* got) {
  if (got) *got = 0;
  return 1;
}

int CH264Decode::DecodeYv12(const uint8_t* data, uint8_t* out, int length, int* got) {
  return DecodeYuy2(data, out, length, got);
}

int CH264Decode::DecodeBgra(const uint8_t*, uint8_t*, int) { return 1; }

int CH264Decode::DecodePacket(AVFrame* out, int* got, AVPacket* input) {
  if (got) *got = 0;
  if (!context || !out || !input) return -1;
  if (input->data && SizeRefused(input->data, input->size)) return AVERROR_INVALIDDATA;
  int r = avcodec_send_packet(context, input);
  const bool resend = r == AVERROR(EAGAIN);
  if (r < 0 && !resend) {
    HardwareFailed("VA-API: the decoder refused an access unit");
    return r;
  }
  r = avcodec_receive_frame(context, out);
  if (hw && hw->TakeSurfaceShortage()) {
    av_frame_unref(out);
    HardwareFailed("VA-API: no free surface for a picture");
    return AVERROR(EIO);
  }
  if (r == 0 && CVaapiContext::IsHardwareFrame(out) && !hw->ToMemory(out)) {
    av_frame_unref(out);
    HardwareFailed("VA-API: decoded picture could not be read back");
    return AVERROR(EIO);
  }
  if (r == 0) {
    if (got) *got = 1;
    if (!sizeKnown) {
      TakeSize(out);
      PrepareConversion(nullptr);
    }
  } else if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    HardwareFailed("VA-API: decoding error");
    return r;
  }
  // The decoder held a picture back from an earlier packet: this one goes in now and
  // its picture comes out with the next call.
  if (resend) {
    r = avcodec_send_packet(context, input);
    if (r < 0 && r != AVERROR(EAGAIN)) return r;
  }
  return input->size;
}

void CH264Decode::DropHeldPictures() {
  draining = false;
  if (context) avcodec_flush_buffers(context);
}

int CH264Decode::PutOutHeldPicture(int* got) {
  *got = 0;
  if (!context || conversionState < 0) return 1;
  if (!draining && avcodec_send_packet(context, nullptr) < 0) {
    DropHeldPictures();
    return 1;
  }
  draining = true;
  if (avcodec_receive_frame(context, spareFrame) != 0) {
    // None left: the decoder takes packets again, from a key frame.
    DropHeldPictures();
    return 1;
  }
  std::swap(frame, spareFrame);
  pictureFromHardware = CVaapiContext::IsHardwareFrame(frame);
  if (pictureFromHardware && !hw->ToMemory(frame)) return 1;
  if (!sizeKnown) TakeSize(frame);
  DeliverCallback(frame);
  *got = 1;
  return 1;
}

void CH264Decode::Flush() {
  DropHeldPictures();
  if (frame) av_frame_unref(frame);
}

void CH264Decode::ConvertPicture(VXAPicture* picture, AVFrame* src) {
  if (!picture || !picture->data || !src || conversionState < 0 || !sizeKnown) return;
  WriteYuy2(src, picture->data);
}

int CH264Decode::AllocPictures(VXAPicture* pictures) {
  if (width < 1 || !pictures) return -1;
  for (int i = 0; i < 2; ++i) {
    if (!pictures[i].data) {
      pictures[i].data = AllocPicture(width, height);
      if (!pictures[i].data) {
        conversionState = -1;
        return -1;
      }
    }
    pictures[i].surface = nullptr;
    pictures[i].width = width;
    pictures[i].height = height;
  }
  return 1;
}

int CH264Decode::FreePictures(VXAPicture* pictures) {
  if (!pictures) return -1;
  for (int i = 0; i < 2; ++i) {
    FreePicture(pictures[i].data);
    pictures[i].data = nullptr;
    pictures[i].surface = nullptr;
  }
  return 1;
}

int CH264Decode::Close() {
  CloseContext();
  avcodec_free_context(&preparedContext);
  av_frame_free(&frame);
  av_frame_free(&spareFrame);
  av_frame_free(&callbackFrame);
  av_packet_free(&packet);
  av_buffer_pool_uninit(&inputPool);
  inputPoolBytes = 0;
  av_buffer_pool_uninit(&picturePool);
  picturePoolBytes = 0;
  sws_freeContext(yuy2Scale);
  yuy2Scale = nullptr;
  sws_freeContext(planarScale);
  planarScale = nullptr;
  hw.reset();  // after the codec context, which used its surfaces
  return 0;
}

bool CH264Decode::Reset() {
  CloseContext();
  if (!decoder) return false;
  if (!OpenContext()) {
    HBX2::Platform::DebugOutput("avcodec_open failed!\n");
    return false;
  }
  if (!frame) frame = av_frame_alloc();
  if (!spareFrame) spareFrame = av_frame_alloc();
  if (!packet) packet = av_packet_alloc();
  return frame && spareFrame && packet;
}

}  // namespace VXA
