// The process logger: LogPrintf/LogWrite queue one time-stamped line to a named log on the
// caller's thread (no file access there); the CLog thread writes the day folders under
// the log root. Each shared object that links the foundation has its own logger.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace HBX2 {

bool LogCreate();
void LogDestroy();
void LogEnable(bool enabled);
void LogSetFlushAtStop(bool flush);
void LogSetCleanup(bool enabled);
void LogSetKeepDays(int days);
void LogSetPrefix(const std::string& prefix);
void LogPrintf(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each line of `text` longer than 8 KiB is cut there, with " ...(N bytes cut)" appended.
void LogWrite(const char* name, const std::string& text);

// The log root folder, with a trailing '/': MX_LOG_DIR when set, else "log/" beside the
// host executable, else $XDG_STATE_HOME (or $HOME/.local/state) + "/mx_video/log/" when
// that cannot be written. Computed by LogCreate.
std::string LogRoot();

// Tests: the clock the logger reads for time stamps and schedules (null: the real one).
// While a clock is set, the once-a-minute check follows it instead of the tick count, so
// that advancing it by more than 60 s triggers the queue report and the clean-up
// schedule.
void LogSetClock(std::function<std::time_t()> clock);

// Tests: called on the logger thread after each batch is appended, with the full log
// name and the number of lines in the batch (null: none).
void LogSetBatchObserver(std::function<void(const std::string& fullName, int lines)> observer);

// Tests: the clean-up ages day folders by their modification time instead of their
// birth time (birth times cannot be set).
void LogSetAgeFromModifyTime(bool on);

}  // namespace HBX2
