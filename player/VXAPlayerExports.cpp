// The VXAPlayer_* exports: validate, look the player up (pinning it for the call), call
// one player operation, answer with its code. No exception leaves an export.
#include "vxa_player.h"

#include <memory>

#include "player/VXAContext.h"
#include "player/VXADecoder.h"
#include "player/VXAPlayerList.h"

namespace {

using VXA::CVXAContext;
using VXA::CVXADecoder;

using VXA::UsableContext;

// Any exception becomes -1, the same code as a missing library.
template <class F>
int Guarded(F body) {
  try {
    return body();
  } catch (...) {
    return -1;
  }
}

// Runs op(player) on a known handle: -1 without a usable library, -5 for an unknown one.
template <class F>
int WithPlayer(int handle, F op) {
  // The context and player pointers are held for the whole op, so a concurrent VXAPlayer_DelPlayer
  // cannot free the player during the call.
  return Guarded([&]() -> int {
    std::shared_ptr<CVXAContext> context = UsableContext();
    if (context == nullptr) return -1;
    std::shared_ptr<CVXADecoder> player = context->FindPlayer(handle);
    if (player == nullptr) return -5;
    return op(*player);
  });
}

// The int passes through uint32_t, so -1 becomes 4294967295 before it is converted to WindowId.
VXA::WindowId ToWindow(int window) { return static_cast<VXA::WindowId>(static_cast<uint32_t>(window)); }

}  // namespace

extern "C" {

int VXAPlayer_Init(void) {
  return Guarded([]() { return VXA::LibraryInit(); });
}

int VXAPlayer_DeInit(void) {
  return Guarded([]() { return VXA::LibraryDeInit(); });
}

int VXAPlayer_AddPlayerEx(int width, int height, int window, int codec, int option, int kind) {
  return Guarded([&]() -> int {
    std::shared_ptr<CVXAContext> context = UsableContext();
    if (context == nullptr) return -1;
    int handle = context->AddPlayer(width, height, ToWindow(window), codec, option, kind);
    // Valid handles are greater than 1; any other AddPlayer result, -1 included, is reported as
    // -4.
    return handle > 1 ? handle : -4;
  });
}

int VXAPlayer_AddPlayer(int width, int height, int window, int codec, int option) {
  return VXAPlayer_AddPlayerEx(width, height, window, codec, option, VXA::kKindPlayer);
}

int VXAPlayer_InputFrame(int handle, const unsigned char* data, int length, int type) {
  // This entry point carries no timestamp, so both halves are 0.
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.Input(data, length, type, 0, 0); });
}

int VXAPlayer_InputFrame_t64(int handle, const unsigned char* data, int length, int type,
                             unsigned int timestamp_low, unsigned int timestamp_high) {
  return Guarded([&]() -> int {
    if (UsableContext() == nullptr) return -1;
    // Length is checked before the lookup, so a bad length gives -9 even for an unknown handle,
    // though -1 still comes first when there is no usable library.
    if (length <= 0) return -9;
    return WithPlayer(handle, [&](CVXADecoder& p) {
      return p.Input(data, length, type, timestamp_low, timestamp_high);
    });
  });
}

int VXAPlayer_InputFrameEx(int handle, const unsigned char* data, int length, int type, unsigned int timestamp) {
  // The 32-bit timestamp becomes the low half, with the high half 0.
  return VXAPlayer_InputFrame_t64(handle, data, length, type, timestamp, 0);
}

int VXAPlayer_DecodeFrame(int handle, const unsigned char* data, int length, int reserved,
                          unsigned char* picture, int* picture_length) {
  // A result of 0 passes through, and 1 copies the planar picture. Any other result also returns 1
  // but copies nothing. picture_length is written only for a positive byte count and a non-null
  // pointer.
  return WithPlayer(handle, [&](CVXADecoder& p) -> int {
    int result = p.DecodeToPicture(data, length);
    if (result == 0) return 0;
    if (result == 1) {
      int bytes = p.CopyPlanarPicture(picture);
      if (bytes > 0 && picture_length != nullptr) *picture_length = bytes;
    }
    return 1;
  });
}

int VXAPlayer_ControlEx(int handle, int command) {
  // A false from Control maps to -8.
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.Control(command) ? 0 : -8; });
}

int VXAPlayer_GetCacheCountEx(int handle) {
  // For a kind 1 player this is a count of bytes waiting, not frames.
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.GetCacheCount(); });
}

int VXAPlayer_ClearBufferEx(int handle) {
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.ClearBuffer() ? 0 : -8; });
}

int VXAPlayer_DrainBufferEx(int handle) {
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.DrainBuffer(); });
}

int VXAPlayer_Refresh(int handle) {
  return WithPlayer(handle, [&](CVXADecoder& p) {
    p.Redraw();
    return 0;
  });
}

int VXAPlayer_SetOSD(int handle, int index, const char* text, int x, int y, int color) {
  return WithPlayer(handle, [&](CVXADecoder& p) {
    p.SetOSD(index, text, x, y, color);
    return 0;
  });
}

int VXAPlayer_Capture(int handle, const char* path, int format) {
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.Capture(path, format); });
}

int VXAPlayer_OpenSound(int handle, int audio_type) {
  return Guarded([&]() -> int {
    if (UsableContext() == nullptr) return -1;
    VXA::DebugLog("VXAPlayer_OpenSound hHandle=%d,iAudioType=%d", handle, audio_type);
    // The sample rate is always 8000.
    return WithPlayer(handle, [&](CVXADecoder& p) { return p.OpenSound(audio_type, 8000) ? 0 : -8; });
  });
}

int VXAPlayer_CloseSound(int handle) {
  return Guarded([&]() -> int {
    if (UsableContext() == nullptr) return -1;
    VXA::DebugLog("VXAPlayer_CloseSound hHandle=%d", handle);
    return WithPlayer(handle, [&](CVXADecoder& p) {
      p.CloseSound();
      return 0;
    });
  });
}

int VXAPlayer_GetResolution(int handle, int* width, int* height) {
  return WithPlayer(handle, [&](CVXADecoder& p) { return p.GetResolution(width, height); });
}

int VXAPlayer_DelPlayer(int handle) {
  return Guarded([&]() -> int {
    std::shared_ptr<CVXAContext> context = UsableContext();
    if (context == nullptr) return -1;
    // An unknown handle still gives 0, since the removal ignores it.
    context->RemovePlayer(handle);
    return 0;
  });
}

int VXAPlayer_SetYUVCallBack(int handle, VXAPlayer_YUVCallBack callback, int reserved, long user) {
  return WithPlayer(handle, [&](CVXADecoder& p) {
    p.SetYUVCallback(callback, user);
    return 0;
  });
}

}  // extern "C"
