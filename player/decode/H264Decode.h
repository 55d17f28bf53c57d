// CH264Decode: H.264 over libavcodec, software decoding on the calling thread. The decoded
// picture is kept as libavcodec gives it (CurrentPicture); the drawing path scales it
// straight to the window, and YUY2 is made only when asked for.
//
// One access unit in, at most one picture out per call: the decoder runs with one thread,
// so a stream without reordering gives its picture in the same call; a stream with
// B-frames gives its pictures in display order, late by the stream's reorder depth.
//
// The first decoded picture fixes width and height. Pictures of another size or pixel
// format later in the stream are scaled to the first size (fast bilinear) wherever a
// buffer is handed out (planar pictures, the YUV callback, the pipeline's YUY2), so every
// buffer keeps the first layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "player/decode/BaseDecode.h"

struct AVCodec;
struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct SwsContext;

namespace VXA {

class CVaapiContext;

class CH264Decode : public CBaseDecode {
 public:
  // window: X11 window id (kept for the hardware path; 0 for none). width, height: the
  // size the caller expects, 0 when unknown; the stream's first picture replaces it.
  // hardwareWanted: dec_init sets hardware decoding up (falling back to software).
  CH264Decode(unsigned long window, int width, int height, bool hardwareWanted = false);
  ~CH264Decode() override;

  int dec_init() override;
  int DecodeYuy2(const uint8_t* data, uint8_t* out, int length, int* got) override;
  int DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) override;
  int DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) override;
  bool CurrentPicture(PictureView* view) const override;
  int DecodeYv12(const uint8_t* data, uint8_t* out, int length, int* got) override;
  int DecodeBgra(const uint8_t* data, uint8_t* out, int length) override;
  // Returns the packet's size when it was taken, < 0 on a decoding error.
  int DecodePacket(AVFrame* frame, int* got, AVPacket* packet) override;
  void Flush() override;
  void DropHeldPictures() override;
  int PutOutHeldPicture(int* got) override;
  void ConvertPicture(VXAPicture* picture, AVFrame* frame) override;
  int AllocPictures(VXAPicture* pictures) override;
  int FreePictures(VXAPicture* pictures) override;
  int Close() override;
  bool Reset() override;

  // The codec context allocated ahead of dec_init, which opens it: libavcodec clears
  // about 750 KB of new pages for it, the bulk of a set-up, which a caller can so do
  // before it takes the lock that other players' set-ups wait for. Null on failure.
  static AVCodecContext* PrepareContext();
  static void FreeContext(AVCodecContext** prepared);
  // Takes over a context of PrepareContext (null: dec_init allocates its own).
  void AdoptContext(AVCodecContext* prepared);

  unsigned long Window() const { return window; }
  // Hardware decoding is set up (dec_init) and has not failed since.
  bool HardwareReady() const;

 private:
  // The library's configuration asks for hardware decoding. Pictures decoded on the
  // hardware are downloaded to memory; the planar picture and the YUV callback then carry
  // NV12.
  const bool hardwareWanted;
  // 0 not prepared, 1 ready, -1 failed (remembered: display decoding answers -1).
  int conversionState = 0;
  // The decoder was told the stream ended (PutOutHeldPicture) and gives its held pictures.
  bool draining = false;
  bool OpenContext();
  void CloseContext();
  // Sends one access unit; `frame` holds the newest picture it gave. 1 taken, 0 error.
  int DecodeAccessUnit(const uint8_t* data, int length, bool* got);
  void TakeSize(const AVFrame* picture);
  // True when the access unit announces a picture over the cap (logged once).
  bool SizeRefused(const uint8_t* data, int length);
  // Checks the size once (remembered in conversionState) and allocates the player
  // picture when `picture` points at null.
  bool PrepareConversion(uint8_t** picture);
  // Converts `src` into `dst` (first size) as YUY2 or packed planar 4:2:0.
  bool WriteYuy2(const AVFrame* src, uint8_t* dst);
  bool WritePlanar(const AVFrame* src, uint8_t* dst);
  void DeliverCallback(const AVFrame* src);
  // Software pictures whose planes fit rows packed are decoded into one buffer with Y, U
  // and V one after the other, the layout the YUV callback hands out: the callback then
  // gets the decoded picture itself, with no copy. Other pictures use libavcodec's own
  // buffers.
  static int GetPackedBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  // A pool buffer of `size` bytes whose first `pictureBytes` (the planes) are left as
  // they are.
  static AVBufferRef* AllocPictureBuffer(void* pictureBytes, size_t size);
  // True when `src` is such a picture at the callback's size.
  bool IsPacked(const AVFrame* src) const;
  // The hardware path failed: software decoding from the next access unit on.
  void HardwareFailed(const char* reason);

  unsigned long window = 0;
  bool sizeKnown = false;
  const AVCodec* decoder = nullptr;
  AVCodecContext* context = nullptr;
  AVCodecContext* preparedContext = nullptr;  // AdoptContext's, until OpenContext uses it
  AVFrame* frame = nullptr;       // newest decoded picture
  AVFrame* spareFrame = nullptr;  // receive target, swapped with frame
  // The picture of the pending callback when handed out as decoded: its own reference, so
  // that a decode on another thread (VXAPlayer_DecodeFrame) cannot free it during the call.
  AVFrame* callbackFrame = nullptr;
  AVPacket* packet = nullptr;
  bool capLogged = false;
  // Padded input buffers, reused once the decoder let go of them: no allocation of the
  // size of a frame per access unit.
  AVBufferPool* inputPool = nullptr;
  int inputPoolBytes = 0;
  AVBufferPool* picturePool = nullptr;  // buffers of GetPackedBuffer
  int picturePoolBytes = 0;
  SwsContext* yuy2Scale = nullptr;    // any decoded layout -> YUY2 at the first size (pipeline)
  SwsContext* planarScale = nullptr;  // other sizes or formats -> 4:2:0 at the first size
  std::unique_ptr<CVaapiContext> hw;  // created by dec_init
  bool pictureFromHardware = false;   // the newest picture was decoded on the hardware
};

}  // namespace VXA
