#include "player/common/PlayerLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/platform/Module.h"

namespace VXA {

namespace {

constexpr int kLogKeepDays = 5;

// Acquire/release: a thread that sees logging on also sees the logger created.
std::atomic<bool> g_logOn{false};

// With EnableLog off, the notice log's logger is created at the first notice line (a host
// that never gets one gets no log files) and destroyed by CloseNoticeLog. Writers and the
// close meet under g_noticeLock, a leaf lock: creating the logger starts its thread and
// waits for nothing.
enum NoticeState { kNoticeClosed, kNoticeOpen, kNoticeOwnLogger };
std::mutex g_noticeLock;
NoticeState g_noticeState = kNoticeClosed;  // -- protected by g_noticeLock

bool CreateLogger() {
  if (!HBX2::LogCreate()) return false;
  HBX2::LogSetKeepDays(kLogKeepDays);
  HBX2::LogEnable(true);
  return true;
}

}  // namespace

std::string DebugLogName() { return "DXVA2_DEBUG_LOG_" + std::to_string(HBX2::Platform::ProcessId()); }
std::string ReportLogName() { return "VXA_PLAYER_REPORT_" + std::to_string(HBX2::Platform::ProcessId()); }
std::string NoticeLogName() { return "VXA_PLAYER_NOTICE_" + std::to_string(HBX2::Platform::ProcessId()); }

bool LoggingOn() { return g_logOn.load(std::memory_order_acquire); }

void WriteLog(const std::string& text, const std::string& logName) {
  if (!LoggingOn()) return;
  HBX2::LogWrite(logName.c_str(), text);
}

void DebugLog(const char* format, ...) {
  if (!LoggingOn()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  HBX2::LogWrite(DebugLogName().c_str(), line);
}

void NoticeLog(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  std::lock_guard<std::mutex> g(g_noticeLock);
  if (g_noticeState == kNoticeClosed) return;
  if (g_noticeState == kNoticeOpen && !LoggingOn()) {
    if (!CreateLogger()) return;
    g_noticeState = kNoticeOwnLogger;
  }
  HBX2::LogWrite(NoticeLogName().c_str(), line);
}

void RegisterThreadName(const char* name) {
  if (!LoggingOn()) return;
  WriteLog("ThreadID =" + std::to_string(HBX2::Platform::CurrentThreadId()) + " NickName =" + name, kThreadLogName);
}

void StartLogging() {
  CreateLogger();
  g_logOn.store(true, std::memory_order_release);
}

void StopLogging() {
  if (!g_logOn.exchange(false, std::memory_order_acq_rel)) return;
  HBX2::LogDestroy();
}

void OpenNoticeLog() {
  std::lock_guard<std::mutex> g(g_noticeLock);
  g_noticeState = kNoticeOpen;
}

void CloseNoticeLog() {
  bool ownLogger;
  {
    std::lock_guard<std::mutex> g(g_noticeLock);
    ownLogger = g_noticeState == kNoticeOwnLogger;
    g_noticeState = kNoticeClosed;
  }
  // Its last lines are written by the logger's stop.
  if (ownLogger) HBX2::LogDestroy();
}

}  // namespace VXA
