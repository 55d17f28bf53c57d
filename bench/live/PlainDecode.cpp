// The reference of the live benchmark: N copies of one H.264 stream decoded by a plain
// libavcodec loop (one decoder per stream, one thread each) and scaled to the window size
// by libswscale (YUV 4:2:0 to BGRA, fast bilinear), streams served round robin.
//   live_plain_decode [--paced] FILE STREAMS WIDTH HEIGHT FRAMES_PER_STREAM
// Prints one JSON line: streams, frames, cpuSeconds, framesPerCpuSecond, maxRssKiB.
// With --paced, every stream has a thread of its own that decodes each frame at its time,
// as a live view does, and sleeps in between; each picture is also copied whole into a
// packed planar 4:2:0 buffer, as for a host's YUV callback.
//   live_plain_decode --hashes FILE
// Prints "INDEX HASH" for every picture of one pass through FILE, hashed like mxplay's
// picture log (FNV-1a over 256 luma samples), so that pictures can be matched to frames.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Stream {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  int video = -1;
  long frames = 0;
};

// The window's pixels, which every picture of a loop is scaled into.
struct Picture {
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4) {}
  int width;
  int height;
  std::vector<uint8_t> pixels;
};

bool Open(Stream& s, const char* file) {
  if (avformat_open_input(&s.format, file, nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(s.format, nullptr) < 0) return false;
  s.video = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s.video < 0) return false;
  const AVCodec* decoder = avcodec_find_decoder(s.format->streams[s.video]->codecpar->codec_id);
  s.codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(s.codec, s.format->streams[s.video]->codecpar);
  s.codec->thread_count = 1;
  return avcodec_open2(s.codec, decoder, nullptr) >= 0;
}

double CpuSeconds(long* maxRssKiB) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  *maxRssKiB = u.ru_maxrss;
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The same samples as mxplay's PictureHash, read from a frame's padded luma rows.
uint64_t LumaHash(const AVFrame* frame) {
  const size_t bytes = static_cast<size_t>(frame->width) * frame->height;
  uint64_t h = 1469598103934665603ull;
  for (size_t k = 0; k < 256; ++k) {
    size_t offset = k * (bytes / 256);
    size_t row = offset / static_cast<size_t>(frame->width), col = offset % static_cast<size_t>(frame->width);
    h ^= frame->data[0][row * static_cast<size_t>(frame->linesize[0]) + col];
    h *= 1099511628211ull;
  }
  return h;
}

int PrintHashes(const char* file) {
  Stream s;
  if (!Open(s, file)) {
    std::fprintf(stderr, "cannot open %s\n", file);
    return 1;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  long index = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(s.codec, frame) >= 0)
      std::printf("%ld %016llx\n", index++, static_cast<unsigned long long>(LumaHash(frame)));
  };
  while (av_read_frame(s.format, packet) >= 0) {
    if (packet->stream_index == s.video && avcodec_send_packet(s.codec, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(s.codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&s.codec);
  avformat_close_input(&s.format);
  return 0;
}

// One frame of a stream: read, decode, scale, and with `packed` copy the picture into it
// (resized; rows packed, plane after plane). False when the file cannot be looped.
bool Step(Stream& s, AVPacket* packet, AVFrame* frame, Picture& picture, std::vector<uint8_t>* packed = nullptr) {
  if (av_read_frame(s.format, packet) < 0) {
    // Loop the file. A raw H.264 stream has no index to seek by: back to its first byte.
    if (avio_seek(s.format->pb, 0, SEEK_SET) < 0) return false;
    avformat_flush(s.format);
    return true;
  }
  if (packet->stream_index == s.video && avcodec_send_packet(s.codec, packet) >= 0) {
    while (avcodec_receive_frame(s.codec, frame) >= 0) {
      s.sws = sws_getCachedContext(s.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   picture.width, picture.height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr,
                                   nullptr, nullptr);
      uint8_t* dst[4] = {picture.pixels.data(), nullptr, nullptr, nullptr};
      int dstLines[4] = {picture.width * 4, 0, 0, 0};
      sws_scale(s.sws, frame->data, frame->linesize, 0, frame->height, dst, dstLines);
      if (packed != nullptr) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        packed->resize(static_cast<size_t>(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
        av_image_copy_to_buffer(packed->data(), static_cast<int>(packed->size()), frame->data, frame->linesize,
                                format, frame->width, frame->height, 1);
      }
      ++s.frames;
    }
  }
  av_packet_unref(packet);
  return true;
}

// The streams served round robin by one thread that never waits.
bool RunLoop(std::vector<Stream>& streams, long perStream, int width, int height) {
  Picture picture(width, height);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = true, working = true;
  while (ok && working) {
    working = false;
    for (Stream& s : streams) {
      if (s.frames >= perStream) continue;
      working = true;
      if (!Step(s, packet, frame, picture)) ok = false;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return ok;
}

// Every stream on a thread of its own that reads a frame at the frame's time, as live
// views get them: stream i starts at its own phase, spread over two seconds like the
// benchmark's channels, and a thread that falls behind reads on without waiting.
bool RunPaced(std::vector<Stream>& streams, long perStream, int width, int height) {
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < streams.size(); ++i) {
    threads.emplace_back([&, i] {
      Stream& s = streams[i];
      AVRational rate = s.format->streams[s.video]->avg_frame_rate;
      if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
      const auto period = std::chrono::microseconds(1000000LL * rate.den / rate.num);
      auto due = start + std::chrono::milliseconds(static_cast<long>(i) * 2000 / static_cast<long>(streams.size()));
      Picture picture(width, height);
      std::vector<uint8_t> packed;
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      while (ok && s.frames < perStream) {
        const long before = s.frames;
        std::this_thread::sleep_until(due);
        while (ok && s.frames == before)
          if (!Step(s, packet, frame, picture, &packed)) ok = false;
        due += period;
      }
      av_frame_free(&frame);
      av_packet_free(&packet);
    });
  }
  for (std::thread& t : threads) t.join();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hashes") return PrintHashes(argv[2]);
  const bool paced = argc == 7 && std::string(argv[1]) == "--paced";
  if (paced) ++argv, --argc;
  if (argc != 6) {
    std::fprintf(stderr, "usage: live_plain_decode [--paced] FILE STREAMS WIDTH HEIGHT FRAMES_PER_STREAM\n");
    return 2;
  }
  const char* file = argv[1];
  int count = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  long perStream = std::atol(argv[5]);
  av_log_set_level(AV_LOG_ERROR);
  std::vector<Stream> streams(static_cast<size_t>(count));
  for (Stream& s : streams) {
    if (!Open(s, file)) {
      std::fprintf(stderr, "cannot open %s\n", file);
      return 1;
    }
  }
  long rss = 0;
  double cpuStart = CpuSeconds(&rss);
  if (!(paced ? RunPaced : RunLoop)(streams, perStream, width, height)) {
    std::fprintf(stderr, "cannot loop %s\n", file);
    return 1;
  }
  double cpu = CpuSeconds(&rss) - cpuStart;
  long total = 0;
  for (const Stream& s : streams) total += s.frames;
  std::printf("{\"streams\":%d,\"frames\":%ld,\"cpuSeconds\":%.2f,\"framesPerCpuSecond\":%.1f,\"maxRssKiB\":%ld}\n",
              count, total, cpu, cpu > 0 ? total / cpu : 0.0, rss);
  for (Stream& s : streams) {
    sws_freeContext(s.sws);
    avcodec_free_context(&s.codec);
    avformat_close_input(&s.format);
  }
  return 0;
}
