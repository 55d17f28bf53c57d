/*
 * Gives libavcodec's H.264 decoder VA-API surfaces to decode into and turns its output back into
 * memory pictures. Open probes DRM render nodes, then the X display, lists the driver's profile
 * and entry-point pairs and lets the selection layer pick mode, output format and config. Attach
 * installs GetFormat and GetBuffer on the codec context: GetFormat calls SetupFor, which builds a
 * SurfaceSet per coded size holding every surface of a fixed libavutil pool, and GetBuffer takes
 * surfaces from it through GrabSurface, each wrapped in a buffer whose release returns the index.
 * ToMemory downloads decoded surfaces, and without MX_HAVE_VAAPI every entry point is a stub that
 * never enables hardware decoding.
 */
#include "player/decode/VaapiContext.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "player/decode/DecodeLog.h"

#if MX_HAVE_VAAPI
#include <unistd.h>
#include <va/va.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
}

#include "player/decode/VaSelection.h"
#endif

namespace VXA {

bool CVaapiContext::IsHardwareFrame(const AVFrame* frame) {
  return frame != nullptr && frame->format == AV_PIX_FMT_VAAPI;
}

#if MX_HAVE_VAAPI

// The selection layer works in plain numbers that Open and DescribeConfigs cast to libva's enums,
// so its constants must equal libva's; any mismatch fails compilation.
static_assert(kVaMpeg2Simple == VAProfileMPEG2Simple && kVaMpeg2Main == VAProfileMPEG2Main &&
                  kVaMpeg4Simple == VAProfileMPEG4Simple && kVaMpeg4AdvancedSimple == VAProfileMPEG4AdvancedSimple &&
                  kVaH264Main == VAProfileH264Main && kVaH264High == VAProfileH264High &&
                  kVaVc1Simple == VAProfileVC1Simple && kVaVc1Main == VAProfileVC1Main &&
                  kVaVc1Advanced == VAProfileVC1Advanced &&
                  kVaH264ConstrainedBaseline == VAProfileH264ConstrainedBaseline,
              "VA-API profile numbers");
static_assert(kVaVld == VAEntrypointVLD && kVaIdct == VAEntrypointIDCT && kVaMoComp == VAEntrypointMoComp &&
                  kVaDeblocking == VAEntrypointDeblocking,
              "VA-API entry point numbers");
static_assert(kSliceModeNormal == VA_DEC_SLICE_MODE_NORMAL && kSliceModeBase == VA_DEC_SLICE_MODE_BASE &&
                  kSliceModesUnreported == VA_ATTRIB_NOT_SUPPORTED,
              "VA-API slice decoding modes");
// FourCC must build the same 32-bit codes as libva, since Setup compares the chosen format's
// fourcc with VA_FOURCC_NV12.
static_assert(FourCC('N', 'V', '1', '2') == VA_FOURCC_NV12 && FourCC('Y', 'V', '1', '2') == VA_FOURCC_YV12 &&
                  FourCC('I', 'M', 'C', '3') == VA_FOURCC_IMC3,
              "VA-API four-character codes");

namespace {

// Render nodes are numbered from 128.
constexpr int kFirstRenderNode = 128;
// With kFirstRenderNode, Open probes renderD128 through renderD191 and stops at the first one that
// opens.
constexpr int kRenderNodes = 64;

// The surfaces of one coded size: our own reference to every surface of libavutil's
// fixed-size pool, handed to the decoder through the selection layer's pool, which never
// hands out a surface still referenced. Kept alive by
// every picture that still uses one of them.
struct SurfaceSet {
  explicit SurfaceSet(int count) : pool(count) {}
  ~SurfaceSet() {
    for (AVFrame*& f : surfaces) av_frame_free(&f);
    av_buffer_unref(&frames);
  }
  CSurfacePool pool;
  // One frame per pool index, in the same order as pool, so an index from pool.Grab selects
  // surfaces[index].
  std::vector<AVFrame*> surfaces;
  // Owns the frames context from avcodec_get_hw_frames_parameters; codec contexts and handed-out
  // pictures take their own references to it.
  AVBufferRef* frames = nullptr;
  VASurfaceAttrib format{};  // the chosen output format, asked of every surface
  // The coded size this set was made for; Setup reuses the set only while the codec context's
  // coded size equals it.
  int codedWidth = 0;
  int codedHeight = 0;
};

// Opaque of one handed-out picture buffer: the shared_ptr keeps the set, and so the surface, alive
// after Setup replaces state->set or State is destroyed, until libavutil frees that buffer.
struct SurfaceRef {
  std::shared_ptr<SurfaceSet> set;
  int index;
};

// Free callback of the buffer made in GrabSurface: runs when the picture's last reference goes,
// returns the index so Grab can give it out again, and drops what may be the last reference to the
// set.
void ReleaseSurface(void* opaque, uint8_t*) {
  auto* ref = static_cast<SurfaceRef*>(opaque);
  ref->set->pool.Release(ref->index);
  delete ref;
}

std::string ErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof(text));
  return text;
}

