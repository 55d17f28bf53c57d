// The logger's cost on the caller's thread (LogPrintf, per call: median and 99th
// percentile from per-call samples) and its drain rate (lines written per second once
// queued). Logs go to a temp folder.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

using namespace HBX2;

namespace {

// The current temp folder, set by StartLogger and removed by StopLogger.
std::string g_dir;

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Uses the monotonic clock, so a sample never goes negative when the wall clock is adjusted.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void StartLogger() {
  char tmpl[] = "/tmp/mx_logbench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  // The logs go to a log subfolder of the temp folder, passed through MX_LOG_DIR, which replaces
  // any value already set.
  setenv("MX_LOG_DIR", (g_dir + "/log").c_str(), 1);
  LogCreate();
  LogSetPrefix("Video_");
  LogEnable(true);
}

void StopLogger() {
  LogDestroy();
  LogSetBatchObserver(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
}

void BM_LogPrintf(benchmark::State& state) {
  StartLogger();
  std::vector<uint32_t> samples;
  // Reserves room for all samples up front, so no reallocation happens between the timed calls.
  samples.reserve(static_cast<size_t>(state.max_iterations));
  int i = 0;
  for (auto _ : state) {
    uint64_t t0 = NowNs();
    LogPrintf("RTVStream", "CRTVStream::Run recv frame len=%d type=%d ts=%u", 4096 + i, i & 3, 90000u * i);
    uint64_t t1 = NowNs();
    // Each sample also includes the two clock reads around the call. uint32_t holds up to about
    // 4.29 s.
    samples.push_back(static_cast<uint32_t>(t1 - t0));
    ++i;
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ns"] = samples[samples.size() / 2];
    // Takes index size * 99 / 100 of the sorted samples, so 100000 samples give the value at index
    // 99000.
    state.counters["p99_ns"] = samples[samples.size() * 99 / 100];
  }
  StopLogger();
}
// Bounded: the queue grows while the caller outruns the writer.
BENCHMARK(BM_LogPrintf)->Iterations(100000)->Repetitions(3)->Unit(benchmark::kNanosecond);

void BM_LogPrintfFourThreads(benchmark::State& state) {
  // Only thread 0 starts and stops the logger. The library starts and ends the timed loop on all
  // four threads together, so no thread logs before the logger exists or after it is gone.
  if (state.thread_index() == 0) StartLogger();
  int i = 0;
  for (auto _ : state) LogPrintf("hbxlog", "Connect-connect-1 ErrorNo = %d", i++);
  if (state.thread_index() == 0) StopLogger();
}
BENCHMARK(BM_LogPrintfFourThreads)->Threads(4)->Iterations(50000)->Unit(benchmark::kNanosecond);

void BM_LogDrain(benchmark::State& state) {
  const int kLines = static_cast<int>(state.range(0));
  const int kLogs = 4;
  for (auto _ : state) {
    StartLogger();
    std::atomic<int> written{0};
    // Counts the lines each written batch reports, leaving out the batches of the log named LOG.
    LogSetBatchObserver([&](const std::string& name, int lines) {
      if (name != "LOG") written += lines;
    });
    for (int i = 0; i < kLines; ++i) {
      // Spreads the lines over four logs by i % 4, so the writer drains several files at once.
      LogPrintf(i % kLogs == 0 ? "a" : i % kLogs == 1 ? "b" : i % kLogs == 2 ? "c" : "d",
                "line %d of the drain test, some text of typical length here", i);
    }
    // Timing starts after the lines are queued, so the manual time covers only the drain.
    uint64_t t0 = NowNs();
    while (written.load() < kLines) Platform::Sleep(1);
    double seconds = static_cast<double>(NowNs() - t0) / 1e9;
    state.SetIterationTime(seconds);
    state.counters["lines_per_s"] = kLines / seconds;
    StopLogger();
  }
}
BENCHMARK(BM_LogDrain)->Arg(20000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
