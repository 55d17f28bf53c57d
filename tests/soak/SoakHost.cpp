// The soak host: loads libmx_video.so, runs create / play / stop / destroy cycles of
// sessions with live and playback views (with sound and playback controls) and searches
// from several threads against mxsim, unloads and reloads the library between rounds, and
// prints resident memory, threads and open descriptors once a minute.
//   mx_soak_host LIBMX_VIDEO PLATFORM_PORT MINUTES [THREADS [CYCLES_PER_ROUND]]
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/Module.h"
#include "mx_video.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Exports {
  int (*create)(const char*, int, const char*, const char*);
  int (*destory)(int);
  int (*callback)(int, MX_MessageCallback, int);
  int (*rtvPlay)(int, const char*);
  int (*rtvStop)(int);
  int (*vodPlay)(int, const char*);
  int (*vodStop)(int);
  int (*vodPause)(int);
  int (*vodResume)(int);
  int (*vodSetPosition)(int, int);
  int (*vodSetSpeed)(int, int);
  int (*vodOpenAudio)(int);
  int (*vodCloseAudio)(int);
  int (*fileSearch)(int, const char*);
  int (*deviceSearch)(int, const char*);
};

struct Sample {
  long rssKiB;
  int threads;
  int fds;
};

// Free memory goes back to the system first, so that the figure follows what is in use
// rather than what the allocator keeps cached for the threads that have ended.
Sample Measure() {
  malloc_trim(0);
  Sample s{0, 0, 0};
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKiB = std::atol(line.c_str() + 6);
    if (line.rfind("Threads:", 0) == 0) s.threads = std::atoi(line.c_str() + 8);
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++s.fds;
    }
    closedir(d);
    --s.fds;  // the directory itself
  }
  return s;
}

std::atomic<long> g_messages{0};
void OnMessage(const char*, int, int) { g_messages.fetch_add(1, std::memory_order_relaxed); }

template <class Fn>
bool Bind(HBX2::Platform::ModuleHandle module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(HBX2::Platform::ModuleSymbol(module, name));
  return fn != nullptr;
}