// The connection_type option tells libavutil whether `name` is a DRM node or an X display; the
// caller owns the returned reference, which is null after a logged failure.
AVBufferRef* OpenDevice(const std::string& name, const char* connection) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "connection_type", connection, 0);
  AVBufferRef* device = nullptr;
  const int r = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, name.c_str(), options, 0);
  av_dict_free(&options);
  if (r < 0) {
    DecodeLog("VA-API: %s cannot be opened: %s", name.c_str(), ErrorText(r).c_str());
    return nullptr;
  }
  return device;
}

// The surface formats a decoder of (profile, entry point) can write.
bool QuerySurfaceFormats(VADisplay display, VAProfile profile, VAEntrypoint entrypoint,
                         std::vector<uint32_t>* formats) {
  // Queries in two calls, first for the count and then into a vector of that size; the temporary
  // config is destroyed on both paths. Zero attributes give true with nothing appended, formats is
  // only appended to, and only integer pixel-format attributes count.
  VAConfigID config = VA_INVALID_ID;
  if (vaCreateConfig(display, profile, entrypoint, nullptr, 0, &config) != VA_STATUS_SUCCESS) return false;
  unsigned int count = 0;
  bool ok = vaQuerySurfaceAttributes(display, config, nullptr, &count) == VA_STATUS_SUCCESS;
  std::vector<VASurfaceAttrib> attributes(count);
  if (ok && count > 0) ok = vaQuerySurfaceAttributes(display, config, attributes.data(), &count) == VA_STATUS_SUCCESS;
  vaDestroyConfig(display, config);
  if (!ok) return false;
  // Bounded by the vector's size too, in case the second query reports more than the first.
  for (unsigned int i = 0; i < count && i < attributes.size(); ++i) {
    if (attributes[i].type == VASurfaceAttribPixelFormat && attributes[i].value.type == VAGenericValueTypeInteger) {
      formats->push_back(static_cast<uint32_t>(attributes[i].value.value.i));
    }
  }
  return true;
}

// The driver's (profile, entry point) pairs that the mode table knows, each with its
// surface formats. False when the driver lists no profiles.
bool DescribeDevice(VADisplay display, std::vector<VaDevicePoint>* device) {
  // Both maxima size the query arrays, and the loops stop at them as well as at the driver's
  // counts, so a larger reported count cannot run past the arrays.
  int maxProfiles = vaMaxNumProfiles(display);
  int maxEntrypoints = vaMaxNumEntrypoints(display);
  if (maxProfiles < 1 || maxEntrypoints < 1) return false;
  std::vector<VAProfile> profiles(static_cast<size_t>(maxProfiles));
  int profileCount = 0;
  if (vaQueryConfigProfiles(display, profiles.data(), &profileCount) != VA_STATUS_SUCCESS) return false;
  std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(maxEntrypoints));
  for (int p = 0; p < profileCount && p < maxProfiles; ++p) {
    int entrypointCount = 0;
    if (vaQueryConfigEntrypoints(display, profiles[p], entrypoints.data(), &entrypointCount) != VA_STATUS_SUCCESS) {
      continue;
    }
    for (int e = 0; e < entrypointCount && e < maxEntrypoints; ++e) {
      // A pair counts when any point of any decoder mode matches it exactly; unmatched pairs are
      // never queried for formats.
      bool known = false;
      for (const DecoderMode& mode : DecoderModes()) {
        for (int i = 0; i < mode.pointCount; ++i) {
          known = known || (mode.points[i].profile == profiles[p] && mode.points[i].entrypoint == entrypoints[e]);
        }
      }
      if (!known) continue;
      VaDevicePoint point;
      point.point = {profiles[p], entrypoints[e]};
      // A failed format query still records the pair, flagged, so the choice can weigh it.
      point.queryFailed = !QuerySurfaceFormats(display, profiles[p], entrypoints[e], &point.surfaceFormats);
      device->push_back(point);
    }
  }
  return true;
}

