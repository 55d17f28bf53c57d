// Test media for the decoding tests: streams generated with the ffmpeg program into a
// temp folder, split into access units with libavformat, and reference pictures from
// FFmpeg's own decode of the same file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VXATest {

typedef std::vector<uint8_t> Bytes;

// A temp folder removed with everything in it when the object goes.
class CTempFolder {
 public:
  CTempFolder();
  ~CTempFolder();
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// Runs a shell command line; true when it exits with 0.
bool RunCommand(const std::string& command);

// Encodes `frames` frames of a moving test pattern at width x height, 25 fps, into
// `path`. codec "h264" (libx264; extra e.g. "-profile:v baseline") or "mpeg4" (raw m4v).
bool MakeStream(const std::string& path, const std::string& codec, int width, int height, int frames,
                const std::string& extra);

// The stream's access units in decoding order, and which of them are key frames.
struct AccessUnits {
  std::vector<Bytes> units;
  std::vector<bool> key;
};
bool SplitAccessUnits(const std::string& path, AccessUnits* out);

// FFmpeg's decode of `path` as packed planar 4:2:0 pictures of width x height.
// decoder: "" for FFmpeg's default decoder of the stream.
bool ReferencePictures(const std::string& path, int width, int height, std::vector<Bytes>* out);

int PlanarBytes(int width, int height);

// Packed planar 4:2:0 -> YUY2 with libswscale (fast bilinear), as a player displays it.
Bytes ToYuy2(const Bytes& planar, int width, int height);

// PSNR in dB over all three planes (99 for identical pictures).
double Psnr(const uint8_t* a, const uint8_t* b, size_t bytes);

// The generated streams of the tests, made on first use, once per test process:
// "base360" (640x360 baseline), "high720" (1280x720 High, B-frames), "odd642" (642x362
// High, B-frames), "small240" (320x240, 12 frames), "long240" (320x240, 250 frames),
// "m4v360", "m4v642" (MPEG-4 part 2). Key frames every 10 frames, 25 fps.
struct StreamSpec {
  const char* name;
  const char* codec;
  int width;
  int height;
  int frames;
  const char* extra;
};

struct Stream {
  StreamSpec shape;
  AccessUnits units;
  std::vector<Bytes> reference;
};

const Stream& GetStream(const std::string& name);

}  // namespace VXATest
