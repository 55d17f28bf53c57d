// The player library's configuration reader and the picture-size setting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/VXAContext.h"
#include "player/decode/PictureCap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  VXA::ConfigValues values;
  // Configure gets the parsed setting first, then the whole raw text.
  VXA::ParseConfigText(text.c_str(), &values);
  VXA::CPictureCap::Configure(values.maxPictureSize.c_str());
  VXA::CPictureCap::Configure(text.c_str());
  // Reset runs after each input, so the next input starts from the reset state.
  VXA::CPictureCap::Reset();
  return 0;
}