// The configurations of the chosen pair that libavcodec can drive.
std::vector<DecoderConfig> DescribeConfigs(VADisplay display, const VaPoint& point) {
  VAConfigAttrib attribute;
  attribute.type = VAConfigAttribDecSliceMode;
  attribute.value = 0;
  // Reads the decoder slice-mode attribute of the chosen pair; ConfigsForSliceModes turns its
  // value into the config list, and a failed read gives an empty list.
  if (vaGetConfigAttributes(display, static_cast<VAProfile>(point.profile),
                            static_cast<VAEntrypoint>(point.entrypoint), &attribute, 1) != VA_STATUS_SUCCESS) {
    return {};
  }
  return ConfigsForSliceModes(attribute.value);
}

// First entry in libavcodec's offered order whose descriptor lacks the hardware-acceleration flag;
// AV_PIX_FMT_NONE when every entry is a hardware format.
AVPixelFormat SoftwareFormat(const AVPixelFormat* formats) {
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
    if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) return *p;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace

struct CVaapiContext::State {
  // Drops this context's set reference first; a set still referenced by pictures survives through
  // their SurfaceRefs. The device goes last.
  ~State() {
    set.reset();
    av_frame_free(&download);
    av_buffer_unref(&device);
  }
  AVBufferRef* device = nullptr;
  std::string deviceName;
  // Filled by Open; Setup reads choice.format to pick the surface fourcc.
  ModeChoice choice;
  std::shared_ptr<SurfaceSet> set;  // surfaces of the current coded size
  // Reusable destination of ToMemory's downloads, allocated once in Open.
  AVFrame* download = nullptr;
  bool offered = false;  // get_format answered with the hardware format
};

namespace {

AVPixelFormat GetFormat(AVCodecContext* context, const AVPixelFormat* formats);
int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);

}  // namespace

CVaapiContext::CVaapiContext(unsigned long window_) : window(window_) {}

CVaapiContext::~CVaapiContext() = default;

// Every failure after State is made resets it, so a failed Open leaves state null and ready false;
// Offered, GrabSurface and ToMemory all handle a null state.
bool CVaapiContext::Open(bool wanted) {
  DecodeLog("----1.Decoder Init in8/6: begin createdevice1");
  if (!wanted) {
    DecodeLog("CheckSystemVersion less than Vista");
    return false;
  }
  state.reset(new (std::nothrow) State);
  if (!state) return false;
  for (int n = kFirstRenderNode; n < kFirstRenderNode + kRenderNodes && !state->device; ++n) {
    const std::string node = "/dev/dri/renderD" + std::to_string(n);
    if (access(node.c_str(), F_OK) != 0) continue;
    state->device = OpenDevice(node, "drm");
    if (state->device) state->deviceName = node;
  }
  const char* display = std::getenv("DISPLAY");
  // The X display is tried only when no render node opened, a window was given and DISPLAY is set
  // and non-empty.
  if (!state->device && window != 0 && display != nullptr && display[0] != '\0') {
    state->device = OpenDevice(display, "x11");
    if (state->device) state->deviceName = std::string("X display ") + display;
  }
  if (!state->device) {
    DecodeLog("Failed to create Direct3D device,return NULL");
    DecodeLog("VA-API: no render node or X display to decode on");
    state.reset();
    return false;
  }
  DecodeLog("----2.Decoder Init in8/6: createdevice ok2");
  DecodeLog("VA-API: decoding device %s", state->deviceName.c_str());
  DecodeLog("----5.Decoder Init in8/6: begin FindVideoServiceConversion5");
  // libavutil's VA-API device context carries the VADisplay that every libva query below runs on.
  auto* hw = static_cast<AVVAAPIDeviceContext*>(reinterpret_cast<AVHWDeviceContext*>(state->device->data)->hwctx);
  std::vector<VaDevicePoint> device;
  if (!DescribeDevice(hw->display, &device)) {
    DecodeLog("IDirectXVideoDecoderService_GetDecoderDeviceGuids failed");
    state.reset();
    return false;
  }
  if (!ChooseDecoderMode(kCodecH264, device, &state->choice)) {
    DecodeLog("VA-API: no H.264 decoding profile on %s", state->deviceName.c_str());
    state.reset();
    return false;
  }
  // A negative result is treated as no usable configuration for the chosen pair.
  if (ChooseDecoderConfig(kCodecH264, DescribeConfigs(hw->display, state->choice.point)) < 0) {
    state.reset();
    return false;
  }
  state->download = av_frame_alloc();
  if (!state->download) {
    state.reset();
    return false;
  }
  DecodeLog("----6.Decoder Init in8/6: vlc_va_NewDxva done6");
  // Set only here, after every step succeeded; Attach and GetFormat act only while it is true.
  ready = true;
  return true;
}

