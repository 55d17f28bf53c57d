// The log sinks of the video decoding code. DecodeLog: codec and decoder set-up lines go
// to the player library's debug log once the library has installed its writer; until then
// (and in tests that install nothing) they go to the debug output. DecodeNotice: what a
// host needs to know without the debug switch (a stream refused); such a line goes to the
// notice writer and to the debug log as well.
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

// The notice writer; null: the line goes to the debug log only. Installed at library
// start-up, before any player exists.
void SetDecodeNoticeWriter(DecodeLogWriter writer);
void DecodeNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace VXA
