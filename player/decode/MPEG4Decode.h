// CMPEG4Decode: MPEG-4 part 2 over xvidcore, decoding on the calling thread.
//
// The decoder is primed with a video object layer header of the creation size, so a
// stream that starts without its own header still decodes; a header in the stream
// replaces that size until the first picture is written. From then on the size is kept:
// pictures of another size are decoded into an internal buffer and scaled to the first
// size (fast bilinear), so the caller's buffer is never written past its first layout.
// The MPEG-4 codec does not call the YUV callback.
#pragma once

#include <cstdint>
#include <vector>

#include "player/decode/BaseDecode.h"

struct SwsContext;

namespace VXA {

class CMPEG4Decode : public CBaseDecode {
 public:
  CMPEG4Decode(int width, int height);
  ~CMPEG4Decode() override;

  // Always >= 0: without a decoder handle no picture is ever produced.
  int dec_init() override;
  // got: 1 when a picture was written (a header alone gives 0). Always 1, or -1 when the
  // player picture could not be allocated.
  int DecodeYuy2(const uint8_t* data, uint8_t* out, int length, int* got) override;
  int DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) override;
  int DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) override;
  int DecodeYv12(const uint8_t* data, uint8_t* out, int length, int* got) override;
  int DecodeBgra(const uint8_t* data, uint8_t* out, int length) override;
  void Flush() override {}
  int Close() override;
  bool Reset() override { return true; }

  // The 17-byte video object layer header that carries width x height (13 bits each).
  static void BuildPrimingHeader(int width, int height, uint8_t out[17]);

  // The size of the stream's latest video object layer (0 before one was seen).
  int StreamWidth() const { return streamWidth; }
  int StreamHeight() const { return streamHeight; }

 private:
  // The shared decoding loop. out: the caller's buffer at width x height, or null;
  // picture: a player picture to allocate at the first picture, or null.
  int Run(const uint8_t* data, int length, int* got, int csp, uint8_t* out, uint8_t** picture);
  bool ScaleFromScratch(int csp, uint8_t* dst);

  void* handle = nullptr;
  bool sizeKnown = false;  // width/height fixed by the first picture written
  bool capLogged = false;  // an access unit over the picture-size cap was logged
  int streamWidth = 0;
  int streamHeight = 0;
  std::vector<uint8_t> input;    // padded copy of the access unit
  std::vector<uint8_t> scratch;  // 4:2:0 picture at the stream's size, when it differs
  SwsContext* scale = nullptr;
};

}  // namespace VXA