void CVaapiContext::Attach(AVCodecContext* context) {
  if (!ready || context == nullptr) return;
  // opaque carries this object to GetFormat and GetBuffer.
  context->opaque = this;
  context->get_format = &GetFormat;
  context->get_buffer2 = &GetBuffer;
  // One thread keeps libavcodec from frame or slice threading, so both callbacks and
  // surfaceShortage stay on the decoding thread.
  context->thread_count = 1;
}

// Only the first call logs. State is kept: pictures may still hold surfaces and ToMemory can still
// download them, while the cleared ready makes the next GetFormat answer a software format.
void CVaapiContext::Fail(const char* reason) {
  if (!ready) return;
  ready = false;
  DecodeLog("%s", reason);
  DecodeLog("VA-API: hardware decoding off for this player, software decoding from here");
}

// Software frames pass through. After the transfer and property copy, the surface reference is
// dropped and the memory picture moved into frame, leaving download empty for the next call.
bool CVaapiContext::ToMemory(AVFrame* frame) {
  if (!IsHardwareFrame(frame)) return true;
  if (!state || !state->download) return false;
  AVFrame* memory = state->download;
  av_frame_unref(memory);
  const int r = av_hwframe_transfer_data(memory, frame, 0);
  if (r < 0) {
    DecodeLog("VA-API: download of a decoded surface failed: %s", ErrorText(r).c_str());
    return false;
  }
  av_frame_copy_props(memory, frame);
  av_frame_unref(frame);
  av_frame_move_ref(frame, memory);
  return true;
}

