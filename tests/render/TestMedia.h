// Test pictures: an H.264 clip made by the ffmpeg program and decoded here with
// libavcodec, turned into the players' YUY2 layout; and FFmpeg's own scaling of the same
// frame as the reference picture.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct TestClip {
  int width = 0;
  int height = 0;
  std::vector<AVFrame*> frames;  // decoded pictures, YUV 4:2:0
  std::vector<std::vector<uint8_t>> accessUnits;  // the stream, one access unit each

  ~TestClip() {
    for (AVFrame* f : frames) av_frame_free(&f);
  }

  // YUY2, rows packed (what the codecs hand to the renderer).
  std::vector<uint8_t> Yuy2(size_t index) const {
    return Scaled(index, width, height, AV_PIX_FMT_YUYV422, 2, SWS_BICUBIC);
  }

  // FFmpeg's picture scaled to w x h by libswscale in the renderer's scaling mode (fast
  // bilinear: downscaling without an area filter aliases on this sharp pattern, and the
  // reference must show the same), BGRA rows packed.
  std::vector<uint8_t> Reference(size_t index, int w, int h, int flags = SWS_FAST_BILINEAR) const {
    return Scaled(index, w, h, AV_PIX_FMT_BGRA, 4, flags);
  }

  // Picture `index` scaled by libswscale to w x h in `format` (one packed plane of
  // bytesPerPixel), rows packed.
  std::vector<uint8_t> Scaled(size_t index, int w, int h, AVPixelFormat format, int bytesPerPixel, int flags) const {
    const AVFrame* f = frames[index];
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytesPerPixel);
    SwsContext* sws = sws_getContext(width, height, static_cast<AVPixelFormat>(f->format), w, h, format, flags,
                                     nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int stride[4] = {w * bytesPerPixel, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, height, dst, stride);
    sws_freeContext(sws);
    return out;
  }
};

// Makes `frameCount` frames of ffmpeg's test pattern at w x h as H.264 in a temp folder and
// decodes them. Null when ffmpeg or the decoder fails.
inline TestClip* MakeTestClip(int w, int h, int frameCount) {
  char folder[] = "/tmp/render_clipXXXXXX";
  if (!mkdtemp(folder)) return nullptr;
  std::string path = std::string(folder) + "/clip.h264";
  std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                        std::to_string(h) + ":rate=25 -frames:v " + std::to_string(frameCount) +
                        " -pix_fmt yuv420p -c:v libx264 -y " + path;
  if (std::system(command.c_str()) != 0) return nullptr;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return nullptr;
  avformat_find_stream_info(format, nullptr);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[0]->codecpar);
  avcodec_open2(context, codec, nullptr);
  TestClip* clip = new TestClip();
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      clip->frames.push_back(av_frame_clone(frame));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    clip->accessUnits.emplace_back(packet->data, packet->data + packet->size);
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(context, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  std::remove(path.c_str());
  rmdir(folder);
  clip->width = w;
  clip->height = h;
  if (clip->frames.empty()) {
    delete clip;
    return nullptr;
  }
  return clip;
}

// PSNR (dB) over the B, G and R bytes of two w x h pictures of 4 bytes per pixel.
inline double Psnr(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int w, int h) {
  double sum = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        double d = double(a[y * strideA + x * 4 + c]) - double(b[y * strideB + x * 4 + c]);
        sum += d * d;
      }
  double mse = sum / (double(w) * h * 3);
  return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
