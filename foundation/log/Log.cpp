/*
 * Writes named logs from per-log queues on CLog's own thread. Queue stamps a line and pushes it
 * onto the handle that FindOrAdd keeps in logs_ under mapLock_. Run gives each log with waiting
 * lines one batch per round; WriteBatch appends that batch to root_/<date>/<name>.log and archives
 * files past kRollOverBytes to gzip. About once a minute Run queues a report of queue lengths and
 * may resume the clean-up thread deleter_. OnStop flushes the queues, but only on the log thread
 * itself.
 */
#include "foundation/log/Log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/log/LogDelete.h"
#include "foundation/log/Zip.h"
#include "foundation/platform/Platform.h"

namespace HBX2 {

namespace {

constexpr uint32_t kMinuteMs = 60000;
constexpr std::time_t kMinuteSeconds = 60;
constexpr int kIdleSleepMs = 100;        // a round found nothing queued at all
constexpr int kAfterBatchSleepMs = 10;   // keeps the thread at about one batch per 20 ms
constexpr uint32_t kZipRetryMs = 60000;  // a failed archive is retried a minute later
constexpr uint32_t kFlushBudgetMs = 3000;  // Stop() kills after 5 s
// Clean-up starts once during hour 16 and hour 17 re-arms it, so the roughly 60 minute checks in
// hour 16 start at most one pass a day.
constexpr int kCleanupHour = 16;
constexpr int kRearmHour = 17;
constexpr const char* kBegin = "======================= Begin =======================";
constexpr const char* kEnd = "======================= End =======================";

bool AppendFile(const std::string& path, const std::string& data) {
  // The file is opened per batch, so a truncation by RollOver or a new day's path takes effect
  // with no descriptor held between batches.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  // write may take only part of the data, or be interrupted: the loop resumes at the first
  // unwritten byte.
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// A log name becomes part of a file name: it must not reach another folder.
std::string FileNameOf(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    // "a/b" becomes "a_b"; no other character is changed.
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace

CLog::CLog(std::string root)
    : root_(std::move(root)),
      deleter_(new CLogDelete(root_)),
      lastCheckTick_(Platform::GetTickCount()),
      lastCheckClock_(LogInternal::Now()) {}

CLog::~CLog() {
  // A clean-up pass in progress is cut off at its next entry.
  deleter_->Stop();
  // Stop() may give the thread up, and DeleteThread then leaks the object rather than deleting it
  // under its running thread.
  CThread::DeleteThread(deleter_);
}

void CLog::SetEnabled(bool enabled) {
  enabled_.store(enabled, std::memory_order_release);
  if (enabled) {
    // bannerLock_ makes Begin queued once, at OnStart or at the first enabling after it, whichever
    // comes later; beginQueued_ is never reset here, so re-enabling adds no second banner.
    std::lock_guard<std::mutex> g(bannerLock_);
    if (threadStarted_ && !beginQueued_) QueueBegin();
  }
}

void CLog::SetKeepDays(int days) {
  keepDays_.store(days, std::memory_order_relaxed);
  // Stored too, because StartCleanup applies it to deleter_ again before each pass.
  deleter_->SetKeepDays(days);
}

CLogContextHandle* CLog::FindOrAdd(std::string_view fullName) {
  std::lock_guard<std::mutex> g(mapLock_);
  auto it = logs_.find(fullName);
  // Nothing here erases from logs_, so returned handles stay valid for the CLog's lifetime and may
  // be used after mapLock_ is released.
  if (it != logs_.end()) return it->second.get();
  auto handle = std::make_unique<CLogContextHandle>(std::string(fullName));
  CLogContextHandle* out = handle.get();
  logs_.emplace(out->name, std::move(handle));
  return out;
}

void CLog::Queue(std::string_view fullName, const char* text, size_t size) {
  // A disabled log drops lines before any handle is created.
  if (!IsEnabled()) return;
  CLogContextHandle* log = FindOrAdd(fullName);
  CLogContext line;
  // The stamp is taken when the line is queued, so a line keeps the time and the day folder of its
  // logging, not of its write.
  LogInternal::FormatStamp(LogInternal::Now(), line.stamp, &line.day);
  line.text.assign(text, size);
  log->Push(std::move(line));
}

void CLog::QueueBegin() {
  beginQueued_ = true;
  Queue(kOwnLog, kBegin, std::strlen(kBegin));
}

void CLog::OnStart() {
  std::lock_guard<std::mutex> g(bannerLock_);
  threadStarted_ = true;
  if (IsEnabled()) QueueBegin();
}

void CLog::OnStop() {
  // OnStop is reached on another thread too; flushing there would run beside the log thread's own
  // writes.
  if (!IsCurrentThread()) return;
  if (!flushAtStop_.load(std::memory_order_relaxed)) return;
  Queue(kOwnLog, kEnd, std::strlen(kEnd));
  FlushAll(kFlushBudgetMs);
}

void CLog::FlushAll(uint32_t budgetMs) {
  uint32_t start = Platform::GetTickCount();
  std::vector<CLogContextHandle*> logs;
  {
    std::lock_guard<std::mutex> g(mapLock_);
    // Pointers are snapshotted so that writing runs without mapLock_ and Queue callers are not
    // held up.
    for (auto& e : logs_) logs.push_back(e.second.get());
  }
  bool any = true;
  // Unsigned subtraction keeps the budget correct across a tick wrap: start 0xFFFFFF00 and now
  // 0x00000100 give 512 ms.
  while (any && Platform::GetTickCount() - start < budgetMs) {
    any = false;
    for (CLogContextHandle* log : logs) {
      if (log->Queued() == 0) continue;
      any = true;
      WriteBatch(log);
    }
  }
}

void CLog::Run() {
  if (MinuteDue()) {
    QueueReport();
    CleanupSchedule();
  }
  bool backlog = false;
  CLogContextHandle* log = ChooseNext(&backlog);
  if (log == nullptr) {
    // A new round starts at once while lines wait and the last round wrote, so a single
    // busy log is not held back by the idle pause; logs whose files keep failing are
    // retried at the idle pace.
    if (!backlog || !roundWrote_) Platform::Sleep(kIdleSleepMs);
    roundWrote_ = false;
    return;
  }
  // A failed write leaves roundWrote_ false, so logs whose files keep failing are retried at the
  // idle pace.
  if (WriteBatch(log)) roundWrote_ = true;
  Platform::Sleep(kAfterBatchSleepMs);
}

CLogContextHandle* CLog::ChooseNext(bool* backlog) {
  std::lock_guard<std::mutex> g(mapLock_);
  *backlog = false;
  for (auto& e : logs_) {
    CLogContextHandle* log = e.second.get();
    if (log->Queued() == 0) continue;
    *backlog = true;
    // Each log with lines is returned once per round_. With A and B waiting, the calls return A,
    // then B, then null (ending the round with ++round_), then A again.
    if (log->roundMark != round_) {
      log->roundMark = round_;
      return log;
    }
  }
  ++round_;
  return nullptr;
}

bool CLog::WriteBatch(CLogContextHandle* log) {
  char stamp[20];
  int day;
  {
    std::lock_guard<std::mutex> g(log->queueLock);
    if (log->queue.empty()) return false;
    // Only the front's stamp and day are copied, so PrepareFile's disk work runs without
    // queueLock.
    std::memcpy(stamp, log->queue.front().stamp, sizeof(stamp));
    day = log->queue.front().day;
  }
  std::string path;
  if (!PrepareFile(log, stamp, &path)) {
    // After more than kMaxFailures failed prepares in a row, the whole queue is dropped. The own
    // log's drops are not reported, since the report would go to the same failing log.
    if (++log->failures > kMaxFailures) {
      size_t dropped;
      {
        std::lock_guard<std::mutex> g(log->queueLock);
        dropped = log->queue.size();
        log->queue.clear();
        log->queued.store(0, std::memory_order_release);
      }
      log->failures = 0;
      if (log->name != kOwnLog) {
        char text[512];
        std::snprintf(text, sizeof(text), "%s: %zu lines dropped, no file below %s", log->name.c_str(),
                      dropped, root_.c_str());
        Queue(kOwnLog, text, std::strlen(text));
      }
    }
    return false;
  }
  log->failures = 0;

  // Only this thread removes lines, so the front is still the line examined above.
  std::vector<CLogContext> batch;
  batch.reserve(kBatchLines);
  {
    std::lock_guard<std::mutex> g(log->queueLock);
    // The batch stops at a day change, so the next day's lines go to the next day's folder on a
    // later batch.
    while (!log->queue.empty() && static_cast<int>(batch.size()) < kBatchLines && log->queue.front().day == day) {
      batch.push_back(std::move(log->queue.front()));
      log->queue.pop_front();
    }
    log->queued.store(static_cast<int>(log->queue.size()), std::memory_order_release);
  }
  size_t bytes = 0;
  // The estimate covers the 24 bytes that frame each line: "[", the 19-byte stamp, "] " and
  // "\r\n".
  for (const CLogContext& line : batch) bytes += line.text.size() + 25;
  std::string out;
  out.reserve(bytes);
  for (const CLogContext& line : batch) {
    out += '[';
    out.append(line.stamp, 19);
    out += "] ";
    out += line.text;
    out += "\r\n";
  }
  // A file that cannot be opened loses this batch.
  AppendFile(path, out);
  LogInternal::NotifyBatch(log->name, static_cast<int>(batch.size()));
  return true;
}

bool CLog::PrepareFile(CLogContextHandle* log, const char* stamp, std::string* path) {
  // stamp: "YYYY-MM-DD HH:MM:SS"
  std::string date;
  std::string hhmmss;
  // "YYYY-MM-DD HH:MM:SS" gives date "YYYYMMDD" and hhmmss "HHMMSS".
  for (int i = 0; i < 10; ++i) {
    if (stamp[i] != '-') date += stamp[i];
  }
  for (int i = 11; i < 19; ++i) {
    if (stamp[i] != ':') hhmmss += stamp[i];
  }
  std::string folder = root_ + date + "/";
  if (!Platform::IsFolder(folder) && !Platform::CreateFolderPath(folder)) return false;
  std::string file = folder + FileNameOf(log->name) + ".log";
  struct stat st;
  // A missing file is created empty. A directory of that name fails the prepare and counts as a
  // failure.
  if (stat(file.c_str(), &st) != 0) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
  } else if (S_ISDIR(st.st_mode)) {
    return false;
  } else if (st.st_size > kRollOverBytes) {
    RollOver(log, folder, file, hhmmss);
  }
  *path = std::move(file);
  return true;
}

void CLog::RollOver(CLogContextHandle* log, const std::string& folder, const std::string& path, const std::string& hhmmss) {
  uint32_t now = Platform::GetTickCount();
  // After a failed archive the file keeps growing until kZipRetryMs has passed.
  if (log->zipFailed && now - log->zipFailedTick < kZipRetryMs) return;
  // "<day folder>_<full name>-HHMMSS.log.gz"; a second archive in the same second gets
  // a number instead of replacing the first.
  std::string base = folder + "_" + FileNameOf(log->name) + "-" + hhmmss;
  std::string archive = base + ".log.gz";
  // Taken names continue as base-2.log.gz, base-3.log.gz and so on.
  for (int n = 2; Platform::IsFile(archive) || Platform::IsFolder(archive); ++n) {
    archive = base + "-" + std::to_string(n) + ".log.gz";
  }
  // The .log is emptied only once its archive is complete; otherwise it keeps its lines.
  if (CZip::GzipFile(path, archive) && truncate(path.c_str(), 0) == 0) {
    log->zipFailed = false;
    return;
  }
  log->zipFailed = true;
  log->zipFailedTick = now;
  char text[512];
  int n = std::snprintf(text, sizeof(text), "CZip: archiving %s failed, the file is kept", path.c_str());
  if (n > 0) Queue(kOwnLog, text, std::strlen(text));
}

bool CLog::MinuteDue() {
  uint32_t tick = Platform::GetTickCount();
  std::time_t now = LogInternal::Now();
  bool due;
  if (LogInternal::ClockInjected()) {
    // An injected clock that went backwards resets the baseline instead of waiting for it to catch
    // up. Because the test is "> 60", the report comes after 61 s.
    if (now < lastCheckClock_) lastCheckClock_ = now;
    due = now - lastCheckClock_ > kMinuteSeconds;
  } else {
    due = tick - lastCheckTick_ > kMinuteMs;
  }
  if (due) {
    lastCheckTick_ = tick;
    lastCheckClock_ = now;
  }
  return due;
}

void CLog::QueueReport() {
  std::vector<std::pair<std::string, int>> counts;
  {
    std::lock_guard<std::mutex> g(mapLock_);
    // Counts are copied first: Queue takes mapLock_ in FindOrAdd, so queuing inside this lock
    // would block on the same std::mutex.
    for (auto& e : logs_) counts.emplace_back(e.first, e.second->Queued());
  }
  char text[600];
  std::snprintf(text, sizeof(text), "-------------------- LOG::Num: %d", static_cast<int>(counts.size()));
  Queue(kOwnLog, text, std::strlen(text));
  for (const auto& c : counts) {
    std::snprintf(text, sizeof(text), "%s: %d", c.first.c_str(), c.second);
    Queue(kOwnLog, text, std::strlen(text));
  }
  const char* end = "-------------------- END";
  Queue(kOwnLog, end, std::strlen(end));
}

void CLog::CleanupSchedule() {
  if (!cleanup_.load(std::memory_order_relaxed)) return;
  // The first due minute after the clean-up is enabled starts one pass at once.
  if (runOnce_) {
    runOnce_ = false;
    StartCleanup();
  }
  std::tm now = Platform::LocalTime(LogInternal::Now());
  if (now.tm_hour == kCleanupHour && dailyArmed_) {
    dailyArmed_ = false;
    StartCleanup();
  }
  if (now.tm_hour == kRearmHour) dailyArmed_ = true;
}

void CLog::StartCleanup() {
  deleter_->SetKeepDays(keepDays_.load(std::memory_order_relaxed));
  // Resume only when suspended: a pass already running is not started a second time.
  if (deleter_->IsSuspended()) deleter_->Resume();
}

}  // namespace HBX2