// vlc_va_Setup: the surface pool for the codec context's coded size, reused while that
// size stays.
bool CVaapiContext::Setup(AVCodecContext* context) {
  std::shared_ptr<SurfaceSet>& current = state->set;
  // Same coded size: the existing set is reused and the context only gets a fresh reference to its
  // frames context, even when the display size changed.
  if (current && current->codedWidth == context->coded_width && current->codedHeight == context->coded_height) {
    av_buffer_unref(&context->hw_frames_ctx);
    context->hw_frames_ctx = av_buffer_ref(current->frames);
    return context->hw_frames_ctx != nullptr;
  }
  DecodeLog("######FOUND NEED SETUP!#########");
  DecodeLog("DxCreateVideoDecoder id %d %dx%d", kCodecH264, context->width, context->height);
  AVBufferRef* parameters = nullptr;
  // libavcodec fills in the frames parameters for this stream; nothing is allocated yet, so
  // failure needs no cleanup.
  if (avcodec_get_hw_frames_parameters(context, state->device, AV_PIX_FMT_VAAPI, &parameters) < 0) {
    DecodeLog("IDirectXVideoAccelerationService_CreateSurface failed");
    return false;
  }
  // frames points into parameters, which set->frames owns from below; any later false return drops
  // the local set and with it the parameters.
  auto* frames = reinterpret_cast<AVHWFramesContext*>(parameters->data);
  // libavcodec's count covers the stream's references and the picture being decoded;
  // the codec holds up to kSurfacesHeldOutside received pictures on top of them.
  const int count = SurfacePoolSize(kCodecH264, frames->initial_pool_size, kSurfacesHeldOutside);
  auto set = std::make_shared<SurfaceSet>(count);
  set->frames = parameters;
  set->codedWidth = context->coded_width;
  set->codedHeight = context->coded_height;
  const uint32_t fourcc = OutputFormats()[static_cast<size_t>(state->choice.format)].fourcc;
  // NV12 output maps to libavutil's NV12, any other chosen fourcc to YUV420P.
  frames->sw_format = fourcc == VA_FOURCC_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  // The pool is made exactly count large, so the loop below takes every surface it has.
  frames->initial_pool_size = count;
  // The attribute lives in the set, not on the stack, because vaFrames->attributes stores only a
  // pointer to it.
  set->format.type = VASurfaceAttribPixelFormat;
  set->format.flags = VA_SURFACE_ATTRIB_SETTABLE;
  set->format.value.type = VAGenericValueTypeInteger;
  set->format.value.value.i = static_cast<int>(fourcc);
  auto* vaFrames = static_cast<AVVAAPIFramesContext*>(frames->hwctx);
  vaFrames->attributes = &set->format;
  vaFrames->nb_attributes = 1;
  int r = av_hwframe_ctx_init(set->frames);
  // Each surface is pushed before its buffer is taken, so the set's destructor frees it even if
  // av_hwframe_get_buffer fails; r stops the loop at the first error.
  for (int i = 0; r >= 0 && i < count; ++i) {
    AVFrame* surface = av_frame_alloc();
    if (!surface) {
      r = AVERROR(ENOMEM);
      break;
    }
    set->surfaces.push_back(surface);
    r = av_hwframe_get_buffer(set->frames, surface, 0);
  }
  // The local set goes out of scope on this return, freeing its surfaces and frames context;
  // state->set and the context's frames context stay as they were.
  if (r < 0) {
    DecodeLog("IDirectXVideoAccelerationService_CreateSurface failed");
    DecodeLog("VA-API: %d surfaces of %dx%d: %s", count, context->coded_width, context->coded_height,
              ErrorText(r).c_str());
    return false;
  }
  DecodeLog("######CreateVS Surface done!#########");
  DecodeLog("IDirectXVideoAccelerationService_CreateSurface succeed with %d surfaces (%dx%d)", count, frames->width,
            frames->height);
  av_buffer_unref(&context->hw_frames_ctx);
  context->hw_frames_ctx = av_buffer_ref(set->frames);
  if (!context->hw_frames_ctx) return false;
  // The previous set loses only this reference; its pictures still in use keep it alive.
  current = set;
  return true;
}

namespace {

// Called whenever libavcodec negotiates the output format. With the hardware format offered and a
// known size it sets up surfaces and answers VAAPI, and a setup failure turns hardware decoding
// off for good; offered with width or height 0 it answers software without Fail.
AVPixelFormat GetFormat(AVCodecContext* context, const AVPixelFormat* formats) {
  auto* self = static_cast<CVaapiContext*>(context->opaque);
  bool offered = false;
  for (const AVPixelFormat* p = formats; *p != AV_PIX_FMT_NONE; ++p) offered = offered || *p == AV_PIX_FMT_VAAPI;
  if (self != nullptr && self->Ready()) {
    if (offered && context->width > 0 && context->height > 0) {
      if (self->SetupFor(context)) return AV_PIX_FMT_VAAPI;
      DecodeLog("vlc_va_Setup failed");
      self->Fail("VA-API: no surfaces for the stream");
    } else if (!offered && self->Offered()) {
      // Asked again without the hardware format: libavcodec could not create its decoder
      // on our surfaces.
      DecodeLog("######CreateVideoDecoder failed!!!!!!!!!!!!#########");
      self->Fail("VA-API: the decoder context could not be created");
    }
  }
  // Every software answer drops any frames context, so software decoding is not tied to surfaces
  // of an earlier hardware setup.
  av_buffer_unref(&context->hw_frames_ctx);
  return SoftwareFormat(formats);
}

// libavcodec sets frame->format to the negotiated format before this call, so only frames of a
// VAAPI negotiation come from the surface pool; all others, and any context without this object,
// use the default allocator.
int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* self = static_cast<CVaapiContext*>(context->opaque);
  if (self == nullptr || !CVaapiContext::IsHardwareFrame(frame)) return avcodec_default_get_buffer2(context, frame, flags);
  return self->GrabSurface(frame);
}

}  // namespace

