// CLog: the logger thread. Callers queue lines through Queue() (map lock, then the log's
// queue lock, never nested); the thread alone appends them to the day folders, one batch
// of at most 100 lines of one day per log and turn, each log served once per round.
//
// Lock order: the map lock and a queue lock are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/Thread.h"
#include "foundation/log/LogContext.h"

namespace HBX2 {

class CLogDelete;

namespace LogInternal {
// The injected clock when set, else time(). Any thread.
std::time_t Now();
bool ClockInjected();
// Formats `t` as "YYYY-MM-DD HH:MM:SS" into `stamp` and its YYYYMMDD into `day`; caches
// the last second per thread.
void FormatStamp(std::time_t t, char stamp[20], int* day);
void NotifyBatch(const std::string& fullName, int lines);
bool AgeFromModifyTime();
}  // namespace LogInternal

class CLog : public CThread {
 public:
  static constexpr int kBatchLines = 100;
  static constexpr long long kRollOverBytes = 10485760;  // 10 MiB; larger files are archived
  static constexpr int kMaxFailures = 9;                 // more consecutive failures drop the queue
  static constexpr int kDefaultKeepDays = 30;
  static constexpr const char* kOwnLog = "LOG";

  explicit CLog(std::string root);
  ~CLog() override;

  // Any thread. Drops the line while logging is disabled.
  void Queue(std::string_view fullName, const char* text, size_t size);

  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_.load(std::memory_order_acquire); }
  void SetFlushAtStop(bool flush) { flushAtStop_.store(flush, std::memory_order_relaxed); }
  void SetCleanup(bool enabled) { cleanup_.store(enabled, std::memory_order_relaxed); }
  void SetKeepDays(int days);
  const std::string& Root() const { return root_; }

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;

 private:
  CLogContextHandle* FindOrAdd(std::string_view fullName);
  // The next log of the current round with lines queued, or null; a null answer starts a
  // new round, and *backlog tells whether any log still has lines.
  CLogContextHandle* ChooseNext(bool* backlog);
  // One batch of `log`; false when nothing was written.
  bool WriteBatch(CLogContextHandle* log);
  // The .log path for a line with `stamp`: creates the day folder and the file, archives
  // the file when it is larger than kRollOverBytes.
  bool PrepareFile(CLogContextHandle* log, const char* stamp, std::string* path);
  void RollOver(CLogContextHandle* log, const std::string& folder, const std::string& path, const std::string& hhmmss);
  bool MinuteDue();
  void QueueReport();
  void CleanupSchedule();
  void StartCleanup();
  void QueueBegin();
  void FlushAll(uint32_t budgetMs);

  const std::string root_;  // with a trailing '/'
  std::atomic<bool> enabled_{false};
  std::atomic<bool> flushAtStop_{true};
  std::atomic<bool> cleanup_{false};
  std::atomic<int> keepDays_{kDefaultKeepDays};
  CLogDelete* deleter_;

  // -- protected by mapLock_
  std::mutex mapLock_;
  std::map<std::string, std::unique_ptr<CLogContextHandle>, std::less<>> logs_;
  uint64_t round_ = 1;

  // -- protected by bannerLock_: the Begin line waits for the first enable
  std::mutex bannerLock_;
  bool threadStarted_ = false;
  bool beginQueued_ = false;

  // -- logger thread only
  uint32_t lastCheckTick_;
  std::time_t lastCheckClock_;
  bool runOnce_ = true;
  bool dailyArmed_ = true;
  bool roundWrote_ = false;  // some batch of the current round was written
};

}  // namespace HBX2
