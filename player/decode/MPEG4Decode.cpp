/*
 * Decodes MPEG-4 access units through xvid into the picture layout each entry point asks for:
 * YUY2, I420, YV12 or BGRA. Every public decode routes through Run, which copies the unit into a
 * padded buffer and hands it to xvid piece by piece until one picture comes out. The first usable
 * layer size fixes width and height. Later pictures of another stream size are decoded into an
 * I420 scratch picture and scaled to that first size, so the caller's buffers keep one layout.
 * dec_init must run before any decode, since without a handle Run returns at once.
 */
#include "player/decode/MPEG4Decode.h"

#include <cstring>
#include <mutex>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <xvid.h>

#include "foundation/platform/Platform.h"
#include "player/decode/DecodeLog.h"
#include "player/decode/PictureCap.h"

namespace VXA {

namespace {
// Bytes of zeros after the access unit: the bitstream reader fetches whole words.
constexpr size_t kInputPadding = 64;

// Guards the process-wide xvid initialisation, so that decoders created on several threads run it
// exactly once.
std::once_flag g_xvidInit;

void InitXvid() {
  xvid_gbl_init_t init;
  std::memset(&init, 0, sizeof(init));
  init.version = XVID_VERSION;
  init.cpu_flags = 0;
  init.debug = 0;
  xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
}

// Used only for the stride of plane 0. Planar formats get 1, which makes that stride the luma
// width.
int BytesPerPixel(int csp) {
  switch (csp) {
    case XVID_CSP_YUY2: return 2;
    case XVID_CSP_BGRA: return 4;
    default: return 1;
  }
}

bool SizeUsable(int w, int h) { return w > 0 && h > 0 && CPictureCap::Allows(w, h); }
}  // namespace

CMPEG4Decode::CMPEG4Decode(int width_, int height_) {
  width = width_ > 0 ? width_ : 0;
  height = height_ > 0 ? height_ : 0;
}

CMPEG4Decode::~CMPEG4Decode() { Close(); }

// Writes 17 bytes: 12 fixed bytes, a big-endian 32-bit word, then 0xA2. The word packs w into 13
// bits at bit 14 and h into the 13 low bits. For 352x288, v = 0xA8002000 | 0x580000 | 0x120 =
// 0xA8582120, giving bytes A8 58 21 20.
void CMPEG4Decode::BuildPrimingHeader(int w, int h, uint8_t out[17]) {
  static const uint8_t kStart[12] = {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40, 0x07};
  std::memcpy(out, kStart, sizeof(kStart));
  const uint32_t v = 0xA8002000u | ((static_cast<uint32_t>(w) & 0x1FFF) << 14) | (static_cast<uint32_t>(h) & 0x1FFF);
  out[12] = static_cast<uint8_t>(v >> 24);
  out[13] = static_cast<uint8_t>(v >> 16);
  out[14] = static_cast<uint8_t>(v >> 8);
  out[15] = static_cast<uint8_t>(v);
  out[16] = 0xA2;
}

int CMPEG4Decode::dec_init() {
  // xvid_global must run before the first xvid_decore, in every decoder.
  std::call_once(g_xvidInit, InitXvid);
  xvid_dec_create_t create;
  std::memset(&create, 0, sizeof(create));
  create.version = XVID_VERSION;
  create.width = 0;
  create.height = 0;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle) {
    HBX2::Platform::DebugOutput("xvid_failed failed\n");
    return 0;
  }
  handle = create.handle;
  // When the caller gave a size within the cap, that header goes through Run with no output
  // target. This lets xvid see a size before the stream's first access unit.
  if (SizeUsable(width, height)) {
    uint8_t header[17];
    BuildPrimingHeader(width, height, header);
    int got = 0;
    Run(header, sizeof(header), &got, XVID_CSP_NULL, nullptr, nullptr);
  }
  return 1;
}

bool CMPEG4Decode::ScaleFromScratch(int csp, uint8_t* dst) {
  AVPixelFormat format = AV_PIX_FMT_YUV420P;
  if (csp == XVID_CSP_YUY2) format = AV_PIX_FMT_YUYV422;
  if (csp == XVID_CSP_BGRA) format = AV_PIX_FMT_BGRA;
  scale = sws_getCachedContext(scale, streamWidth, streamHeight, AV_PIX_FMT_YUV420P, width, height, format,
                               SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!scale) return false;
  uint8_t* srcData[4];
  int srcLines[4];
  uint8_t* dstData[4];
  int dstLines[4];
  if (av_image_fill_arrays(srcData, srcLines, scratch.data(), AV_PIX_FMT_YUV420P, streamWidth, streamHeight, 1) < 0)
    return false;
  if (av_image_fill_arrays(dstData, dstLines, dst, format, width, height, 1) < 0) return false;
  // av_image_fill_arrays lays the planes out as Y, U, V. YV12 wants V before U, so the two chroma
  // destinations trade places.
  if (csp == XVID_CSP_YV12) std::swap(dstData[1], dstData[2]);
  return sws_scale(scale, srcData, srcLines, 0, streamHeight, dstData, dstLines) > 0;
}

