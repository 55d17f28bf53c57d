/*
 * Holds the process-wide picture-size cap and reads the sizes that H.264 sequence parameter sets
 * and MPEG-4 part 2 video object layer headers announce, so an access unit can be checked before
 * it is decoded. The cap lives in two relaxed atomics: Configure and Reset write them and Allows
 * reads them. H264Check and Mpeg4OverCap scan an access unit for start codes and pass each
 * parameter set or layer header to a size reader. The size readers parse with a bit reader that
 * yields 0 past the end and records that it overran.
 */
#include "player/decode/PictureCap.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "foundation/StartCode.h"

namespace VXA {

namespace {

// Long and short side of the cap, at the default until Configure replaces them.
std::atomic<int> g_width{CPictureCap::kDefaultWidth};
std::atomic<int> g_height{CPictureCap::kDefaultHeight};

// Reads big-endian bit fields; bits past the end read as 0 and are remembered. With
// `unescape`, an emulation prevention byte (03 after 00 00) is skipped, as in H.264 units.
class CBitReader {
 public:
  CBitReader(const uint8_t* data, int length, bool unescape = false)
      : data_(data), length_(length > 0 ? length : 0), unescape_(unescape) {}
  // Bits are taken most significant first, fetching a byte whenever the current one is used up;
  // e.g. Get(3) on 0xA0 gives 101 = 5.
  uint32_t Get(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (bitsLeft_ == 0) NextByte();
      --bitsLeft_;
      value = (value << 1) | ((byte_ >> bitsLeft_) & 1u);
    }
    return value;
  }
  // Exp-Golomb code; false when longer than 32 bits or past the end.
  bool Ue(uint32_t* value) {
    // Counts zero bits up to the first 1; e.g. bits 00111 give zeros 2 and suffix 11, so (4 - 1) +
    // 3 = 6. A run past the end reads as zeros and stops at the overrun test.
    int zeros = 0;
    while (Get(1) == 0) {
      if (overrun_ || ++zeros > 31) return false;
    }
    // zeros <= 31: (2^zeros - 1) + a zeros-bit value stays below 2^32.
    *value = zeros == 0 ? 0 : ((1u << zeros) - 1) + Get(zeros);
    return !overrun_;
  }
  // Signed Exp-Golomb code; false as Ue.
  bool Se(int64_t* value) {
    // Code k maps to +(k+1)/2 for odd k and -k/2 for even k: 5 gives 3, 6 gives -3, 0 gives 0.
    uint32_t code = 0;
    if (!Ue(&code)) return false;
    *value = (code & 1) ? static_cast<int64_t>(code / 2) + 1 : -static_cast<int64_t>(code / 2);
    return true;
  }
  bool SkipUe(int count = 1) {
    uint32_t v;
    for (int i = 0; i < count; ++i)
      if (!Ue(&v)) return false;
    return true;
  }
  // A bit was asked for past the end.
  bool Overrun() const { return overrun_; }

 private:
  // Refills bitsLeft_ before any early return, so a read past the end still yields 8 zero bits per
  // byte.
  void NextByte() {
    bitsLeft_ = 8;
    // A 03 after two zero bytes is dropped and the zero run restarts, so 00 00 03 01 reads as 00
    // 00 01.
    if (unescape_ && zeros_ >= 2 && at_ < length_ && data_[at_] == 3) {
      ++at_;
      zeros_ = 0;
    }
    // Past the end each byte reads as 0 and overrun_ stays set, so callers can test once after a
    // run of Get calls.
    if (at_ >= length_) {
      overrun_ = true;
      byte_ = 0;
      return;
    }
    byte_ = data_[at_++];
    zeros_ = byte_ == 0 ? zeros_ + 1 : 0;
  }
  const uint8_t* data_;
  int length_;
  bool unescape_;
  int at_ = 0;
  int zeros_ = 0;
  uint32_t byte_ = 0;
  int bitsLeft_ = 0;
  bool overrun_ = false;
};

}  // namespace

