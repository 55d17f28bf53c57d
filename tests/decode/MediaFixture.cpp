/*
 * Builds the decoding tests' media by running the ffmpeg program. MakeStream encodes a moving test
 * pattern, SplitAccessUnits reads the file back packet by packet with libavformat, and
 * ReferencePictures has ffmpeg decode the same file to raw 4:2:0 frames. GetStream runs these once
 * per stream name per process and keeps the results in a static map beside a static temp folder,
 * so all tests share one generation. ToYuy2 and Psnr compare a decoder's output with those
 * references, and DecodeExports looks up the player library's entry points by name.
 */
#include "tests/decode/MediaFixture.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace VXATest {

CTempFolder::CTempFolder() {
  char pattern[] = "/tmp/vxa_decode_XXXXXX";
  const char* made = mkdtemp(pattern);
  // If mkdtemp fails, the path falls back to /tmp itself.
  path = made ? made : "/tmp";
}

CTempFolder::~CTempFolder() {
  // Only a folder made by the constructor carries this prefix, so the rm -rf never runs on the
  // /tmp fallback.
  if (path.rfind("/tmp/vxa_decode_", 0) == 0) RunCommand("rm -rf '" + path + "'");
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool MakeStream(const std::string& path, const std::string& codec, int width, int height, int frames,
                const std::string& extra) {
  std::string line = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                     std::to_string(width) + "x" + std::to_string(height) + ":rate=25 -frames:v " +
                     std::to_string(frames) + " -pix_fmt yuv420p ";
  if (codec == "h264") {
    // -g 10 puts a key frame every 10 frames; -f h264 and -f m4v write raw elementary streams with
    // no container around them.
    line += "-c:v libx264 -preset veryfast -g 10 " + extra + " -f h264 ";
  } else {
    line += "-c:v mpeg4 -q:v 3 -g 10 " + extra + " -f m4v ";
  }
  return RunCommand(line + "'" + path + "'");
}

bool SplitAccessUnits(const std::string& path, AccessUnits* out) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  // Each packet read is one access unit in decoding order; its key flag goes into a parallel
  // vector at the same index, and both vectors are appended to, not cleared.
  while (av_read_frame(format, packet) >= 0) {
    out->units.emplace_back(packet->data, packet->data + packet->size);
    out->key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return !out->units.empty();
}

// Luma plus two chroma planes of half size rounded up: 642x362 gives 232404 + 2 * 321 * 181 =
// 348606 bytes.
int PlanarBytes(int width, int height) { return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2); }

bool ReferencePictures(const std::string& path, int width, int height, std::vector<Bytes>* out) {
  const std::string yuv = path + ".ref.yuv";
  // passthrough keeps each decoded frame as it comes, without duplicating or dropping frames to a
  // rate, so the count matches the stream's frames.
  if (!RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + path +
                  "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + yuv + "'"))
    return false;
  std::ifstream in(yuv, std::ios::binary);
  Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frame = static_cast<size_t>(PlanarBytes(width, height));
  // A tail shorter than one whole frame is ignored.
  for (size_t at = 0; at + frame <= all.size(); at += frame) out->emplace_back(all.begin() + at, all.begin() + at + frame);
  return !out->empty();
}

Bytes ToYuy2(const Bytes& planar, int width, int height) {
  // The buffer is 64 bytes longer than the picture while scaling and is cut to exactly width *
  // height * 2 at the end.
  Bytes out(static_cast<size_t>(width) * height * 2 + 64);
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_YUYV422,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  uint8_t* src[4];
  int srcLines[4];
  uint8_t* dst[4];
  int dstLines[4];
  av_image_fill_arrays(src, srcLines, planar.data(), AV_PIX_FMT_YUV420P, width, height, 1);
  av_image_fill_arrays(dst, dstLines, out.data(), AV_PIX_FMT_YUYV422, width, height, 1);
  sws_scale(sws, src, srcLines, 0, height, dst, dstLines);
  sws_freeContext(sws);
  out.resize(static_cast<size_t>(width) * height * 2);
  return out;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Identical inputs (or zero bytes) would divide by zero; 99 dB stands for them.
  if (sum == 0) return 99.0;
  const double mse = sum / static_cast<double>(bytes);
  // For example, an mse of 1 gives 10 * log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

namespace {
const StreamSpec kStreams[] = {
    {"base360", "h264", 640, 360, 30, "-profile:v baseline"},
    {"high720", "h264", 1280, 720, 30, "-profile:v high -bf 3"},
    {"odd642", "h264", 642, 362, 30, "-profile:v high -bf 2"},
    {"small240", "h264", 320, 240, 12, "-profile:v baseline"},
    {"long240", "h264", 320, 240, 250, "-profile:v baseline"},
    {"m4v360", "mpeg4", 640, 360, 30, "-bf 0"},
    {"m4v642", "mpeg4", 642, 362, 30, "-bf 0"},
    {"m4vbf", "mpeg4", 640, 360, 30, "-bf 2"},
};
}  // namespace

const Stream& GetStream(const std::string& name) {
  static CTempFolder folder;
  static std::map<std::string, std::unique_ptr<Stream>> made;
  // Damaged input is expected in these tests; the decoder's complaints would drown the
  // results.
  av_log_set_level(AV_LOG_QUIET);
  auto it = made.find(name);
  if (it != made.end()) return *it->second;
  auto stream = std::make_unique<Stream>();
  for (const StreamSpec& candidate : kStreams)
    if (name == candidate.name) stream->shape = candidate;
  const StreamSpec& s = stream->shape;
  const std::string path = folder.Path() + "/" + name + (std::string(s.codec) == "h264" ? ".h264" : ".m4v");
  EXPECT_TRUE(MakeStream(path, s.codec, s.width, s.height, s.frames, s.extra)) << name;
  EXPECT_TRUE(SplitAccessUnits(path, &stream->units)) << name;
  EXPECT_TRUE(ReferencePictures(path, s.width, s.height, &stream->reference)) << name;
  // ffmpeg's decode must give exactly one reference picture per encoded frame.
  EXPECT_EQ(static_cast<int>(stream->reference.size()), s.frames) << name;
  // The stream is stored even when a step above failed, so later calls return the same result
  // without generating it again.
  return *(made[name] = std::move(stream));
}

DecodeExports::DecodeExports(const std::string& library) {
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    error = dlerror();
    return;
  }
  init = reinterpret_cast<decltype(&VXAPlayer_Init)>(dlsym(module, "VXAPlayer_Init"));
  deinit = reinterpret_cast<decltype(&VXAPlayer_DeInit)>(dlsym(module, "VXAPlayer_DeInit"));
  add = reinterpret_cast<decltype(&VXAPlayer_AddPlayerEx)>(dlsym(module, "VXAPlayer_AddPlayerEx"));
  decode = reinterpret_cast<decltype(&VXAPlayer_DecodeFrame)>(dlsym(module, "VXAPlayer_DecodeFrame"));
  del = reinterpret_cast<decltype(&VXAPlayer_DelPlayer)>(dlsym(module, "VXAPlayer_DelPlayer"));
  // error stays empty only when the library loaded and Ok() found every entry point.
  if (!Ok()) error = "an entry point is missing";
}

}  // namespace VXATest
