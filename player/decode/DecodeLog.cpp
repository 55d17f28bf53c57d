/*
 * Routes decoder log lines: each is formatted into a fixed buffer and passed to the writer held in
 * an atomic pointer, or to the platform's debug output while none is set; notices also go to a
 * separate notice writer.
 */
#include "player/decode/DecodeLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/platform/Platform.h"

namespace VXA {

namespace {
// Read by any decoding thread; the pointer itself is the only shared state.
std::atomic<DecodeLogWriter> g_writer{nullptr};
std::atomic<DecodeLogWriter> g_noticeWriter{nullptr};

void WriteLine(const char* line) {
  DecodeLogWriter writer = g_writer.load(std::memory_order_acquire);
  if (writer) {
    writer(line);
  } else {
    HBX2::Platform::DebugPrintf("%s\n", line);
  }
}
}  // namespace

void SetDecodeLogWriter(DecodeLogWriter writer) { g_writer.store(writer, std::memory_order_release); }

void SetDecodeLogWriterIfUnset(DecodeLogWriter writer) {
  DecodeLogWriter expected = nullptr;
  // Only a null writer is replaced; when one exists, expected receives it and the result is
  // ignored.
  g_writer.compare_exchange_strong(expected, writer, std::memory_order_acq_rel);
}

void DecodeLog(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer lines at 511 characters and always terminates the buffer.
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  WriteLine(line);
}

void SetDecodeNoticeWriter(DecodeLogWriter writer) { g_noticeWriter.store(writer, std::memory_order_release); }

void DecodeNotice(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  DecodeLogWriter notice = g_noticeWriter.load(std::memory_order_acquire);
  // A notice reaches both sinks: the notice writer when set, then the debug writer or output.
  if (notice) notice(line);
  WriteLine(line);
}

}  // namespace VXA
