// Decoding on one thread, in frames per CPU-second, for the same generated 720p and 1080p
// H.264 files (a live player converts a picture only when it draws it, straight to the
// window: the conversion is render_bench's and live_bench's):
//   Player    a kind 0 player without a window, fed through its input call
//   Codec     CH264Decode::DecodeForDisplay (what that player runs per access unit)
//   PlainLoop libavcodec send/receive from memory
//   FFmpegCli `ffmpeg -threads 1 -i X -f null -`
// The summary after the table gives Player/PlainLoop and Player/FFmpegCli.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "player/VXAPlayerList.h"
#include "player/decode/H264Decode.h"

namespace {

// Each generated clip has this many pictures at 25 per second, which is 4.8 s of video.
constexpr int kFrames = 120;

struct Clip {
  std::string path;
  int width = 0;
  int height = 0;
  std::vector<std::vector<uint8_t>> units;
  int pictures = 0;  // what one decode without draining gives (reordering holds a few back)
};

// Makes one temp folder per process on the first call, and main removes it after all runs. If
// mkdtemp fails, the clips are written to /tmp itself.
std::string Folder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/vxa_decode_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

// Builds a clip the first time a height is asked for and caches it by height, so every benchmark
// at that size decodes the same bytes.
const Clip& GetClip(int height) {
  static std::map<int, Clip> clips;
  auto it = clips.find(height);
  if (it != clips.end()) return it->second;
  Clip& clip = clips[height];
  clip.height = height;
  // Gives a 16:9 width: 720 becomes 1280 and 1080 becomes 1920.
  clip.width = height * 16 / 9;
  clip.path = Folder() + "/clip" + std::to_string(height) + ".h264";
  const std::string line = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                           std::to_string(clip.width) + "x" + std::to_string(height) + ":rate=25 -frames:v " +
                           std::to_string(kFrames) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -f h264 '" +
                           clip.path + "'";
  // A failed ffmpeg run is only reported. The clip then has no units, and the benchmarks decode
  // nothing.
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", clip.path.c_str());
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, clip.path.c_str(), nullptr, nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    // The raw H.264 demuxer splits the file into access units, and these are the units fed to the
    // player, the codec and the plain loop.
    while (av_read_frame(format, packet) >= 0) {
      clip.units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
  // Runs one pass without draining to count the pictures these units give. BM_Player credits this
  // count for each pass.
  VXA::CH264Decode counter(0, 0, 0);
  counter.dec_init();
  uint8_t* picture = nullptr;
  for (const auto& unit : clip.units) {
    int got = 0;
    counter.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got);
    clip.pictures += got;
  }
  // Releases the buffer that the last decode left in picture.
  VXA::CBaseDecode::FreePicture(picture);
  return clip;
}

void ReportFps(benchmark::State& state, double frames, double cpuSeconds) {
  // Both arguments are totals over all iterations, so the counter is overall frames over CPU
  // seconds, and no CPU time gives 0. Example: 240 frames in 0.8 s gives 300.
  state.counters["frames_per_cpu_s"] = cpuSeconds > 0 ? frames / cpuSeconds : 0;
}

// Reads the CPU time of the whole process, so work done on any other thread of the process is
// counted too.
double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_Codec(benchmark::State& state) {
  const Clip& clip = GetClip(static_cast<int>(state.range(0)));
  double frames = 0, cpu = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    // A fresh decoder on each pass starts again from the clip's first unit.
    VXA::CH264Decode codec(0, clip.width, clip.height);
    codec.dec_init();
    uint8_t* picture = nullptr;
    for (const auto& unit : clip.units) {
      int got = 0;
      // The same picture pointer is passed on every call, and got is added to the picture count.
      codec.DecodeForDisplay(unit.data(), &picture, static_cast<int>(unit.size()), &got);
      frames += got;
    }
    benchmark::DoNotOptimize(picture);
    VXA::CBaseDecode::FreePicture(picture);
    cpu += ProcessCpuSeconds() - start;
  }
  ReportFps(state, frames, cpu);
}

