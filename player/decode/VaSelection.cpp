/*
 * Holds the fixed decoder-mode and output-format tables and the choices made from them.
 * ChooseDecoderMode walks the mode table in order and returns the first mode for the codec whose
 * VA-API pair the device lists with a usable surface format. ChooseDecoderConfig scores the
 * driver's configurations, and the pool functions size decode surfaces and hand them out. The
 * tables are read-only after static initialisation. CSurfacePool holds the only state here that
 * changes, and each of its methods takes its mutex.
 */
#include "player/decode/VaSelection.h"

#include "player/decode/DecodeLog.h"

namespace VXA {

namespace {

// Pair lists of the table, by what they decode.
#define VA_NONE {}, 0
// Each macro fills the points array and pointCount together, so a row's count matches its pairs;
// VA_H264 lists High first, so within a row the High pair is tried before Main and Constrained
// Baseline.
#define VA_MPEG2(e) {{kVaMpeg2Simple, e}, {kVaMpeg2Main, e}}, 2
#define VA_H264(e) {{kVaH264High, e}, {kVaH264Main, e}, {kVaH264ConstrainedBaseline, e}}, 3
#define VA_WMV9(e) {{kVaVc1Simple, e}, {kVaVc1Main, e}}, 2
#define VA_VC1(e) {{kVaVc1Advanced, e}, {kVaVc1Main, e}, {kVaVc1Simple, e}}, 3

// The order is the order of preference. VA-API has no film-grain, vendor (Intel, nVidia,
// Avivo), Flash, MPEG-1-only or WMV8 modes: those rows match no driver. The plain H.264
// variable-length decoder (7) is VA-API's VLD entry point of the Constrained Baseline,
// Main and High profiles; the FMO/ASO one (8) is the full Baseline profile.
const std::vector<DecoderMode> kModes = {
    {"MPEG-2 variable-length decoder", "ee27417f-5e28-4e65-beea-1d26b508adc9", kCodecMpeg2, VA_MPEG2(kVaVld)},
    {"MPEG-2 & MPEG-1 variable-length decoder", "86695f12-340e-4f04-9fd3-9253dd327460", kCodecMpeg2, VA_NONE},
    {"MPEG-2 motion compensation", "e6a9f44b-61b0-4563-9ea4-63d2a3c6fe66", 0, VA_MPEG2(kVaMoComp)},
    {"MPEG-2 inverse discrete cosine transform", "bf22ad00-03ea-4690-8077-473346209b7e", 0, VA_MPEG2(kVaIdct)},
    {"MPEG-1 variable-length decoder", "6f3ec719-3735-42cc-8063-65cc3cb36616", 0, VA_NONE},
    {"H.264 variable-length decoder, film grain technology", "1b81be69-a0c7-11d3-b984-00c04f2e73c5", kCodecH264,
     VA_NONE},
    {"H.264 variable-length decoder, no film grain technology (Intel ClearVideo)",
     "604f8e68-4951-4c54-88fe-abd25c15b3d6", kCodecH264, VA_NONE},
    {"H.264 variable-length decoder, no film grain technology", "1b81be68-a0c7-11d3-b984-00c04f2e73c5", kCodecH264,
     VA_H264(kVaVld)},
    {"H.264 variable-length decoder, no film grain technology, FMO/ASO", "d5f04ff9-3418-45d8-9561-32a76aae2ddd",
     kCodecH264, {{kVaH264Baseline, kVaVld}}, 1},
    {"H.264 variable-length decoder, no film grain technology, Flash", "4245f676-2bbc-4166-a0bb-54e7b849c380",
     kCodecH264, VA_NONE},
    {"H.264 inverse discrete cosine transform, film grain technology", "1b81be67-a0c7-11d3-b984-00c04f2e73c5", 0,
     VA_NONE},
    {"H.264 inverse discrete cosine transform, no film grain technology", "1b81be66-a0c7-11d3-b984-00c04f2e73c5", 0,
     VA_H264(kVaIdct)},
    {"H.264 inverse discrete cosine transform, no film grain technology (Intel)",
     "604f8e66-4951-4c54-88fe-abd25c15b3d6", 0, VA_NONE},
    {"H.264 motion compensation, film grain technology", "1b81be65-a0c7-11d3-b984-00c04f2e73c5", 0, VA_NONE},
    {"H.264 motion compensation, no film grain technology", "1b81be64-a0c7-11d3-b984-00c04f2e73c5", 0,
     VA_H264(kVaMoComp)},
    {"H.264 motion compensation, no film grain technology (Intel)", "604f8e64-4951-4c54-88fe-abd25c15b3d6", 0,
     VA_NONE},
    {"Windows Media Video 8 motion compensation", "1b81be81-a0c7-11d3-b984-00c04f2e73c5", 0, VA_NONE},
    {"Windows Media Video 8 post processing", "1b81be80-a0c7-11d3-b984-00c04f2e73c5", 0, VA_NONE},
    {"Windows Media Video 9 IDCT", "1b81be94-a0c7-11d3-b984-00c04f2e73c5", 0, VA_WMV9(kVaIdct)},
    {"Windows Media Video 9 motion compensation", "1b81be91-a0c7-11d3-b984-00c04f2e73c5", 0, VA_WMV9(kVaMoComp)},
    {"Windows Media Video 9 post processing", "1b81be90-a0c7-11d3-b984-00c04f2e73c5", 0, VA_WMV9(kVaDeblocking)},
    {"VC-1 variable-length decoder", "1b81bea3-a0c7-11d3-b984-00c04f2e73c5", kCodecVc1, VA_VC1(kVaVld)},
    {"VC-1 variable-length decoder", "1b81bea3-a0c7-11d3-b984-00c04f2e73c5", kCodecWmv3, VA_WMV9(kVaVld)},
    {"VC-1 variable-length decoder", "1b81bea4-a0c7-11d3-b984-00c04f2e73c5", kCodecVc1, VA_NONE},
    {"VC-1 variable-length decoder", "1b81bea4-a0c7-11d3-b984-00c04f2e73c5", kCodecWmv3, VA_NONE},
    {"VC-1 variable-length decoder 2 (Intel)", "e07ec519-e651-4cd6-ac84-1370cceec851", 0, VA_NONE},
    {"VC-1 variable-length decoder (Intel)", "bcc5db6d-a2b6-4af0-ace4-adb1f787bc89", 0, VA_NONE},
    {"VC-1 inverse discrete cosine transform", "1b81bea2-a0c7-11d3-b984-00c04f2e73c5", 0, VA_VC1(kVaIdct)},
    {"VC-1 motion compensation", "1b81bea1-a0c7-11d3-b984-00c04f2e73c5", 0, VA_VC1(kVaMoComp)},
    {"VC-1 post processing", "1b81bea0-a0c7-11d3-b984-00c04f2e73c5", 0, VA_VC1(kVaDeblocking)},
    {"MPEG-4 Part 2 nVidia bitstream decoder", "9947ec6f-689b-11dc-a320-0019dbbc4184", 0, VA_NONE},
    {"MPEG-4 Part 2 variable-length decoder, Simple Profile", "efd64d74-c9e8-41d7-a5e9-e9b0e39fa319", 0,
     {{kVaMpeg4Simple, kVaVld}}, 1},
    {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, no GMC", "ed418a9f-010d-4eda-9ae3-9a65358d8d2e",
     0, {{kVaMpeg4AdvancedSimple, kVaVld}}, 1},
    {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, GMC", "ab998b5b-4258-44a9-9feb-94e597a6baae", 0,
     VA_NONE},
    {"MPEG-4 Part 2 variable-length decoder, Simple&Advanced Profile, Avivo", "7c74adc6-e2ba-4ade-86de-30beabb40cc1",
     0, VA_NONE},
};

#undef VA_NONE
#undef VA_MPEG2
#undef VA_H264
#undef VA_WMV9
#undef VA_VC1

// Preference follows this order, not the order in which the device reports formats: a pair listing
// NV12 then YV12 gets YV12.
const std::vector<OutputFormat> kFormats = {
    {"YV12", FourCC('Y', 'V', '1', '2')},
    {"NV12", FourCC('N', 'V', '1', '2')},
    {"IMC3", FourCC('I', 'M', 'C', '3')},
};

// Returns the first device entry whose profile and entry point both match; a later duplicate is
// never reached.
const VaDevicePoint* FindPoint(const std::vector<VaDevicePoint>& device, const VaPoint& wanted) {
  for (const VaDevicePoint& p : device) {
    if (p.point.profile == wanted.profile && p.point.entrypoint == wanted.entrypoint) return &p;
  }
  return nullptr;
}

// Linear search of the formats reported for one pair.
bool Lists(const VaDevicePoint& p, uint32_t fourcc) {
  for (uint32_t f : p.surfaceFormats) {
    if (f == fourcc) return true;
  }
  return false;
}

}  // namespace

const std::vector<DecoderMode>& DecoderModes() { return kModes; }
const std::vector<OutputFormat>& OutputFormats() { return kFormats; }

bool ChooseDecoderMode(int codec, const std::vector<VaDevicePoint>& device, ModeChoice* choice) {
  // Rows are tried in table order, so an earlier row wins even when a later one also fits; within
  // a row the pairs go in listed order, and for each pair the formats go in kFormats order.
  for (size_t m = 0; m < kModes.size(); ++m) {
    const DecoderMode& mode = kModes[m];
    // A row with codec 0 never matches, and a request for codec 0 matches no row.
    if (mode.codec != codec || codec == 0) continue;
    for (int i = 0; i < mode.pointCount; ++i) {
      const VaDevicePoint* p = FindPoint(device, mode.points[i]);
      if (p == nullptr) continue;
      DecodeLog("Trying to use '%s' as input", mode.name);
      // A pair whose render-target query failed is logged and passed over, so the next pair or row
      // is tried.
      if (p->queryFailed) {
        DecodeLog("IDirectXVideoDecoderService_GetDecoderRenderTargets failed");
        continue;
      }
      for (size_t f = 0; f < kFormats.size(); ++f) {
        if (!Lists(*p, kFormats[f].fourcc)) continue;
        DecodeLog("Using '%s' to decode to '%s'", mode.name, kFormats[f].name);
        // Indices into kModes and kFormats are stored, and the device's own pair is copied, so the
        // choice does not point into the device list.
        choice->mode = static_cast<int>(m);
        choice->point = p->point;
        choice->format = static_cast<int>(f);
        return true;
      }
    }
  }
  return false;
}

int ChooseDecoderConfig(int codec, const std::vector<DecoderConfig>& configs) {
  DecodeLog("we got %d decoder configurations", static_cast<int>(configs.size()));
  int best = -1;
  int bestScore = 0;
  for (size_t i = 0; i < configs.size(); ++i) {
    const DecoderConfig& c = configs[i];
    DecodeLog("configuration[%d] ConfigBitstreamRaw %d", static_cast<int>(i), c.bitstreamRaw);
    int score;
    // Raw 1 scores 1 for any codec; raw 2 scores 2 only for H.264 and is skipped otherwise, as is
    // any other value.
    if (c.bitstreamRaw == 1) {
      score = 1;
    } else if (codec == kCodecH264 && c.bitstreamRaw == 2) {
      score = 2;
    } else {
      continue;
    }
    // The +16 outweighs any raw score, so every unencrypted configuration beats every encrypted
    // one: raw 1 unencrypted scores 17, raw 2 encrypted 2 and raw 2 unencrypted 18.
    if (!c.encrypted) score += 16;
    // Strictly greater keeps the earlier of equal scores; bestScore starts at 0 and every scored
    // configuration has at least 1, so the first one scored is always taken.
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<int>(i);
    }
  }
  if (best < 0) DecodeLog("Failed to find a supported decoder configuration");
  return best;
}

