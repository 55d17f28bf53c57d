// The largest picture a stream may announce. Both codecs check every access unit against
// it before their decoder sees it, so a hostile header never makes a decoder allocate
// pictures of its size: such access units are refused, and so are H.264 parameter sets
// that cannot be read (each codec logs its first refusal to the notice log, which is
// written without the library's debug switch).
//
// The cap is 4096 x 2304 in either orientation unless "VXA_Player.ini" raises it (key
// MaxPictureSize, "WIDTHxHEIGHT", at most 16384 x 16384). Set once at library start-up.
#pragma once

#include <cstdint>

namespace VXA {

class CPictureCap {
 public:
  static constexpr int kDefaultWidth = 4096;
  static constexpr int kDefaultHeight = 2304;
  static constexpr int kLimit = 16384;

  // A text "WIDTHxHEIGHT" from the configuration; sizes below the default or not of that
  // form are ignored. False when ignored.
  static bool Configure(const char* text);
  // Back to the default (tests, library shutdown).
  static void Reset();

  // The long side within the cap's width and the short side within its height.
  static bool Allows(int width, int height);
  static int Width();
  static int Height();

  // The first H.264 sequence parameter set of `data` (Annex B start codes, each set
  // ending where the next unit starts) that is refused: kH264OverCap with its coded size,
  // or kH264Unreadable (width and height 0) when it cannot be read in full through its
  // cropping fields or holds values no H.264 set has. kH264Allowed when there is none.
  static constexpr int kH264Allowed = 0;
  static constexpr int kH264OverCap = 1;
  static constexpr int kH264Unreadable = 2;
  static int H264Check(const uint8_t* data, int length, int* width, int* height);
  // The coded size of a sequence parameter set (the NAL unit after its 1-byte header,
  // emulation prevention bytes still in, `length` bytes to its end); false when it cannot
  // be read in full.
  static bool H264SpsSize(const uint8_t* sps, int length, int* width, int* height);

  // The size in the first MPEG-4 part 2 video object layer header of `data` whose size is
  // over the cap; false when every such header is within it (or there is none).
  static bool Mpeg4OverCap(const uint8_t* data, int length, int* width, int* height);
  // The size of a video object layer header starting after its 4-byte start code: false
  // when the layer is not rectangular (no size in the header). Bits past the end read 0,
  // as they do for the decoder, which sees the data zero-padded.
  static bool Mpeg4VolSize(const uint8_t* vol, int length, int* width, int* height);
};

}  // namespace VXA
