#include "player/decode/BaseDecode.h"

#include <cstdlib>

namespace VXA {

CBaseDecode::~CBaseDecode() { std::free(callbackPicture); }

}  // namespace VXA
