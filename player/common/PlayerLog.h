// The player library's logs. The library's logging (EnableLog) is a property of the
// library, not of one player: every thread reads it. The notice log is written whatever
// EnableLog says, between OpenNoticeLog and CloseNoticeLog.
#pragma once

#include <string>

namespace VXA {

// Log names (the process id is added to the first three).
std::string DebugLogName();   // "DXVA2_DEBUG_LOG_" + pid: start-up, set-up, sound
std::string ReportLogName();  // "VXA_PLAYER_REPORT_" + pid: player status report
std::string NoticeLogName();  // "VXA_PLAYER_NOTICE_" + pid: refused streams, with or without EnableLog
constexpr const char* kThreadLogName = "VXAPlayer_Threads";
constexpr const char* kTraceLogName = "VXATEST";

// Writes one line to a named log when the library's logging is on; otherwise nothing.
// Any thread.
void WriteLog(const std::string& text, const std::string& logName);
// A formatted line to the debug log.
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A formatted line to the notice log, written also while the library's logging is off
// (while the notice log is open). Any thread.
void NoticeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The thread registry line of the calling thread ("ThreadID =<id> NickName =<name>").
void RegisterThreadName(const char* name);
bool LoggingOn();

// The library's start-up and shutdown (their caller's thread).
// Creates the logger and switches logging on (EnableLog "1").
void StartLogging();
// Switches logging off and destroys the logger StartLogging created.
void StopLogging();
// From here on notices are written (a logger of its own is created at the first one
// while logging is off).
void OpenNoticeLog();
// No notice is written any more; the notice log's own logger, if any, is destroyed.
void CloseNoticeLog();

}  // namespace VXA