// The outcome is kept so the next GetFormat can tell, through Offered, that the hardware format
// was given last time.
bool CVaapiContext::SetupFor(AVCodecContext* context) {
  if (!state) return false;
  state->offered = Setup(context);
  return state->offered;
}

bool CVaapiContext::Offered() const { return state && state->offered; }

int CVaapiContext::GrabSurface(AVFrame* frame) {
  // The local shared_ptr keeps the set alive through this call.
  std::shared_ptr<SurfaceSet> set = state ? state->set : nullptr;
  const int index = set ? set->pool.Grab() : -1;
  if (index < 0) {
    // Every surface is referenced: the picture fails, and the codec goes on in software.
    DecodeLog("VaGrabSurface failed");
    if (set) DecodeLog("VA-API: all %d surfaces still referenced", set->pool.Count());
    // Read and cleared by TakeSurfaceShortage.
    surfaceShortage = true;
    return AVERROR(ENOMEM);
  }
  auto* ref = new (std::nothrow) SurfaceRef{set, index};
  AVFrame* surface = set->surfaces[static_cast<size_t>(index)];
  // The buffer wraps the surface's data[3], where libavutil keeps a VA-API frame's VASurfaceID,
  // with ReleaseSurface as its free callback.
  frame->buf[0] = ref ? av_buffer_create(surface->data[3], sizeof(VASurfaceID), &ReleaseSurface, ref, 0) : nullptr;
  // No buffer owns ref yet, so the index goes back to the pool by hand.
  if (!frame->buf[0]) {
    delete ref;
    set->pool.Release(index);
    DecodeLog("VaGrabSurface failed");
    return AVERROR(ENOMEM);
  }
  frame->hw_frames_ctx = av_buffer_ref(set->frames);
  if (!frame->hw_frames_ctx) {
    // Dropping the buffer runs ReleaseSurface, which returns the index and deletes ref.
    av_buffer_unref(&frame->buf[0]);
    return AVERROR(ENOMEM);
  }
  // A VA-API frame uses only data[3]; the other planes and all linesizes are cleared.
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  frame->data[3] = surface->data[3];
  return 0;
}

bool CVaapiContext::Built() { return true; }

// Read-and-clear, so each shortage is reported once.
bool CVaapiContext::TakeSurfaceShortage() {
  const bool shortage = surfaceShortage;
  surfaceShortage = false;
  return shortage;
}

#else  // no libva: software decoding only

struct CVaapiContext::State {};

CVaapiContext::CVaapiContext(unsigned long window_) : window(window_) {}
CVaapiContext::~CVaapiContext() = default;

// Without libva Open never succeeds; the extra line is logged only when hardware decoding was
// asked for.
bool CVaapiContext::Open(bool wanted) {
  DecodeLog("----1.Decoder Init in8/6: begin createdevice1");
  DecodeLog("CheckSystemVersion less than Vista");
  if (wanted) DecodeLog("VA-API: this build has no hardware decoding");
  return false;
}

void CVaapiContext::Attach(AVCodecContext*) {}
void CVaapiContext::Fail(const char*) {}
// A hardware frame cannot be downloaded in this build and is reported unusable.
bool CVaapiContext::ToMemory(AVFrame* frame) { return !IsHardwareFrame(frame); }
bool CVaapiContext::Built() { return false; }
bool CVaapiContext::TakeSurfaceShortage() { return false; }

#endif

}  // namespace VXA
