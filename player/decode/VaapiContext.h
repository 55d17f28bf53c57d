// CVaapiContext: the hardware decoding context of one H.264 codec. It opens a VA-API
// display (a DRM render node, else the X display of the player's window), chooses the
// decoder mode and output format from what the driver lists, and, once libavcodec knows
// the stream's size, creates the surface pool that the decoder writes into (libavcodec's
// count plus the pictures the codec holds) and hands out only surfaces nobody references:
// with none free the picture fails. Decoded surfaces are downloaded to memory,
// so that everything after the decoder sees an ordinary picture.
//
// Every failure turns hardware decoding off for this codec alone, with a debug-log line;
// the codec goes on in software. A build without libva has the same interface and is
// never ready.
//
// Used by the codec's one decoding thread; the surface references may be dropped on any
// thread.
#pragma once

#include <memory>

struct AVCodecContext;
struct AVFrame;

namespace VXA {

class CVaapiContext {
 public:
  // window: the player's X11 window (0: none), for its display.
  explicit CVaapiContext(unsigned long window);
  ~CVaapiContext();
  CVaapiContext(const CVaapiContext&) = delete;
  CVaapiContext& operator=(const CVaapiContext&) = delete;

  // Opens the display and chooses mode and format when `wanted`; logs every step. True
  // when hardware decoding is set up.
  bool Open(bool wanted);
  bool Ready() const { return ready; }
  // Before avcodec_open2: routes the codec context's format and buffer choice here
  // (nothing when not ready).
  void Attach(AVCodecContext* context);
  // A picture from the decoder: a hardware one is replaced by its download to memory.
  // False when the download failed (the picture is unusable).
  bool ToMemory(AVFrame* frame);
  // Hardware decoding off for good, with the reason in the debug log.
  void Fail(const char* reason);
  // The picture came from the hardware decoder (before ToMemory replaced it).
  static bool IsHardwareFrame(const AVFrame* frame);
  // False in a build without libva.
  static bool Built();

  // For the libavcodec callbacks: the surfaces for the context's coded size (true: decode
  // on them); whether the hardware format was last given; a surface for a new picture.
  bool SetupFor(AVCodecContext* context);
  bool Offered() const;
  int GrabSurface(AVFrame* frame);
  // A picture found every surface referenced since the last call (libavcodec only logs
  // such a failed picture and goes on): the codec then turns hardware decoding off.
  bool TakeSurfaceShortage();

 private:
  bool Setup(AVCodecContext* context);

  struct State;
  std::unique_ptr<State> state;
  unsigned long window = 0;
  bool ready = false;
  bool surfaceShortage = false;  // decoding thread
};

}  // namespace VXA