int CMPEG4Decode::Run(const uint8_t* data, int length, int* got, int csp, uint8_t* out, uint8_t** picture) {
  *got = 0;
  // Each early return reports 1 with nothing delivered. Only a failed picture allocation makes Run
  // return -1.
  if (!handle || !data || length <= 0) return 1;
  // xvid allocates its pictures by the size of a layer header as soon as it reads one.
  int capWidth = 0, capHeight = 0;
  if (CPictureCap::Mpeg4OverCap(data, length, &capWidth, &capHeight)) {
    if (!capLogged) {
      capLogged = true;
      DecodeNotice("MPEG4: picture size %dx%d over the cap %dx%d, refused", capWidth, capHeight,
                   CPictureCap::Width(), CPictureCap::Height());
    }
    return 1;
  }
  input.assign(data, data + length);
  // The zeros after the copy are the padding the word reader needs. The vector keeps its capacity,
  // so a steady stream does not reallocate.
  input.resize(static_cast<size_t>(length) + kInputPadding, 0);
  const uint8_t* cursor = input.data();
  int remaining = length;
  do {
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.version = XVID_VERSION;
    // Pictures leave in the call that decodes them unless the stream's own header asks
    // for reordering (a header without that field would otherwise delay every picture).
    frame.general = XVID_LOWDELAY;
    frame.bitstream = const_cast<uint8_t*>(cursor);
    frame.length = remaining;
    frame.output.csp = XVID_CSP_NULL;

    // Where this call's picture goes: the caller's buffer when the size is fixed and the
    // stream still has it, else the scratch picture (the first picture too, as a header
    // later in the same access unit may still change the size); nothing while the
    // stream's size is unknown or unusable.
    uint8_t* target = nullptr;
    bool viaScratch = false;
    // XVID_CSP_NULL with no buffer still decodes, so the reference pictures stay current, but
    // nothing is written out.
    const bool wantsOutput = csp != XVID_CSP_NULL && (out || picture);
    if (wantsOutput && SizeUsable(streamWidth, streamHeight)) {
      if (sizeKnown && streamWidth == width && streamHeight == height) {
        target = out;
        if (picture) {
          if (!*picture) *picture = AllocPicture(width, height);
          // A picture that cannot be allocated ends the call with -1 before xvid sees the unit.
          if (!*picture) return -1;
          target = *picture;
        }
        frame.output.csp = csp;
        frame.output.plane[0] = target;
        frame.output.stride[0] = width * BytesPerPixel(csp);
      } else {
        viaScratch = true;
        scratch.resize(static_cast<size_t>(PlanarBytes(streamWidth, streamHeight)) + kInputPadding);
        frame.output.csp = XVID_CSP_I420;
        frame.output.plane[0] = scratch.data();
        frame.output.stride[0] = streamWidth;
      }
    }

    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof(stats));
    stats.version = XVID_VERSION;
    const int r = xvid_decore(handle, XVID_DEC_DECODE, &frame, &stats);
    // A layer header always updates the stream size. It replaces width and height only until the
    // first picture fixes them.
    if (stats.type == XVID_TYPE_VOL) {
      streamWidth = stats.data.vol.width;
      streamHeight = stats.data.vol.height;
      if (!sizeKnown && SizeUsable(streamWidth, streamHeight)) {
        width = streamWidth;
        height = streamHeight;
      }
    }
    // xvid_decore returns the bytes it consumed. Zero, a negative value or more than what is left
    // stops the loop with no picture.
    if (r < 1) break;
    if (r > remaining) break;
    cursor += r;
    remaining -= r;
    // A positive type means a picture was decoded, so at most one leaves per call. A header alone
    // lets the loop go on to the next part of the same unit while at least 2 bytes remain.
    if (stats.type > 0) {
      if (viaScratch) {
        // Only a picture decoded into scratch fixes the size. The direct path already requires
        // sizeKnown.
        if (!sizeKnown) {
          width = streamWidth;
          height = streamHeight;
          sizeKnown = true;
        }
        target = out;
        if (picture) {
          if (!*picture) *picture = AllocPicture(width, height);
          if (!*picture) return -1;
          target = *picture;
        }
      }
      // The scratch path reports a picture only when scaling succeeded.
      if (target) *got = viaScratch ? (ScaleFromScratch(csp, target) ? 1 : 0) : 1;
      break;
    }
  } while (remaining >= 2);
  return 1;
}

int CMPEG4Decode::DecodeYuy2(const uint8_t* data, uint8_t* out, int length, int* got) {
  // Run always writes through got, so a null from the caller is replaced by a local.
  int dummy = 0;
  return Run(data, length, got ? got : &dummy, XVID_CSP_YUY2, out, nullptr);
}

int CMPEG4Decode::DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) {
  int dummy = 0;
  return Run(data, length, got ? got : &dummy, XVID_CSP_YUY2, nullptr, picture);
}

int CMPEG4Decode::DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) {
  int dummy = 0;
  return Run(data, length, got ? got : &dummy, XVID_CSP_I420, nullptr, picture);
}

int CMPEG4Decode::DecodeYv12(const uint8_t* data, uint8_t* out, int length, int* got) {
  int dummy = 0;
  return Run(data, length, got ? got : &dummy, XVID_CSP_YV12, out, nullptr);
}

int CMPEG4Decode::DecodeBgra(const uint8_t* data, uint8_t* out, int length) {
  int got = 0;
  return Run(data, length, &got, XVID_CSP_BGRA, out, nullptr);
}

int CMPEG4Decode::Close() {
  // handle is cleared only when xvid reports the destroy as done.
  if (handle && xvid_decore(handle, XVID_DEC_DESTROY, nullptr, nullptr) == 0) handle = nullptr;
  sws_freeContext(scale);
  scale = nullptr;
  return 0;
}

}  // namespace VXA