// A driver reporting only the base mode (sliceModes 2) gets an empty list, for which
// ChooseDecoderConfig returns -1; sliceModes 1 or 3 gives the single raw 1, unencrypted
// configuration.
std::vector<DecoderConfig> ConfigsForSliceModes(uint32_t sliceModes) {
  // A driver that does not report the attribute decodes in the normal slice mode.
  if (sliceModes == kSliceModesUnreported || (sliceModes & kSliceModeNormal) != 0) return {{1, false}};
  return {};
}

// 17 for H.264: up to 16 reference pictures plus the one being decoded.
int SurfaceCount(int codec) { return codec == kCodecH264 ? 16 + 1 : 3; }

int SurfacePoolSize(int codec, int decoderSurfaces, int heldOutside) {
  // A count of 0 or less from libavcodec falls back to SurfaceCount; e.g. H.264 with 0 and
  // heldOutside 2 gives 17 + 2 = 19, and a negative heldOutside adds nothing.
  const int decoder = decoderSurfaces > 0 ? decoderSurfaces : SurfaceCount(codec);
  return decoder + (heldOutside > 0 ? heldOutside : 0);
}

// A count of 0 or less gives an empty pool, on which Grab always returns -1.
CSurfacePool::CSurfacePool(int count) : slots(static_cast<size_t>(count > 0 ? count : 0)) {}

int CSurfacePool::Grab() {
  std::lock_guard<std::mutex> g(lock);
  if (slots.empty()) return -1;
  // The lowest free index is taken, so surfaces released early are reused first.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].references == 0) {
      slots[i].references = 1;
      return static_cast<int>(i);
    }
  }
  // Every surface is still referenced, some by the decoder as reference pictures:
  // decoding into one would damage every picture predicted from it.
  return -1;
}

void CSurfacePool::Release(int index) {
  std::lock_guard<std::mutex> g(lock);
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return;
  // The count never goes below 0, so an extra Release of a free surface does nothing; out-of-range
  // indices are ignored.
  if (slots[index].references > 0) --slots[index].references;
}

int CSurfacePool::References(int index) const {
  std::lock_guard<std::mutex> g(lock);
  // Out-of-range indices read as 0 references.
  if (index < 0 || static_cast<size_t>(index) >= slots.size()) return 0;
  return slots[index].references;
}

}  // namespace VXA
