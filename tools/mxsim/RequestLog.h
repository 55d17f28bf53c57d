// The request log: one compact JSON object per line, for every request the simulator
// receives and for every frame it could not take, so that tests can check what a client
// sent. Written by every connection thread; lines never interleave.
#pragma once

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace MXSIM {

class CRequestLog {
 public:
  CRequestLog();
  ~CRequestLog();
  CRequestLog(const CRequestLog&) = delete;
  CRequestLog& operator=(const CRequestLog&) = delete;

  // "" or "-" keeps standard output. False with `error` when the file cannot be opened.
  bool Open(const std::string& path, std::string& error);
  // Adds "timeMs" (since the log was created) and writes `entry` as one line, flushed.
  void Write(Json::Value entry);

  // The frame log of the benchmarks: one line per live video frame sent,
  // "CHANNEL MEDIA_MS SEND_MONO_US" (the frame's media time and the CLOCK_MONOTONIC time,
  // from FrameClockUs, just before it was handed to the socket). Buffered; flushed when
  // a stream ends.
  bool OpenFrameLog(const std::string& path, std::string& error);
  bool HasFrameLog() const { return frameFile != nullptr; }
  static long long FrameClockUs();
  void WriteFrame(const std::string& channel, int64_t mediaMs, long long sendUs);
  void FlushFrames();

 private:
  std::chrono::steady_clock::time_point start;
  std::mutex lock;  // guards `file` and the line order
  FILE* file;
  bool ownsFile;
  std::mutex frameLock;  // guards frameFile's lines
  FILE* frameFile = nullptr;
};

// Compact one-line JSON text, UTF-8 kept as is.
std::string ToCompactJson(const Json::Value& value);

}  // namespace MXSIM