bool CPictureCap::Configure(const char* text) {
  int w = 0, h = 0;
  char tail = 0;
  // The trailing %c turns any text after the height into a third conversion, so only an exact
  // WIDTHxHEIGHT gives 2; %6d limits each number to six digits.
  if (text == nullptr || std::sscanf(text, "%6dx%6d%c", &w, &h, &tail) != 2) return false;
  // Swapped so w is the long side: 2304x4096 is stored as 4096x2304, matching Allows, which
  // compares long and short sides.
  if (w < h) {
    int t = w;
    w = h;
    h = t;
  }
  // Both sides must reach the default and stay within kLimit, so the cap can be raised but not
  // lowered.
  if (w < kDefaultWidth || h < kDefaultHeight || w > kLimit || h > kLimit) return false;
  g_width.store(w, std::memory_order_relaxed);
  g_height.store(h, std::memory_order_relaxed);
  return true;
}

void CPictureCap::Reset() {
  g_width.store(kDefaultWidth, std::memory_order_relaxed);
  g_height.store(kDefaultHeight, std::memory_order_relaxed);
}

int CPictureCap::Width() { return g_width.load(std::memory_order_relaxed); }
int CPictureCap::Height() { return g_height.load(std::memory_order_relaxed); }

bool CPictureCap::Allows(int width, int height) {
  if (width < 0 || height < 0) return false;
  // Orientation does not matter: portrait 2304x4096 gives long 4096 and short 2304 and passes the
  // default cap, while 4097x100 fails on the long side.
  int longSide = width > height ? width : height;
  int shortSide = width > height ? height : width;
  return longSide <= Width() && shortSide <= Height();
}

bool CPictureCap::H264SpsSize(const uint8_t* sps, int length, int* width, int* height) {
  // Read through the cropping fields: a set cut short anywhere before them is refused.
  CBitReader b(sps, length, true);
  // Profile, constraint flags and level are the three bytes after the NAL header.
  uint32_t profile = b.Get(8);
  b.Get(16);  // constraint flags, level
  uint32_t id = 0;
  if (!b.Ue(&id) || id > 31) return false;
  // These profiles carry chroma format, bit depth and scaling matrix fields before
  // log2_max_frame_num; any other profile goes straight to it.
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135: {
      uint32_t chroma = 0;
      if (!b.Ue(&chroma) || chroma > 3) return false;
      if (chroma == 3) b.Get(1);
      if (!b.SkipUe(2)) return false;  // bit depths
      b.Get(1);
      if (b.Get(1)) {  // scaling matrices
        for (int list = 0; list < (chroma == 3 ? 12 : 8); ++list) {
          if (!b.Get(1)) continue;
          int last = 8, next = 8;
          // The first 6 lists hold 16 entries and the rest 64; a list ends early once the next
          // scale reaches 0.
          for (int j = 0; j < (list < 6 ? 16 : 64) && next != 0; ++j) {
            int64_t delta = 0;
            // delta_scale is -128..127: anything else is no H.264 set.
            if (!b.Se(&delta) || delta < -128 || delta > 127) return false;
            // Scales wrap modulo 256, e.g. last 8 with delta -10 gives (8 - 10 + 256) % 256 = 254.
            next = (last + static_cast<int>(delta) + 256) % 256;
            if (next != 0) last = next;
          }
        }
      }
      break;
    }
    default:
      break;
  }
  uint32_t pocType = 0;
  if (!b.SkipUe() || !b.Ue(&pocType) || pocType > 2) return false;  // log2_max_frame_num, poc type
  if (pocType == 0) {
    if (!b.SkipUe()) return false;
  } else if (pocType == 1) {
    b.Get(1);
    uint32_t cycle = 0;
    // A cycle over 255 is refused, which bounds how many codes are skipped.
    if (!b.SkipUe(2) || !b.Ue(&cycle) || cycle > 255 || !b.SkipUe(static_cast<int>(cycle))) return false;
  }
  uint32_t mbsWide = 0, unitsHigh = 0;
  if (!b.SkipUe()) return false;  // reference frames
  b.Get(1);
  if (!b.Ue(&mbsWide) || !b.Ue(&unitsHigh)) return false;
  uint32_t frameMbsOnly = b.Get(1);
  if (!frameMbsOnly) b.Get(1);  // adaptive frame/field
  b.Get(1);                     // direct 8x8 inference
  if (b.Get(1) && !b.SkipUe(4)) return false;  // cropping
  b.Get(1);                                     // VUI present
  // The plain Get calls do not test the end, so this single test refuses a set cut short in any of
  // those fields.
  if (b.Overrun()) return false;
  // Coded size before cropping: mbsWide 119, unitsHigh 67 and frame_mbs_only 1 give 1920 x 1088;
  // field coding doubles the height. Values up to 2^32 - 1 fit in int64 and are clamped, so Allows
  // then refuses them.
  int64_t w = (static_cast<int64_t>(mbsWide) + 1) * 16;
  int64_t h = (static_cast<int64_t>(unitsHigh) + 1) * 16 * (frameMbsOnly ? 1 : 2);
  *width = static_cast<int>(w > INT32_MAX ? INT32_MAX : w);
  *height = static_cast<int>(h > INT32_MAX ? INT32_MAX : h);
  return true;
}

