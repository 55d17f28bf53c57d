// The reference of the live benchmark: N copies of one H.264 stream decoded by a plain
// libavcodec loop (one decoder per stream, one thread each) and scaled to the window size
// by libswscale (YUV 4:2:0 to BGRA, fast bilinear), streams served round robin.
//   live_plain_decode FILE STREAMS WIDTH HEIGHT FRAMES_PER_STREAM
// Prints one JSON line: streams, frames, cpuSeconds, framesPerCpuSecond, maxRssKiB.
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

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Stream {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  int video = -1;
  long frames = 0;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hashes") return PrintHashes(argv[2]);
  if (argc != 6) {
    std::fprintf(stderr, "usage: live_plain_decode FILE STREAMS WIDTH HEIGHT FRAMES_PER_STREAM\n");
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
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
  uint8_t* dst[4] = {picture.data(), nullptr, nullptr, nullptr};
  int dstLines[4] = {width * 4, 0, 0, 0};
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  long rss = 0;
  double cpuStart = CpuSeconds(&rss);
  long total = 0;
  bool working = true;
  while (working) {
    working = false;
    for (Stream& s : streams) {
      if (s.frames >= perStream) continue;
      working = true;
      if (av_read_frame(s.format, packet) < 0) {
        // Loop the file. A raw H.264 stream has no index to seek by: back to its first byte.
        if (avio_seek(s.format->pb, 0, SEEK_SET) < 0) {
          std::fprintf(stderr, "cannot loop %s\n", file);
          return 1;
        }
        avformat_flush(s.format);
        continue;
      }
      if (packet->stream_index == s.video && avcodec_send_packet(s.codec, packet) >= 0) {
        while (avcodec_receive_frame(s.codec, frame) >= 0) {
          s.sws = sws_getCachedContext(s.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       width, height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
          sws_scale(s.sws, frame->data, frame->linesize, 0, frame->height, dst, dstLines);
          ++s.frames;
          ++total;
        }
      }
      av_packet_unref(packet);
    }
  }
  double cpu = CpuSeconds(&rss) - cpuStart;
  std::printf("{\"streams\":%d,\"frames\":%ld,\"cpuSeconds\":%.2f,\"framesPerCpuSecond\":%.1f,\"maxRssKiB\":%ld}\n",
              count, total, cpu, cpu > 0 ? total / cpu : 0.0, rss);
  for (Stream& s : streams) {
    sws_freeContext(s.sws);
    avcodec_free_context(&s.codec);
    avformat_close_input(&s.format);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return 0;
}
