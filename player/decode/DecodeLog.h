// The debug-log sink of the video decoding code: codec and decoder set-up lines go to the
// player library's debug log once the library has installed its writer; until then (and
// in tests that install nothing) they go to the debug output.
#pragma once

namespace VXA {

// writer receives one line without its line end. Null restores the debug output.
// Installed once at library start-up, before any player exists.
typedef void (*DecodeLogWriter)(const char* line);
void SetDecodeLogWriter(DecodeLogWriter writer);
// Installs writer unless one is installed already (the library's set-up uses this, so a
// writer installed before it stays).
void SetDecodeLogWriterIfUnset(DecodeLogWriter writer);

void DecodeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace VXA