int CPictureCap::H264Check(const uint8_t* data, int length, int* width, int* height) {
  // Null or empty input holds no parameter set and is allowed.
  if (data == nullptr || length <= 0) return kH264Allowed;
  const size_t size = static_cast<size_t>(length);
  ptrdiff_t at = HBX2::NextStartCode(data, size, 0);
  while (at >= 0) {
    // The following unit's start, searched past this start code's three bytes; it also marks where
    // this set ends.
    const ptrdiff_t next = HBX2::NextStartCode(data, size, static_cast<size_t>(at) + 3);
    const int i = static_cast<int>(at);
    // NAL unit type 7 is a sequence parameter set; the set is read from i + 4, after its header
    // byte.
    if ((data[i + 3] & 0x1f) == 7) {
      // The set ends where the next unit starts.
      const int end = next >= 0 ? static_cast<int>(next) : length;
      int w = 0, h = 0;
      if (!H264SpsSize(data + i + 4, end - i - 4, &w, &h)) {
        *width = 0;
        *height = 0;
        return kH264Unreadable;
      }
      if (!Allows(w, h)) {
        *width = w;
        *height = h;
        return kH264OverCap;
      }
    }
    at = next;
  }
  return kH264Allowed;
}

bool CPictureCap::Mpeg4VolSize(const uint8_t* vol, int length, int* width, int* height) {
  // Short data never fails here: missing bits read 0, so a truncated header yields size 0, which
  // Allows accepts.
  CBitReader b(vol, length);
  b.Get(1);  // random_accessible_vol
  b.Get(8);  // video_object_type_indication
  uint32_t verid = 1;
  if (b.Get(1)) {  // is_object_layer_identifier
    verid = b.Get(4);
    b.Get(3);
  }
  if (b.Get(4) == 15) b.Get(16);  // extended pixel aspect ratio
  if (b.Get(1)) {                 // vol_control_parameters
    b.Get(3);                     // chroma_format, low_delay
    if (b.Get(1)) b.Get(79);      // vbv_parameters
  }
  uint32_t shape = b.Get(2);
  if (shape == 3 && verid != 1) b.Get(4);
  b.Get(1);
  uint32_t resolution = b.Get(16);
  b.Get(1);
  if (b.Get(1)) {  // fixed_vop_rate: the increment takes as many bits as resolution - 1
    // The loop gives the smallest bit count whose power of two reaches resolution, at most 16;
    // e.g. resolution 30 needs 5 bits (32 >= 30), and resolution 1 still reads 1 bit.
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    b.Get(bits);
  }
  // Only a rectangular shape (0) is followed by width and height, each 13 bits after a marker bit.
  if (shape != 0) return false;
  b.Get(1);
  *width = static_cast<int>(b.Get(13));
  b.Get(1);
  *height = static_cast<int>(b.Get(13));
  return true;
}

bool CPictureCap::Mpeg4OverCap(const uint8_t* data, int length, int* width, int* height) {
  if (data == nullptr || length <= 0) return false;
  const size_t size = static_cast<size_t>(length);
  // The scan resumes one byte past each start code, so every header in the unit is examined.
  for (ptrdiff_t at = HBX2::NextStartCode(data, size, 0); at >= 0; at = HBX2::NextStartCode(data, size, at + 1)) {
    const int i = static_cast<int>(at);
    // Start code values 0x20 to 0x2F mark video object layer headers.
    if ((data[i + 3] & 0xf0) != 0x20) continue;
    int w = 0, h = 0;
    // A header that is not rectangular, or whose size is within the cap, lets the scan go on to
    // the next one.
    if (Mpeg4VolSize(data + i + 4, length - i - 4, &w, &h) && !Allows(w, h)) {
      *width = w;
      *height = h;
      return true;
    }
  }
  return false;
}

}  // namespace VXA