// One host thread: sessions with two live views (a healthy channel and a faulty one), a
// playback view with sound that is paused, resumed, repositioned and set to normal speed,
// and a record search, held for a moment, then stopped and destroyed.
void Cycles(const Exports& x, int port, int thread, int count, std::atomic<long>& cycles) {
  static const char* kChannels[] = {"1", "2", "3", "4"};  // healthy, dropping, stalling, refused
  for (int i = 0; i < count; ++i) {
    std::string key = std::to_string(thread) + "-" + std::to_string(i);
    int session = x.create("127.0.0.1", port, "soak", key.c_str());
    if (session <= 1) continue;
    x.callback(session, &OnMessage, thread);
    std::string healthy = std::string(R"({"hostid":"SOAK","channelIndex":1,"hWnd":0,"playMode":0,"streamCode":0})");
    std::string faulty = std::string(R"({"hostid":"SOAK","channelIndex":)") + kChannels[1 + (i + thread) % 3] +
                         R"(,"hWnd":0,"playMode":0,"streamCode":0})";
    int live1 = x.rtvPlay(session, healthy.c_str());
    int live2 = x.rtvPlay(session, faulty.c_str());
    int vod = x.vodPlay(session, R"({"taskId":"T","hostId":"SOAK","channelIndex":1,"hWnd":0,"data":[{"fileName":"r"}]})");
    x.fileSearch(session, R"({"taskId":"S","hostId":"SOAK","channelIndex":1,"startTime":"a","endTime":"b"})");
    if (i % 4 == 0) x.deviceSearch(session, R"({"data":[{"productId":"SOAKP"}]})");
    const int holdMs = 300 + 100 * (i % 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs / 4));
    x.vodPause(vod);
    x.vodResume(vod);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs / 4));
    x.vodSetPosition(vod, (i * 137 + thread * 61) % 1000);
    x.vodSetSpeed(vod, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs / 4));
    if (i % 3 == 0) {
      x.vodCloseAudio(vod);
      x.vodOpenAudio(vod);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs / 4));
    if (i % 2 == 0) {  // half of the views are stopped before their session goes
      x.rtvStop(live1);
      x.rtvStop(live2);
      x.vodStop(vod);
    }
    x.destory(session);
    cycles.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s libmx_video.so PLATFORM_PORT MINUTES [THREADS]\n", argv[0]);
    return 2;
  }
  const std::string library = argv[1];
  const int port = std::atoi(argv[2]);
  const double minutes = std::atof(argv[3]);
  const int threads = argc > 4 ? std::atoi(argv[4]) : 3;
  const int perRound = argc > 5 ? std::atoi(argv[5]) : 40;
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  const auto start = Clock::now();

  Sample first = Measure();
  std::printf("minute  cycles  loads  rss_kib  threads  fds  messages\n");
  std::printf("%6.1f  %6d  %5d  %7ld  %7d  %3d  %8d\n", 0.0, 0, 0, first.rssKiB, first.threads, first.fds, 0);
  std::fflush(stdout);

  std::atomic<long> cycles{0};
  int loads = 0;
  long rssAfter100 = -1;
  std::vector<long> working;  // the samples from minute 5 on (KiB): the working level
  int nextMinute = 1;
  bool ok = true;
  while (Clock::now() < end) {
    std::string error;
    HBX2::Platform::ModuleHandle module = HBX2::Platform::ModuleLoad(library, nullptr, &error);
    if (module == nullptr) {
      std::fprintf(stderr, "load failed: %s\n", error.c_str());
      return 3;
    }
    ++loads;
    Exports x{};
    if (!Bind(module, "mx_create", x.create) || !Bind(module, "mx_destory", x.destory) ||
        !Bind(module, "mx_msg_callback", x.callback) || !Bind(module, "mx_rtv_play", x.rtvPlay) ||
        !Bind(module, "mx_rtv_stop", x.rtvStop) || !Bind(module, "mx_vod_play", x.vodPlay) ||
        !Bind(module, "mx_vod_stop", x.vodStop) || !Bind(module, "mx_vod_pause", x.vodPause) ||
        !Bind(module, "mx_vod_resume", x.vodResume) || !Bind(module, "mx_vod_setposition", x.vodSetPosition) ||
        !Bind(module, "mx_vod_setspeed", x.vodSetSpeed) || !Bind(module, "mx_vod_openaudio", x.vodOpenAudio) ||
        !Bind(module, "mx_vod_closeauddio", x.vodCloseAudio) || !Bind(module, "mx_file_search", x.fileSearch) ||
        !Bind(module, "mx_device_search", x.deviceSearch)) {
      std::fprintf(stderr, "missing export\n");
      return 4;
    }
    // One round: every thread runs a few cycles; then the library is unloaded.
    std::vector<std::thread> hosts;
    for (int t = 0; t < threads; ++t) hosts.emplace_back(Cycles, std::cref(x), port, t, perRound, std::ref(cycles));
    while (!hosts.empty()) {
      for (auto it = hosts.begin(); it != hosts.end();) {
        it->join();
        it = hosts.erase(it);
      }
    }
    HBX2::Platform::ModuleFree(module);

    if (rssAfter100 < 0 && cycles.load() >= 100) rssAfter100 = Measure().rssKiB;
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    if (elapsed >= nextMinute) {
      Sample s = Measure();
      if (elapsed >= 5) working.push_back(s.rssKiB);
      std::printf("%6.1f  %6ld  %5d  %7ld  %7d  %3d  %8ld\n", elapsed, cycles.load(), loads, s.rssKiB, s.threads, s.fds,
                  g_messages.load());
      std::fflush(stdout);
      nextMinute = static_cast<int>(elapsed) + 1;
    }
  }
  // Threads that the library abandoned may take a moment to leave.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Sample last = Measure();
  // Between rounds resident memory swings by about a tenth with what the allocator keeps
  // of the ended rounds' threads, so the working level is judged by means: the first five
  // samples from minute 5 on against the last five. A shorter run compares the end with
  // the sample after the first 100 cycles.
  const size_t window = 5;
  auto mean = [](std::vector<long>::const_iterator from, std::vector<long>::const_iterator to) {
    double sum = 0;
    for (auto it = from; it != to; ++it) sum += static_cast<double>(*it);
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
  };
  const bool longRun = working.size() >= 2 * window;
  const double reference = longRun ? mean(working.begin(), working.begin() + window) : rssAfter100;
  const double reached = longRun ? mean(working.end() - window, working.end()) : last.rssKiB;
  std::printf("end: %ld cycles, %d loads; rss after 100 cycles %ld KiB, at the end %ld KiB; %s %.0f KiB, %s %.0f KiB "
              "(%+.1f %%); threads %d -> %d; fds %d -> %d\n",
              cycles.load(), loads, rssAfter100, last.rssKiB,
              longRun ? "mean of minutes 5-9" : "after 100 cycles", reference,
              longRun ? "of the last five minutes" : "at the end", reached,
              reference > 0 ? 100.0 * (reached - reference) / reference : 0.0, first.threads, last.threads,
              first.fds, last.fds);
  if (last.threads != first.threads || last.fds != first.fds) ok = false;
  if (reference > 0 && reached > reference * 1.05) ok = false;
  std::printf("%s\n", ok ? "soak: PASS" : "soak: FAIL");
  return ok ? 0 : 1;
}
