// CBaseDecode: one player's video codec. It turns one compressed access unit into a
// picture in the layout the player asks for, learns the picture size from the stream
// (the first size is kept), and hands pictures to the host's YUV callback.
//
// A codec is used by one thread at a time (the input caller for kind 0, the player thread
// for kind 1, the decode thread for kind 2, or VXAPlayer_DecodeFrame under the player's
// decoder lock); the YUV callback runs on that thread, after the player let go of its
// locks: decoding only prepares the callback's picture (RunPendingCallback calls it).
#pragma once

#include <cstdint>
#include <mutex>

#include "player/common/PictureView.h"

struct AVFrame;
struct AVPacket;

namespace VXA {

// The host's YUV callback: (user, planar 4:2:0 picture with rows packed plane by plane,
// byte count W*H*3/2, reserved 0).
typedef void (*YUVCallback)(long user, unsigned char* picture, int size, int reserved);

// One entry of the pipeline player's picture queue, prepared by AllocPictures.
struct VXAPicture {
  uint8_t* data = nullptr;  // YUY2, W*H*2 bytes, owned by the codec (AllocPictures/FreePictures)
  void* surface = nullptr;  // hardware surface, when hardware decoding
  int width = 0;
  int height = 0;
};

class CBaseDecode {
 public:
  virtual ~CBaseDecode();

  // >= 0 on success.
  virtual int dec_init() = 0;
  // Decode into `out` (YUY2, W*H*2). Always 1 (H.264: nothing done).
  virtual int DecodeYuy2(const uint8_t* data, uint8_t* out, int length, int* got) = 0;
  // Decode for display, and the YUV callback. A codec that keeps its decoded picture
  // (CurrentPicture) leaves *picture alone: the drawing path converts that picture once,
  // straight to the window. Others write YUY2 into *picture (allocated by the codec while
  // null, W*H*2 at the first size). 1 data consumed (got tells whether a picture
  // resulted), 0 decoding error, -1 the conversion could not be prepared (remembered).
  virtual int DecodeForDisplay(const uint8_t* data, uint8_t** picture, int length, int* got) = 0;
  // The picture of the last decode that gave one, as the codec keeps it (no copy); valid
  // until the next decode, Flush, Reset or Close. False when the codec keeps none.
  virtual bool CurrentPicture(PictureView* view) const { return false; }
  // Decode to planar 4:2:0, rows packed (Y, then U, then V) into *picture (allocated by the
  // codec while null). Results as DecodeForDisplay.
  virtual int DecodePlanar(const uint8_t* data, uint8_t** picture, int length, int* got) = 0;
  virtual int DecodeYv12(const uint8_t* data, uint8_t* out, int length, int* got) = 0;
  virtual int DecodeBgra(const uint8_t* data, uint8_t* out, int length) = 0;
  // Pipeline player: one decoder call on `packet`; the decoder's result (< 0 error).
  virtual int DecodePacket(AVFrame* frame, int* got, AVPacket* packet) { return -1; }
  virtual void Flush() = 0;
  // Drops the pictures the decoder still holds back for reordering (the last decoded
  // picture stays): the next access unit is a key frame after a gap.
  virtual void DropHeldPictures() {}
  // Puts out one picture the decoder holds back for reordering, as at the stream's end,
  // with its YUV callback prepared as DecodeForDisplay's: 1 with *got set while there was
  // one, 1 with *got 0 once there is none left (the decoder then expects a key frame).
  virtual int PutOutHeldPicture(int* got) {
    *got = 0;
    return 1;
  }
  // Pipeline player: convert `frame` into `picture` (YUY2).
  virtual void ConvertPicture(VXAPicture* picture, AVFrame* frame) {}
  // Pipeline player: prepare / release the two picture entries. 1 or -1.
  virtual int AllocPictures(VXAPicture* pictures) { return -1; }
  virtual int FreePictures(VXAPicture* pictures) { return -1; }
  virtual int Close() = 0;
  // Re-create the decoder after a device loss; true when it is usable again.
  virtual bool Reset() = 0;

  // The player's picture buffers: aligned for the converters, released with std::free.
  // PictureBytes covers both the YUY2 and the planar 4:2:0 layout of width x height, so
  // one buffer serves the display path and the planar path alike.
  static uint8_t* AllocPicture(int width, int height);
  static void FreePicture(uint8_t* picture);
  static int PictureBytes(int width, int height);
  // Planar 4:2:0 bytes with rows packed: W*H*3/2 for even sizes (chroma rounded up).
  static int PlanarBytes(int width, int height);

  // Any thread: the host sets its callback while the view decodes, so the pair has a
  // lock of its own instead of waiting for the picture lock between two decodes.
  void SetCallback(YUVCallback cb, long user) {
    std::lock_guard<std::mutex> g(callbackLock);
    callback = cb;
    callbackUser = user;
  }
  YUVCallback GetCallback(long* user) {
    std::lock_guard<std::mutex> g(callbackLock);
    *user = callbackUser;
    return callback;
  }
  // Calls the host with the picture the last decode prepared for it, if any. Decoding
  // thread, holding no lock of the player (the host may call any export from it).
  void RunPendingCallback() {
    YUVCallback cb = pendingCallback;
    pendingCallback = nullptr;
    if (cb != nullptr && pendingPicture != nullptr) cb(pendingUser, pendingPicture, pendingSize, 0);
  }

  int width = 0;
  int height = 0;
  uint8_t* callbackPicture = nullptr;  // W*H*3/2, allocated at the first delivery
  // -- decoding thread: the callback a decode prepared, with its user value and size
  YUVCallback pendingCallback = nullptr;
  uint8_t* pendingPicture = nullptr;  // callbackPicture, or the decoded picture itself
  long pendingUser = 0;
  int pendingSize = 0;

 private:
  std::mutex callbackLock;  // a leaf: guards the two below
  long callbackUser = 0;
  YUVCallback callback = nullptr;
};

}  // namespace VXA