void BM_Player(benchmark::State& state) {
  const Clip& clip = GetClip(static_cast<int>(state.range(0)));
  double frames = 0, cpu = 0;
  VXA::CVXAPlayerList list;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    const int handle = list.Add(0, 0, 0, 0, 0, VXA::kKindPlayer);
    std::shared_ptr<VXA::CVXADecoder> player = list.Find(handle);
    for (const auto& unit : clip.units) player->Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0);
    // No count comes back from Input, so each pass credits the pictures GetClip counted for the
    // same units.
    frames += clip.pictures;
    // Drops this function's reference before Remove, so this function does not keep the player
    // alive past its removal. The teardown stays inside the timed span.
    player.reset();
    list.Remove(handle);
    cpu += ProcessCpuSeconds() - start;
  }
  ReportFps(state, frames, cpu);
}

void BM_PlainLoop(benchmark::State& state) {
  const Clip& clip = GetClip(static_cast<int>(state.range(0)));
  double frames = 0, cpu = 0;
  for (auto _ : state) {
    const double start = ProcessCpuSeconds();
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    // Uses one thread, to match the other single-threaded measurements.
    context->thread_count = 1;
    avcodec_open2(context, decoder, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] {
      while (avcodec_receive_frame(context, frame) == 0) frames += 1;
    };
    for (const auto& unit : clip.units) {
      // The packet points at the unit's bytes without owning them, and the units outlive the loop.
      packet->data = const_cast<uint8_t*>(unit.data());
      packet->size = static_cast<int>(unit.size());
      avcodec_send_packet(context, packet);
      drain();
    }
    // A null packet flushes the decoder, so this count also includes the pictures held back for
    // reordering, which BM_Codec's count leaves out.
    avcodec_send_packet(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    cpu += ProcessCpuSeconds() - start;
  }
  ReportFps(state, frames, cpu);
}

// The ffmpeg program as a child process; its user + system CPU time from wait4.
void BM_FFmpegCli(benchmark::State& state) {
  const Clip& clip = GetClip(static_cast<int>(state.range(0)));
  double frames = 0, cpu = 0;
  for (auto _ : state) {
    // Forks and then execs, so each iteration pays a full ffmpeg start-up, and that start-up shows
    // in its CPU time.
    const pid_t child = fork();
    if (child == 0) {
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
             clip.path.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit ends the child without running the benchmark's exit
      // handlers.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reaps the child and fills usage with that child's own user and system time.
    wait4(child, &status, 0, &usage);
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Credits one picture per unit that GetClip read.
    frames += static_cast<double>(clip.units.size());
  }
  ReportFps(state, frames, cpu);
}

// Three repetitions each on a shared machine; the summary uses the medians.
BENCHMARK(BM_Player)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_Codec)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
BENCHMARK(BM_PlainLoop)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);
// The child's CPU time is not the benchmark's own: a fixed number of runs.
BENCHMARK(BM_FFmpegCli)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

// Console table, then the ratios of the codec's rate to the two baselines.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the rows first, then keeps each run's frames_per_cpu_s under its full name, aggregates
  // included. A later run with the same name replaces the earlier value.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("frames_per_cpu_s");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* size : {"720", "1080"}) {
      // The trailing slash stops one size's prefix from matching a longer number.
      const double player = Median(std::string("BM_Player/") + size + "/");
      const double codec = Median(std::string("BM_Codec/") + size + "/");
      const double plain = Median(std::string("BM_PlainLoop/") + size + "/");
      const double cli = Median(std::string("BM_FFmpegCli/") + size + "/");
      // A ratio prints as 0 when its baseline is missing or 0.
      std::printf("%sp frames per CPU-second: player %.1f, codec %.1f, plain loop %.1f, ffmpeg %.1f; "
                  "player/plain %.3f (goal >= 0.9), player/ffmpeg %.3f (goal >= 1.0), codec/plain %.3f\n",
                  size, player, codec, plain, cli, plain > 0 ? player / plain : 0, cli > 0 ? player / cli : 0,
                  plain > 0 ? codec / plain : 0);
    }
  }

 private:
  // The median aggregate of the runs whose name starts with `prefix`.
  double Median(const std::string& prefix) const {
    // std::map iterates in name order, so this returns the first name that starts with the prefix
    // and contains _median. It returns 0 when there is none.
    for (const auto& entry : rates)
      if (entry.first.rfind(prefix, 0) == 0 && entry.first.find("_median") != std::string::npos) return entry.second;
    return 0;
  }

  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // Only errors from the libav libraries are printed, which keeps the console table readable.
  av_log_set_level(AV_LOG_ERROR);
  benchmark::Initialize(&argc, argv);
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The clips are removed only after every benchmark has run, because GetClip reuses them across
  // benchmarks.
  std::system(("rm -rf '" + Folder() + "'").c_str());
  return 0;
}
