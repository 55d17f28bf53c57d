#include "player/decode/DecoderInit.h"

#include <cstdint>
#include <new>
#include <utility>

#include "player/VXAContext.h"
#include "player/VXADecoder.h"
#include "player/decode/DecodeLog.h"
#include "player/decode/H264Decode.h"
#include "player/decode/MPEG4Decode.h"

namespace VXA {

namespace {
// The codecs' own lines go to the same debug log as the set-up steps.
void WriteDecodeLine(const char* line) { DebugLog("%s", line); }
}  // namespace

bool DecoderInit(CVXADecoder* player) {
  SetDecodeLogWriterIfUnset(&WriteDecodeLine);
  const int width = player->width.load(std::memory_order_relaxed);
  const int height = player->height.load(std::memory_order_relaxed);
  DecodeLog("-------------------------------------------Decoder Init!");
  DecodeLog("1.Decoder Init in8: Step in 1!");
  DecodeLog("1.1 ---  Decoder Init width = %d, Height = %d", width, height);

  if (player->m_pDecode == nullptr) {
    CBaseDecode* codec;
    if (player->codecSelector == 0) {
      auto* h264 = new (std::nothrow) CH264Decode(player->window, width, height);
      const CVXAContext* library = CurrentContext();
      if (h264 != nullptr) {
        h264->hardwareWanted = library != nullptr && library->hardwareWanted;
        h264->AdoptContext(std::exchange(player->preparedContext, nullptr));
      }
      codec = h264;
    } else {
      codec = new (std::nothrow) CMPEG4Decode(width, height);
    }
    if (codec == nullptr) return false;
    // Owned by the player from here on: Release() closes and deletes it, also after a
    // failed set-up.
    player->m_pDecode = codec;
    DecodeLog("2.Decoder Init in8: begin dec_init 2!");
    if (codec->dec_init() < 0) {
      DecodeLog("Decoder Init: m_pDecode->dec_init() failed!!!!!!!!!!!!!!!!!!");
      return false;
    }
  }
  CBaseDecode* codec = player->m_pDecode;
  auto* h264 = codec->noHardwareRenderer == 0 ? dynamic_cast<CH264Decode*>(codec) : nullptr;

  // The codec downloads hardware pictures to memory, so the player draws, captures and
  // hands out pictures on its memory path either way.
  player->hardwareDecoding = false;
  DecodeLog(h264 != nullptr && h264->HardwareReady() ? "3.Decoder Init in8: use dxva 3!"
                                                     : "3.Decoder Init in8: use ffmpeg entirely 3!");
  DecodeLog("4.Decoder Init in8: begin Open AAC 4!");

  if (player->window == 0) {
    DecodeLog("Decoder Init in8: hWnd is NULL.jump!%lu",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(codec)));
    player->drawOption = 3;
  }
  if (player->renderer == nullptr) {
    if (h264 != nullptr) {
      DecodeLog("5.Decoder Init in8: begin Creat D3DRenderVA 5!");
      player->renderer = new (std::nothrow) CD3DRender(h264->HwContext());
    } else {
      DecodeLog("5.Decoder Init in8: begin Creat D3DRenderNULL 5!");
      player->renderer = new (std::nothrow) CD3DRender(nullptr);
    }
    if (player->renderer == nullptr) {
      DecodeLog("Decoder Init: Creat D3DRender failed!!!!!!!!!!!!!!!!!!!!!!!");
      return false;
    }
  }
  if (!player->Init()) return false;
  DecodeLog("6.Decoder Init in8: Init done 6!");
  return true;
}

}  // namespace VXA
