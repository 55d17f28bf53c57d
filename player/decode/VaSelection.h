// The decisions of hardware decoding, kept apart from libva so that they are plain data
// in, choice out: which decoder mode (in our order of preference, each mode mapped to the
// VA-API profiles and entry points that mean the same thing), which output surface format
// (YV12, NV12, IMC3, the first the device lists), which decoder configuration (scored),
// how many surfaces the pool has, and which surface a new picture decodes into (one that
// nobody references).
//
// The profile and entry point numbers are libva's own (VAProfile, VAEntrypoint), fixed by
// its ABI; the VA-API context checks them against the headers.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace VXA {

// libavcodec codec ids of the mode table's codec column.
constexpr int kCodecMpeg2 = 2;
constexpr int kCodecH264 = 28;
constexpr int kCodecVc1 = 71;
constexpr int kCodecWmv3 = 72;

// VAProfile values.
constexpr int kVaMpeg2Simple = 0;
constexpr int kVaMpeg2Main = 1;
constexpr int kVaMpeg4Simple = 2;
constexpr int kVaMpeg4AdvancedSimple = 3;
constexpr int kVaH264Baseline = 5;  // full Baseline, FMO and ASO included
constexpr int kVaH264Main = 6;
constexpr int kVaH264High = 7;
constexpr int kVaVc1Simple = 8;
constexpr int kVaVc1Main = 9;
constexpr int kVaVc1Advanced = 10;
constexpr int kVaH264ConstrainedBaseline = 13;

// VAEntrypoint values.
constexpr int kVaVld = 1;
constexpr int kVaIdct = 3;
constexpr int kVaMoComp = 4;
constexpr int kVaDeblocking = 5;

// One (profile, entry point) pair a VA-API driver offers.
struct VaPoint {
  int profile = -1;
  int entrypoint = -1;
};

// One row of the decoder-mode table. codec 0: never chosen. points: the VA-API pairs that
// decode what the mode decodes (none where VA-API has no such mode).
struct DecoderMode {
  const char* name;
  const char* guid;
  int codec;
  VaPoint points[3];
  int pointCount;
};
const std::vector<DecoderMode>& DecoderModes();

// The output surface formats in order of preference.
struct OutputFormat {
  const char* name;
  uint32_t fourcc;  // VA_FOURCC / D3D FOURCC: the same little-endian four characters
};
const std::vector<OutputFormat>& OutputFormats();
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// What the driver reports for one (profile, entry point): the surface formats a decoder of
// that pair can write, or a failed query.
struct VaDevicePoint {
  VaPoint point;
  std::vector<uint32_t> surfaceFormats;
  bool queryFailed = false;
};

struct ModeChoice {
  int mode = -1;    // row of DecoderModes()
  VaPoint point;    // the device's pair for that row
  int format = -1;  // row of OutputFormats()
};

// The first mode of the table for `codec` that the device lists with one of the output
// formats, and the first output format it lists for it. False: no combination. Logs each
// mode tried and the pair chosen.
bool ChooseDecoderMode(int codec, const std::vector<VaDevicePoint>& device, ModeChoice* choice);

// A decoder configuration as the driver offers it. bitstreamRaw: 1 full slice control
// (VA_DEC_SLICE_MODE_NORMAL), 2 short slice control (VA_DEC_SLICE_MODE_BASE).
struct DecoderConfig {
  int bitstreamRaw = 0;
  bool encrypted = false;
};

// Scores each configuration (raw 1: 1; raw 2 for H.264: 2; others skipped; unencrypted:
// +16) and returns the index of the highest, the earlier on a tie; -1 when none scored.
int ChooseDecoderConfig(int codec, const std::vector<DecoderConfig>& configs);

// The configurations libavcodec can drive on a driver that reports `sliceModes` (the bits
// of VAConfigAttribDecSliceMode, kSliceModesUnreported when it reports none): libavcodec
// always sends full slice control, unencrypted, so only that configuration is offered.
constexpr uint32_t kSliceModeNormal = 1;  // VA_DEC_SLICE_MODE_NORMAL
constexpr uint32_t kSliceModeBase = 2;    // VA_DEC_SLICE_MODE_BASE
constexpr uint32_t kSliceModesUnreported = 0x80000000u;  // VA_ATTRIB_NOT_SUPPORTED
std::vector<DecoderConfig> ConfigsForSliceModes(uint32_t sliceModes);

// Surfaces a decoder of `codec` needs when libavcodec gives no count: 16 references plus
// the picture being decoded for H.264, 3 for the others.
int SurfaceCount(int codec);

// Decoded pictures the H.264 codec may hold outside the decoder at once: its kept picture
// and the one it is receiving.
constexpr int kSurfacesHeldOutside = 2;

// The surface pool's size: what the decoder asks (libavcodec's count, 0: SurfaceCount)
// plus `heldOutside` pictures held by us.
int SurfacePoolSize(int codec, int decoderSurfaces, int heldOutside);

// The decoder's surface pool: a new picture takes the first surface nobody references;
// when every one is referenced the picture gets none (a referenced surface may be a live
// reference picture of the decoder). Any thread.
class CSurfacePool {
 public:
  explicit CSurfacePool(int count);
  // The index of the surface handed out, now referenced once; -1 when every surface is
  // referenced (or the pool is empty).
  int Grab();
  // One reference to `index` dropped.
  void Release(int index);
  int References(int index) const;
  int Count() const { return static_cast<int>(slots.size()); }

 private:
  struct Slot {
    int references = 0;
  };
  mutable std::mutex lock;
  std::vector<Slot> slots;  // -- protected by lock
};

}  // namespace VXA
