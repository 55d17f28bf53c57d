// The process logger's holder and the calls every part of the library uses. The holder
// lock is shared by callers and taken exclusively only to create, configure or remove
// the logger; the logger thread never takes it.
#include "foundation/log/Logging.h"
#include "foundation/NoDestroy.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "foundation/log/Log.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {

constexpr size_t kFormatBytes = 2048;  // LogPrintf output, at most 2047 characters
constexpr size_t kNameBytes = 256;     // prefix + name built on the stack
// LogWrite keeps at most this much of each line: texts from outside (replies, requests)
// may be megabytes long.
constexpr size_t kLineBytes = 8192;

struct Holder {
  std::shared_mutex lock;
  CLog* log = nullptr;  // -- protected by lock
  std::string prefix;   // -- protected by lock
  std::string root;     // -- protected by lock; the last computed root
};

// Never destroyed: threads may log while the process exits. Static storage rather than
// the heap, so that an unloaded library leaves nothing behind.
Holder& TheHolder() {
  static CNoDestroy<Holder> holder;
  return holder.get();
}

std::atomic<bool> g_clockSet{false};
std::mutex g_clockLock;
std::function<std::time_t()> g_clock;  // -- protected by g_clockLock
std::mutex g_observerLock;
std::shared_ptr<std::function<void(const std::string&, int)>> g_batchObserver;  // -- protected by g_observerLock
std::atomic<bool> g_observerSet{false};
std::atomic<bool> g_ageFromModify{false};

bool Writable(const std::string& folder) {
  return Platform::CreateFolderPath(folder) && access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string ComputeRoot() {
  std::string root = Platform::GetEnv("MX_LOG_DIR");
  if (root.empty()) {
    root = Platform::ExeFolder() + "log/";
  } else if (root.back() != '/') {
    root += '/';
  }
  if (Writable(root)) return root;
  std::string state = Platform::GetEnv("XDG_STATE_HOME");
  if (state.empty() || state[0] != '/') {
    std::string home = Platform::GetEnv("HOME");
    state = (home.empty() ? std::string("/tmp") : home) + "/.local/state";
  }
  std::string fallback = state + "/mx_video/log/";
  Platform::CreateFolderPath(fallback);
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    std::fprintf(stderr, "mx_video: log folder %s cannot be written; logging to %s\n", root.c_str(), fallback.c_str());
  }
  return fallback;
}

void QueueLine(const char* name, const char* text, size_t size) {
  if (name == nullptr) return;
  Holder& h = TheHolder();
  std::shared_lock<std::shared_mutex> g(h.lock);
  CLog* log = h.log;
  if (log == nullptr || !log->IsEnabled()) return;
  size_t nameLen = std::strlen(name);
  size_t total = h.prefix.size() + nameLen;
  if (total <= kNameBytes) {
    char full[kNameBytes];
    std::memcpy(full, h.prefix.data(), h.prefix.size());
    std::memcpy(full + h.prefix.size(), name, nameLen);
    log->Queue(std::string_view(full, total), text, size);
  } else {
    log->Queue(h.prefix + name, text, size);
  }
}

template <class F>
void WithLog(F f) {
  Holder& h = TheHolder();
  std::shared_lock<std::shared_mutex> g(h.lock);
  if (h.log != nullptr) f(h.log);
}

}  // namespace

namespace LogInternal {

std::time_t Now() {
  if (g_clockSet.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(g_clockLock);
    if (g_clock) return g_clock();
  }
  return std::time(nullptr);
}

bool ClockInjected() { return g_clockSet.load(std::memory_order_acquire); }

void FormatStamp(std::time_t t, char stamp[20], int* day) {
  // Lines of one second share their text: localtime once per second and thread.
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedStamp[20];
  thread_local int cachedDay = 0;
  if (t != cachedSecond) {
    std::tm tm = Platform::LocalTime(t);
    // "%04d-%02d-%02d %02d:%02d:%02d"
    auto put = [](char* p, int value, int digits) {
      for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
    };
    int year = tm.tm_year + 1900;
    put(cachedStamp, year < 0 ? 0 : year % 10000, 4);
    cachedStamp[4] = '-';
    put(cachedStamp + 5, tm.tm_mon + 1, 2);
    cachedStamp[7] = '-';
    put(cachedStamp + 8, tm.tm_mday, 2);
    cachedStamp[10] = ' ';
    put(cachedStamp + 11, tm.tm_hour, 2);
    cachedStamp[13] = ':';
    put(cachedStamp + 14, tm.tm_min, 2);
    cachedStamp[16] = ':';
    put(cachedStamp + 17, tm.tm_sec, 2);
    cachedStamp[19] = '\0';
    cachedDay = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    cachedSecond = t;
  }
  std::memcpy(stamp, cachedStamp, sizeof(cachedStamp));
  *day = cachedDay;
}

void NotifyBatch(const std::string& fullName, int lines) {
  if (!g_observerSet.load(std::memory_order_acquire)) return;
  std::shared_ptr<std::function<void(const std::string&, int)>> observer;
  {
    std::lock_guard<std::mutex> g(g_observerLock);
    observer = g_batchObserver;
  }
  if (observer) (*observer)(fullName, lines);
}

bool AgeFromModifyTime() { return g_ageFromModify.load(std::memory_order_relaxed); }

}  // namespace LogInternal

