/*
 * Tests the logger. LogCreate starts a logger thread that writes queued lines, per log name, into
 * day folders under a root taken from MX_LOG_DIR. The tests check the line format, truncation,
 * batching, the midnight split, archiving of large files, the per-minute queue report, retry and
 * drop of unwritable folders, flushing on destroy, races with restart, and clean-up of old day
 * folders. The fixture stands in a test-driven clock through LogSetClock and records every batch
 * through LogSetBatchObserver. A "HOLD" line can park the logger thread so that a test queues
 * lines before they are written.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"

using namespace HBX2;
namespace fs = std::filesystem;

namespace {

// The time the logger reads through LogSetClock. It is atomic because the logger thread reads it
// while tests move it.
std::atomic<std::time_t> g_now{0};

std::time_t LocalTimeOf(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A tm_isdst of -1 lets mktime work out daylight saving for the given local time.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

using mxtest::ReadFile;

// Returns "<not gzip>" if the file cannot be opened and "<corrupt>" if a read fails, so a
// comparison with the expected text fails instead of crashing.
std::string Gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return "<not gzip>";
  std::string out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  int err = 0;
  gzerror(f, &err);
  gzclose(f);
  return n < 0 ? "<corrupt>" : out;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching on from at + 1 also counts overlapping matches.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

template <class Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  return mxtest::WaitFor(pred, ms);
}

// A fresh log root in a temp folder, a clock the test moves, and the batches the logger
// wrote, in order. The log "HOLD" can stop the logger thread inside its first batch, so
// that a test queues everything before the logger looks at the queues again.
class LogTest : public ::testing::Test {
 protected:
  // Each test gets its own temp root. MX_LOG_DIR is set before LogCreate, and the root tests show
  // that LogCreate takes the root from it.
  void SetUp() override {
    char tmpl[] = "/tmp/mx_logtest_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ + "/log/";
    setenv("MX_LOG_DIR", root_.c_str(), 1);
    g_now = LocalTimeOf(2026, 12, 11, 15, 30, 12);
    LogSetClock([] { return g_now.load(); });
    // Runs on the logger thread once per batch, with the log name and line count. For an armed
    // HOLD it sets held_ and blocks until Release disarms it, keeping the logger inside that
    // batch.
    LogSetBatchObserver([this](const std::string& name, int lines) {
      std::unique_lock<std::mutex> g(m_);
      batches_.emplace_back(name, lines);
      if (name == "HOLD" && holdArmed_) {
        held_ = true;
        cv_.notify_all();
        cv_.wait(g, [this] { return !holdArmed_; });
      }
      cv_.notify_all();
    });
    ASSERT_TRUE(LogCreate());
    LogEnable(true);
  }

  void TearDown() override {
    // Releases a parked logger before LogDestroy; otherwise the logger thread would stay blocked
    // in the observer.
    Release();
    LogDestroy();
    LogSetBatchObserver(nullptr);
    LogSetClock(nullptr);
    LogSetAgeFromModifyTime(false);
    unsetenv("MX_LOG_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Parks the logger thread inside the batch of "HOLD".
  void Hold() {
    {
      std::lock_guard<std::mutex> g(m_);
      holdArmed_ = true;
      // held_ is reset so the wait below only sees this hold.
      held_ = false;
    }
    LogWrite("HOLD", "hold");
    std::unique_lock<std::mutex> g(m_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(5), [this] { return held_; }));
    // Drops the HOLD batch and everything before it, so Batches() shows only what the test queues
    // next.
    batches_.clear();
  }
  void Release() {
    std::lock_guard<std::mutex> g(m_);
    holdArmed_ = false;
    cv_.notify_all();
  }

  int LinesWritten(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& b : batches_) n += b.first == name ? b.second : 0;
    return n;
  }
  bool WaitLines(const std::string& name, int lines) {
    return WaitFor([&] { return LinesWritten(name) >= lines; });
  }
  // Leaves out the logger's own "LOG" log by default. Banners and reports land there at times the
  // test does not control.
  std::vector<std::pair<std::string, int>> Batches(const std::string& except = "LOG") {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::pair<std::string, int>> out;
    for (auto& b : batches_) {
      if (b.first != except) out.push_back(b);
    }
    return out;
  }

  std::string DayFolder(std::time_t t) {
    std::tm tm = Platform::LocalTime(t);
    // The folder name is eight digits: the year, then the month and day padded to two digits each
    // by the arithmetic.
    return root_ + std::to_string((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday) + "/";
  }

  std::string dir_, root_;
  std::mutex m_;
  std::condition_variable cv_;
  bool holdArmed_ = false;
  bool held_ = false;
  std::vector<std::pair<std::string, int>> batches_;
};

TEST_F(LogTest, LineFormatPrefixAndBanners) {
  // The prefix applies to the batch name and the file name, Video_hbxlog. The logger's own LOG.log
  // stays unprefixed.
  LogSetPrefix("Video_");
  LogPrintf("hbxlog", "Close ErrorNo = %d", 10038);
  ASSERT_TRUE(WaitLines("Video_hbxlog", 1));
  std::string day = DayFolder(g_now);
  EXPECT_EQ(day, root_ + "20261211/");
  EXPECT_EQ(ReadFile(day + "Video_hbxlog.log"), "[2026-12-11 15:30:12] Close ErrorNo = 10038\r\n");
  LogDestroy();
  // The logger's own log has no prefix.
  EXPECT_EQ(ReadFile(day + "LOG.log"),
            "[2026-12-11 15:30:12] ======================= Begin =======================\r\n"
            "[2026-12-11 15:30:12] ======================= End =======================\r\n");
}

TEST_F(LogTest, PrintfIsCutAt2047CharactersAndLogWriteAt8KiB) {
  std::string longText(3000, 'x');
  LogPrintf("cut", "%s", longText.c_str());
  LogWrite("whole", longText);
  ASSERT_TRUE(WaitLines("cut", 1));
  ASSERT_TRUE(WaitLines("whole", 1));
  std::string day = DayFolder(g_now);
  // LogPrintf keeps 2047 of the 3000 characters, while LogWrite kept them all.
  EXPECT_EQ(ReadFile(day + "cut.log"), "[2026-12-11 15:30:12] " + std::string(2047, 'x') + "\r\n");
  EXPECT_EQ(ReadFile(day + "whole.log"), "[2026-12-11 15:30:12] " + longText + "\r\n");

  // Texts echoing outside input are cut at 8 KiB per line.
  LogWrite("echo", "short\n" + std::string(20000, 'y'));
  ASSERT_TRUE(WaitLines("echo", 1));
  // The cut applies per line: "short" stays whole, and the long line keeps 8192 bytes and reports
  // 20000 - 8192 = 11808 cut.
  EXPECT_EQ(ReadFile(day + "echo.log"),
            "[2026-12-11 15:30:12] short\n" + std::string(8192, 'y') + " ...(11808 bytes cut)\r\n");
}

TEST_F(LogTest, DisabledLoggingDropsLines) {
  LogEnable(false);
  LogPrintf("onoff", "dropped");
  LogEnable(true);
  LogPrintf("onoff", "kept");
  ASSERT_TRUE(WaitLines("onoff", 1));
  EXPECT_EQ(ReadFile(DayFolder(g_now) + "onoff.log"), "[2026-12-11 15:30:12] kept\r\n");
}

TEST_F(LogTest, BatchesOfAHundredWithAnotherLogInBetween) {
  Hold();
  // With the logger parked, 250 A lines and 30 B lines are queued. The logger takes at most 100
  // lines of one log per batch and serves the other logs in between, which gives A100, B30, A100,
  // A50.
  for (int i = 0; i < 250; ++i) LogPrintf("A", "a%03d", i);
  for (int i = 0; i < 30; ++i) LogPrintf("B", "b%03d", i);
  Release();
  ASSERT_TRUE(WaitLines("A", 250));
  ASSERT_TRUE(WaitLines("B", 30));
  std::vector<std::pair<std::string, int>> expected = {{"A", 100}, {"B", 30}, {"A", 100}, {"A", 50}};
  EXPECT_EQ(Batches(), expected);
  std::string text = ReadFile(DayFolder(g_now) + "A.log");
  EXPECT_EQ(CountOf(text, "\r\n"), 250u);
  EXPECT_NE(text.find("] a000\r\n"), std::string::npos);
  EXPECT_LT(text.find("] a099\r\n"), text.find("] a100\r\n"));
  EXPECT_NE(text.find("] a249\r\n"), std::string::npos);
}

TEST_F(LogTest, LinesAroundMidnightGoToTwoDayFolders) {
  Hold();
  // Each line keeps the time it was logged at and goes to that day's folder, so the two lines land
  // in separate batches.
  g_now = LocalTimeOf(2026, 12, 31, 23, 59, 59);
  LogPrintf("night", "before");
  g_now = LocalTimeOf(2027, 1, 1, 0, 0, 1);
  LogPrintf("night", "after");
  Release();
  ASSERT_TRUE(WaitLines("night", 2));
  std::vector<std::pair<std::string, int>> expected = {{"night", 1}, {"night", 1}};
  EXPECT_EQ(Batches(), expected);
  EXPECT_EQ(ReadFile(root_ + "20261231/night.log"), "[2026-12-31 23:59:59] before\r\n");
  EXPECT_EQ(ReadFile(root_ + "20270101/night.log"), "[2027-01-01 00:00:01] after\r\n");
}

TEST_F(LogTest, FileAboveTenMiBIsArchivedAndEmptied) {
  struct Case {
    const char* name;
    size_t size;
    bool archived;
  } cases[] = {{"big", 10485761, true}, {"edge", 10485760, false}};
  g_now = LocalTimeOf(2026, 12, 11, 12, 34, 56);
  std::string day = DayFolder(g_now);
  ASSERT_TRUE(Platform::CreateFolderPath(day));
  for (const Case& c : cases) {
    std::string content;
    content.reserve(c.size);
    for (size_t i = 0; content.size() < c.size; ++i) content += "line " + std::to_string(i) + "\r\n";
    content.resize(c.size);
    std::ofstream(day + c.name + ".log", std::ios::binary) << content;
    LogPrintf(c.name, "next");
    ASSERT_TRUE(WaitLines(c.name, 1)) << c.name;
    std::string archive = day + "_" + c.name + "-123456.log.gz";
    std::string log = ReadFile(day + c.name + ".log");
    if (c.archived) {
      EXPECT_TRUE(Gunzip(archive) == content) << c.name;
      EXPECT_EQ(log, "[2026-12-11 12:34:56] next\r\n");
    } else {
      EXPECT_FALSE(fs::exists(archive)) << c.name;
      // 28 is the new line's length: the 21-character bracketed stamp, a space, "next" and CRLF.
      EXPECT_EQ(log.size(), c.size + 28);
    }
  }
  // Nothing but the archive and the logs is left in the day folder.
  for (auto& e : fs::directory_iterator(day)) {
    // No temporary ".part" file may survive the archiving.
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
  }
}

TEST_F(LogTest, ArchiveFailureKeepsTheLogContent) {
  g_now = LocalTimeOf(2026, 12, 11, 12, 34, 56);
  std::string day = DayFolder(g_now);
  ASSERT_TRUE(Platform::CreateFolderPath(day));
  std::string content(10485761, 'k');
  std::ofstream(day + "keep.log", std::ios::binary) << content;
  // The archive cannot be created: its temporary name is taken by a folder.
  ASSERT_TRUE(Platform::CreateFolderPath(day + "_keep-123456.log.gz.part/"));
  LogPrintf("keep", "next");
  ASSERT_TRUE(WaitLines("keep", 1));
  std::string log = ReadFile(day + "keep.log");
  // When archiving fails, the new line is appended to the full log instead of the log being
  // emptied.
  EXPECT_EQ(log.size(), content.size() + 28);
  EXPECT_EQ(log.compare(0, content.size(), content), 0);
}

TEST_F(LogTest, QueueReportOnceAMinute) {
  LogSetPrefix("Video_");
  LogPrintf("Init", "one");
  ASSERT_TRUE(WaitLines("Video_Init", 1));
  std::string logFile = DayFolder(g_now) + "LOG.log";
  // Moving the clock 61 s on makes the logger write its queue report to LOG.log: a header with a
  // count, one line per log name with its queued lines, and an END marker.
  g_now = g_now + 61;
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadFile(logFile), "-------------------- END") == 1; }));
  std::string text = ReadFile(logFile);
  EXPECT_NE(text.find("] -------------------- LOG::Num: 2\r\n"), std::string::npos);
  EXPECT_NE(text.find("] LOG: "), std::string::npos);
  EXPECT_NE(text.find("] Video_Init: 0\r\n"), std::string::npos);
  EXPECT_LT(text.find("LOG::Num"), text.find("Video_Init: 0"));
}

TEST_F(LogTest, UnwritableDayFolderIsRetriedThenDropped) {
  std::time_t today = g_now;
  std::time_t blockedDay = LocalTimeOf(2026, 12, 20, 8, 0, 0);
  std::string blocker = root_ + "20261220";
  // A plain file under the day folder's name stops the folder from being made.
  std::ofstream(blocker) << "not a folder";

  // Retried at the log's next turns: the line lands once the folder can be made.
  g_now = blockedDay;
  LogPrintf("blocked", "retried");
  g_now = today;
  // While the file blocks the folder, the logger's attempts fail and nothing is written.
  Platform::Sleep(250);
  EXPECT_EQ(LinesWritten("blocked"), 0);
  fs::remove(blocker);
  ASSERT_TRUE(WaitLines("blocked", 1));
  EXPECT_EQ(ReadFile(blocker + "/blocked.log"), "[2026-12-20 08:00:00] retried\r\n");

  // After ten failures in a row the queue is dropped, and the logger says so.
  fs::remove_all(blocker);
  std::ofstream(blocker) << "not a folder";
  g_now = blockedDay;
  LogPrintf("blocked", "lost");
  g_now = today;
  std::string logFile = DayFolder(today) + "LOG.log";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(logFile).find("] blocked: 1 lines dropped") != std::string::npos; }));
  EXPECT_EQ(LinesWritten("blocked"), 1);
}

TEST_F(LogTest, StopFlushesEverythingQueued) {
  Hold();
  // 450 queued lines with the logger parked. After Release, LogDestroy must write them all and the
  // End banner.
  for (int i = 0; i < 450; ++i) LogPrintf("flush", "f%03d", i);
  Release();
  LogDestroy();
  std::string day = DayFolder(g_now);
  EXPECT_EQ(CountOf(ReadFile(day + "flush.log"), "\r\n"), 450u);
  EXPECT_NE(ReadFile(day + "LOG.log").find("= End ="), std::string::npos);
}

TEST_F(LogTest, CallersRaceWithDestroyAndCreate) {
  std::atomic<bool> run{true};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // Callers keep logging while the logger is destroyed and recreated five times. Lines may be
      // lost around the restarts, so only wholeness is checked.
      for (int i = 0; run.load(); ++i) {
        LogPrintf(t % 2 ? "race" : "race2", "caller %d line %d", t, i);
        if (i % 20 == 0) Platform::Sleep(1);
      }
    });
  }
  for (int i = 0; i < 5; ++i) {
    Platform::Sleep(20);
    LogDestroy();
    ASSERT_TRUE(LogCreate());
    LogEnable(true);
  }
  run = false;
  for (auto& c : callers) c.join();
  LogDestroy();
  // Every line that reached a file is whole.
  std::string text = ReadFile(DayFolder(g_now) + "race.log");
  EXPECT_GT(text.size(), 0u);
  // Each CRLF must pair with one stamp-and-"caller " prefix, so no line was torn or interleaved.
  EXPECT_EQ(CountOf(text, "\r\n"), CountOf(text, "[2026-12-11 15:30:12] caller "));
}

// Day folders aged by their modification time; the clean-up runs about a minute after
// start (the clock is moved on by 61 s).
class LogCleanupTest : public LogTest {
 protected:
  std::string MakeDayFolder(int ageDays, const std::string& name = "") {
    // Noon, ageDays before the fixture's day. A day of zero or below is normalised by mktime into
    // the month before, for example 11 - 60 = -49.
    std::time_t t = LocalTimeOf(2026, 12, 11 - ageDays, 12, 0, 0);
    std::string folder = name.empty() ? DayFolder(t) : root_ + name + "/";
    EXPECT_TRUE(Platform::CreateFolderPath(folder));
    std::ofstream(folder + "Video_x.log") << "old\r\n";
    // Sets the folder's modification time, which LogSetAgeFromModifyTime(true) makes the age
    // source.
    timespec times[2] = {{t, 0}, {t, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    return folder;
  }
  void StartCleanup(int keepDays) {
    LogSetAgeFromModifyTime(true);
    LogSetKeepDays(keepDays);
    LogSetCleanup(true);
  }
  size_t Reports() { return CountOf(ReadFile(DayFolder(g_now) + "LOG.log"), "-------------------- END"); }
};

TEST_F(LogCleanupTest, KeepDaysClampedAndAgeBoundary) {
  struct Case {
    int keep;
    int deletedAge;
    int keptAge;
  } cases[] = {{0, 5, 4}, {61, 5, 4}, {60, 60, 59}, {30, 30, 29}};
  for (const Case& c : cases) {
    LogDestroy();
    g_now = LocalTimeOf(2026, 12, 11, 10, 0, 0);
    ASSERT_TRUE(LogCreate());
    LogEnable(true);
    StartCleanup(c.keep);
    std::string gone = MakeDayFolder(c.deletedAge);
    std::string kept = MakeDayFolder(c.keptAge);
    // A folder not named as a day is left alone even when far older.
    std::string other = MakeDayFolder(c.deletedAge + 50, "notes");
    g_now = g_now + 61;
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(gone); })) << "keep " << c.keep << ": " << gone;
    EXPECT_TRUE(fs::exists(kept)) << "keep " << c.keep << ": " << kept;
    EXPECT_TRUE(fs::exists(other + "Video_x.log")) << "only day folders are cleaned";
    std::error_code ec;
    fs::remove_all(kept, ec);
  }
}

TEST_F(LogCleanupTest, DailyRunAtSixteenRearmedAtSeventeen) {
  StartCleanup(30);
  std::string atStart = MakeDayFolder(50);
  g_now = g_now + 61;  // 15:31:13, the run at start
  ASSERT_TRUE(WaitFor([&] { return Reports() == 1 && !fs::exists(atStart); }));

  std::string first = MakeDayFolder(40);
  g_now = LocalTimeOf(2026, 12, 11, 15, 45, 0);
  // Each report's END marker shows that the logger has seen the new clock value before the folder
  // is checked.
  ASSERT_TRUE(WaitFor([&] { return Reports() == 2; }));
  Platform::Sleep(100);
  EXPECT_TRUE(fs::exists(first)) << "no run before 16:00";
  g_now = LocalTimeOf(2026, 12, 11, 16, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return Reports() == 3 && !fs::exists(first); }));

  std::string second = MakeDayFolder(41);
  g_now = LocalTimeOf(2026, 12, 11, 16, 30, 0);
  ASSERT_TRUE(WaitFor([&] { return Reports() == 4; }));
  Platform::Sleep(100);
  EXPECT_TRUE(fs::exists(second)) << "one run per day";
  g_now = LocalTimeOf(2026, 12, 11, 17, 0, 0);
  // 17:00 rearms the daily run, so the next day's 16:00 removes `second`.
  ASSERT_TRUE(WaitFor([&] { return Reports() == 5; }));
  g_now = LocalTimeOf(2026, 12, 12, 16, 0, 0);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(second); }));
}

TEST(LogRootTest, DefaultBesideTheExecutableAndFallback) {
  unsetenv("MX_LOG_DIR");
  ASSERT_TRUE(LogCreate());
  // Without MX_LOG_DIR the root is log/ beside the executable.
  EXPECT_EQ(LogRoot(), Platform::ExeFolder() + "log/");
  LogDestroy();

  char tmpl[] = "/tmp/mx_logroot_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::ofstream(dir + "/file") << "x";
  // A root under a plain file cannot be made, so the logger falls back to mx_video/log/ under
  // XDG_STATE_HOME and creates it.
  setenv("MX_LOG_DIR", (dir + "/file/log").c_str(), 1);
  std::string oldState = Platform::GetEnv("XDG_STATE_HOME");
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  ASSERT_TRUE(LogCreate());
  EXPECT_EQ(LogRoot(), dir + "/state/mx_video/log/");
  EXPECT_TRUE(Platform::IsFolder(dir + "/state/mx_video/log/"));
  LogDestroy();
  unsetenv("MX_LOG_DIR");
  // Restores XDG_STATE_HOME as it was so later tests see the same environment.
  if (oldState.empty()) unsetenv("XDG_STATE_HOME"); else setenv("XDG_STATE_HOME", oldState.c_str(), 1);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(LogRootTest, CallsWithoutALoggerDoNothing) {
  // With no logger created, these calls return without effect. The test passes if nothing crashes.
  LogPrintf("none", "x %d", 1);
  LogWrite("none", "y");
  LogEnable(true);
  LogSetKeepDays(3);
  SUCCEED();
}

}  // namespace
