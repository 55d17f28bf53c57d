/*
 * Maps an audio type code to a decoder made without exceptions, so a failed allocation yields null
 * just as an unknown type does; the AMR decoders take their band's entry points from amr.
 */
#include <new>

#include "player/audio/AACDecoder.h"
#include "player/audio/AMRDecoder.h"
#include "player/audio/AudioBase.h"
#include "player/audio/G711Decoder.h"

namespace VXA {

CAudioBase* CreateAudioDecoder(int audioType, IPcmSink* sink, const AmrLibrary* amr) {
  switch (audioType) {
    case 0: return new (std::nothrow) CG711A_Decoder(sink);
    case 1: return new (std::nothrow) CG711U_Decoder(sink);
    case 3: return new (std::nothrow) CAAC_Decoder(sink);
    case 4: return amr != nullptr ? new (std::nothrow) CAMR_NB_Decoder(sink, amr->nb) : nullptr;
    case 5: return amr != nullptr ? new (std::nothrow) CAMR_WB_Decoder(sink, amr->wb) : nullptr;
    default: return nullptr;
  }
}

}  // namespace VXA
