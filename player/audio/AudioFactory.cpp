#include <new>

#include "player/VXAContext.h"
#include "player/audio/AACDecoder.h"
#include "player/audio/AMRDecoder.h"
#include "player/audio/AudioBase.h"
#include "player/audio/G711Decoder.h"

namespace VXA {

CAudioBase* CreateAudioDecoder(int audioType, CVXADecoder* owner) {
  switch (audioType) {
    case 0: return new (std::nothrow) CG711A_Decoder(owner);
    case 1: return new (std::nothrow) CG711U_Decoder(owner);
    case 3: return new (std::nothrow) CAAC_Decoder(owner);
    case 4:
    case 5: {
      CVXAContext* context = CurrentContext();
      if (context == nullptr) return nullptr;
      if (audioType == 4) {
        return new (std::nothrow) CAMR_NB_Decoder(owner, {context->amrNbInit, context->amrNbExit, context->amrNbDecode});
      }
      return new (std::nothrow) CAMR_WB_Decoder(owner, {context->amrWbInit, context->amrWbExit, context->amrWbDecode});
    }
    default: return nullptr;
  }
}

}  // namespace VXA
