// Kind 1 queue throughput: one frame in (copied into the slab, or into its own allocation
// above 512,000 bytes) and taken by one thread step, with a codec that does nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "player/VXAPlayerEx.h"

namespace {

class NullCodec : public VXA::CBaseDecode {
 public:
  int dec_init() override { return 0; }
  int DecodeYuy2(const uint8_t*, uint8_t*, int, int*) override { return 1; }
  int DecodeForDisplay(const uint8_t*, uint8_t**, int, int* got) override {
    *got = 0;
    return 1;
  }
  int DecodePlanar(const uint8_t*, uint8_t**, int, int* got) override {
    *got = 0;
    return 1;
  }
  int DecodeYv12(const uint8_t*, uint8_t*, int, int*) override { return 1; }
  int DecodeBgra(const uint8_t*, uint8_t*, int) override { return 1; }
  void Flush() override {}
  int Close() override { return 0; }
  bool Reset() override { return true; }
};

// Time stands still: no pacing waits, no sleeps.
class StillClock : public VXA::IClock {
 public:
  uint32_t TickCount() override { return 1; }
  int64_t NowUs() override { return 1000; }
  void SleepMs(int) override {}
};

void BM_QueueAndTake(benchmark::State& state) {
  StillClock clock;
  VXA::CVXAPlayerEx player(0, 0, 0, 0, 0, &clock);
  player.UseCodec(new NullCodec());
  player.Init();
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(0)), 0x42);
  uint32_t timestamp = 0;
  for (auto _ : state) {
    if (player.Input(frame.data(), static_cast<int>(frame.size()), 1, timestamp += 40, 0) != 0) {
      state.SkipWithError("frame refused");
      break;
    }
    player.Step();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_QueueAndTake)->Arg(10000)->Arg(100000)->Arg(512000)->Arg(600000);

}  // namespace

BENCHMARK_MAIN();
