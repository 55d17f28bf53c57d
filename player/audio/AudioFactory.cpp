// No decoder is built in yet: every audio type plays as type 2 (sound open, frames
// accepted, nothing decoded).
#include "player/audio/AudioBase.h"

namespace VXA {

CAudioBase* CreateAudioDecoder(int audioType, CVXADecoder* owner) { return nullptr; }

}  // namespace VXA
