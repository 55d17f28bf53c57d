/*
 * Writes request-log lines and benchmark frame-log lines for many connection threads. Write stamps
 * each entry with the milliseconds since construction, renders it as one line, and writes and
 * flushes it under `lock`. The frame log has its own file and lock and is flushed only when
 * FlushFrames is called.
 */
#include "RequestLog.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace MXSIM {

std::string ToCompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Empty indentation makes the writer emit the whole value on one line.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

CRequestLog::CRequestLog() : start(std::chrono::steady_clock::now()), file(stdout), ownsFile(false) {}

CRequestLog::~CRequestLog() {
  // Standard output is never closed; only a file opened by Open is.
  if (ownsFile && file) std::fclose(file);
  if (frameFile) std::fclose(frameFile);
}

bool CRequestLog::OpenFrameLog(const std::string& path, std::string& error) {
  // "w" truncates the frame log, whereas Open appends to the request log.
  frameFile = std::fopen(path.c_str(), "w");
  if (!frameFile) error = "cannot open frame log " + path + ": " + std::strerror(errno);
  return frameFile != nullptr;
}

long long CRequestLog::FrameClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CRequestLog::WriteFrame(const std::string& channel, int64_t mediaMs, long long sendUs) {
  if (!frameFile) return;
  std::lock_guard<std::mutex> guard(frameLock);
  std::fprintf(frameFile, "%s %lld %lld\n", channel.c_str(), static_cast<long long>(mediaMs), sendUs);
}

void CRequestLog::FlushFrames() {
  std::lock_guard<std::mutex> guard(frameLock);
  if (frameFile) std::fflush(frameFile);
}

bool CRequestLog::Open(const std::string& path, std::string& error) {
  if (path.empty() || path == "-") return true;
  FILE* f = std::fopen(path.c_str(), "a");
  if (!f) {
    error = "cannot open log file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> guard(lock);
  // A second Open closes the file of the first one.
  if (ownsFile && file) std::fclose(file);
  file = f;
  ownsFile = true;
  return true;
}

void CRequestLog::Write(Json::Value entry) {
  // The time is taken before the lock is acquired, so lines from different threads can appear
  // slightly out of time order.
  entry["timeMs"] = static_cast<Json::Int64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  std::string line = ToCompactJson(entry);
  line += '\n';
  std::lock_guard<std::mutex> guard(lock);
  std::fwrite(line.data(), 1, line.size(), file);
  // Each line is flushed so that a test reading the log sees it at once.
  std::fflush(file);
}

}  // namespace MXSIM
