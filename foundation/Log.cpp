// Placeholder until the logger lands: keeps the interface linkable, writes nothing.
#include "foundation/Log.h"

namespace HBX2 {

bool LogCreate() { return true; }
void LogDestroy() {}
void LogEnable(bool) {}
void LogSetFlushAtStop(bool) {}
void LogSetCleanup(bool) {}
void LogSetKeepDays(int) {}
void LogSetPrefix(const std::string&) {}
void LogPrintf(const char*, const char*, ...) {}
void LogWrite(const char*, const std::string&) {}
std::string LogRoot() { return std::string(); }
void LogSetClock(std::function<std::time_t()>) {}

}  // namespace HBX2