bool LogCreate() {
  Holder& h = TheHolder();
  std::unique_lock<std::shared_mutex> g(h.lock);
  if (h.log != nullptr) return true;
  try {
    h.root = ComputeRoot();
    CLog* log = new CLog(h.root);
    log->SetKeepDays(CLog::kDefaultKeepDays);
    log->SetFlushAtStop(true);
    h.log = log;
    log->Resume();
  } catch (...) {
    return h.log != nullptr;
  }
  return true;
}

void LogDestroy() {
  CLog* log;
  {
    Holder& h = TheHolder();
    std::unique_lock<std::shared_mutex> g(h.lock);
    log = h.log;
    h.log = nullptr;
    h.prefix.clear();
    h.prefix.shrink_to_fit();
    h.root.clear();
    h.root.shrink_to_fit();
  }
  if (log == nullptr) return;
  // OnStop writes the End line and what is still queued; a logger stuck in a write is
  // left behind rather than deleted under its thread.
  log->Stop();
  CThread::DeleteThread(log);
}

void LogEnable(bool enabled) {
  WithLog([enabled](CLog* log) { log->SetEnabled(enabled); });
}

void LogSetFlushAtStop(bool flush) {
  WithLog([flush](CLog* log) { log->SetFlushAtStop(flush); });
}

void LogSetCleanup(bool enabled) {
  WithLog([enabled](CLog* log) { log->SetCleanup(enabled); });
}

void LogSetKeepDays(int days) {
  WithLog([days](CLog* log) { log->SetKeepDays(days); });
}

void LogSetPrefix(const std::string& prefix) {
  Holder& h = TheHolder();
  std::unique_lock<std::shared_mutex> g(h.lock);
  h.prefix = prefix;
}

void LogPrintf(const char* name, const char* format, ...) {
  if (name == nullptr || format == nullptr) return;
  char buf[kFormatBytes];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t size = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  QueueLine(name, buf, size);
}

void LogWrite(const char* name, const std::string& text) {
  if (text.size() <= kLineBytes) return QueueLine(name, text.data(), text.size());
  std::string cut;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    size_t keep = end - start;
    if (keep > kLineBytes) {
      keep = kLineBytes;
      // Not inside a UTF-8 sequence.
      while (keep > 0 && (static_cast<unsigned char>(text[start + keep]) & 0xC0) == 0x80) --keep;
      cut.append(text, start, keep);
      cut += " ...(" + std::to_string(end - start - keep) + " bytes cut)";
    } else {
      cut.append(text, start, keep);
    }
    start = end;
  }
  QueueLine(name, cut.data(), cut.size());
}

std::string LogRoot() {
  Holder& h = TheHolder();
  std::shared_lock<std::shared_mutex> g(h.lock);
  return h.log != nullptr ? h.log->Root() : h.root;
}

void LogSetClock(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> g(g_clockLock);
  g_clockSet.store(static_cast<bool>(clock), std::memory_order_release);
  g_clock = std::move(clock);
}

void LogSetBatchObserver(std::function<void(const std::string& fullName, int lines)> observer) {
  std::lock_guard<std::mutex> g(g_observerLock);
  g_observerSet.store(static_cast<bool>(observer), std::memory_order_release);
  g_batchObserver = observer ? std::make_shared<std::function<void(const std::string&, int)>>(std::move(observer)) : nullptr;
}

void LogSetAgeFromModifyTime(bool on) { g_ageFromModify.store(on, std::memory_order_relaxed); }

}  // namespace HBX2
