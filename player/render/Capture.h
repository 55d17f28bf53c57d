// Picture capture: writes a player's YUY2 picture (Y0 U Y1 V, width*height*2 bytes) to a
// file. Runs on the caller's thread.
#pragma once

#include <cstdint>

namespace VXA {

// format 0: bitmap file (32-bit BGRX, no palette, pixel data at byte 54, rows bottom-up);
//           result its size in bytes, -7 when the pixels cannot be made (no picture, bad
//           size), -6 when the file cannot be opened or written (no partial file is left).
// format 1: JPEG (quality 100); result the encoded size in bytes (0: nothing encoded, no
//           file), -7 when the pixels cannot be made, -6 when the file cannot be opened
//           or written.
// other formats: -1, nothing written.
int CapturePicture(const uint8_t* yuy2, int width, int height, const char* path, int format);

}  // namespace VXA
