// Placeholder until the codecs land: no codec, no renderer.
#include "player/decode/DecoderInit.h"

#include "player/VXADecoder.h"

namespace VXA {

bool DecoderInit(CVXADecoder* player) { return player->Init(); }

}  // namespace VXA
