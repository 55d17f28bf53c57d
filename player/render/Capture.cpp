// Placeholder until capture lands.
#include "player/render/Capture.h"

namespace VXA {

int CapturePicture(const uint8_t*, int, int, const char*, int) { return -1; }

}  // namespace VXA
