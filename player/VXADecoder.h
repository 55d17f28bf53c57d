// CVXADecoder: the base of every player (kind 0 CVXAPlayer, kind 1 CVXAPlayerEx, kind 2
// CFFPlayer, the pipeline player). A player owns its video codec (m_pDecode), its
// renderer, its audio decoder and its sound output, and the picture buffer the codec
// fills. Its state is protected: the players below write it, everyone else reads it
// through the accessors.
//
// The player's set-up (SetUp, under the player list's set-up lock) fills m_pDecode,
// renderer and drawOption before the player is started; they stay until Release(), which
// runs after the player's threads have ended.
//
// The player's whole lock chain, in the order the locks are taken when more than one is
// held (each lock appears after every lock it may be taken under):
//   setupLock of the player list (SetUp runs under it)
//   -> decoderLock (VXAPlayer_DecodeFrame, kind 1 input and clearing; kind 2 holds it
//      around each use of the codec)
//   -> queueLock (kind 1)
//   -> pictureLock, or soundLock, or an audio ring's lock
//   pictureLock -> the device factory's request lock (InitRender holds it for the
//      renderer's set-up; TrySetUpRender only tries it, without pictureLock)
//      -> the display registry's lock -> a display entry's lock (D3DContext.h)
//   soundLock -> formatLock, and soundLock -> the sound output's controlLock -> its
//      queue mutex (DirectSound.h)
// No lock of the player is taken under formatLock, a ring's lock or the output's locks.
// The sound output's thread (which decodes, for kind 2) takes formatLock and no other
// player lock: MuteSound and Release stop it, joining it, with soundLock held or not.
// The pipeline (kind 2) calls the player (drawing, audio decoding) with none of its own
// locks held.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"
#include "player/common/Clock.h"
#include "player/audio/AudioRing.h"
#include "player/audio/DirectSound.h"
#include "player/audio/PcmSink.h"
#include "player/decode/BaseDecode.h"
#include "player/render/D3DRender.h"

struct AVCodecContext;

namespace VXA {

class CAudioBase;

// Player kinds of VXAPlayer_AddPlayerEx.
constexpr int kKindPlayer = 0;    // CVXAPlayer: video decoded and drawn in the input call
constexpr int kKindPlayerEx = 1;  // CVXAPlayerEx: queued, paced by timestamp
constexpr int kKindFFPlayer = 2;  // the pipeline player

// Render states.
constexpr int kRenderNotSetUp = 0;
constexpr int kRenderReady = 1;
constexpr int kRenderNone = 2;
constexpr int kRenderFailed = -1;

class CVXADecoder : public IPcmSink {
 public:
  // kind: kKindPlayer, kKindPlayerEx or kKindFFPlayer. clock: null means the system clock.
  CVXADecoder(int kind, int width, int height, WindowId window, int codecSelector, int drawOption,
              IClock* clock = nullptr);
  virtual ~CVXADecoder();

  CVXADecoder(const CVXADecoder&) = delete;
  CVXADecoder& operator=(const CVXADecoder&) = delete;

  // The set-up every new player runs once, before Start (the player list runs it under
  // its set-up lock): chooses and opens the codec, creates the renderer, then calls
  // Init(). False fails the player's creation. Its steps go to the library's debug log.
  bool SetUp();
  // SetUp's last step; false fails the player's creation.
  virtual bool Init() = 0;
  // Undoes Init; called by Release(). False when a thread of the player did not end and
  // was given up: it still uses the player and its resources, which must stay.
  virtual bool Uninit() = 0;
  // Start / stop the player's threads (the list calls Start after a successful set-up,
  // Stop before Release). Stop waits up to about 5 s.
  virtual void Start() {}
  virtual void Stop() {}
  // Players without a thread base: asks their threads to end without waiting, so that the
  // list asks every player before it waits for any (Release() then waits one bound in all).
  virtual void BeginStop() {}
  // Speed / pause / step command of VXAPlayer_ControlEx; false: refused.
  virtual bool Control(int command) = 0;
  // One compressed frame with its type code and 64-bit timestamp (ms). The result is the
  // export's: 0 taken, -1, -3, -9, -10, -11.
  virtual int Input(const uint8_t* data, int length, int type, uint32_t timestampLow,
                    uint32_t timestampHigh) = 0;
  // Switches sound on with an audio type code (sampleRate is ignored); false when the
  // sound output could not be created.
  virtual bool OpenSound(int audioType, int sampleRate);
  virtual void CloseSound();
  // Video bytes queued and not yet taken by the player's thread.
  virtual int GetCacheCount() { return 0; }
  // Discards everything queued; false: refused.
  virtual bool ClearBuffer() { return true; }
  // Kind 0, on the input thread: the pictures the codec holds back for reordering come
  // out now, each to the host's callback, and the last is drawn; the next video frame
  // must be a key frame. The number of pictures; 0 for other kinds.
  virtual int DrainBuffer() { return 0; }
  // The thread base of players that have one (the list deletes through it), else null.
  virtual HBX2::CThread* Thread() { return nullptr; }

  // Uninit(), then closes and deletes the audio decoder, the sound output, the renderer,
  // the codec and the picture. The player's threads must have ended. False when Uninit()
  // gave a thread up: nothing was freed, and the player must be left alive (never deleted).
  bool Release();
  // Sets the renderer up for a picture size once (renderState 0 only); the new state.
  int InitRender(int width, int height);
  // InitRender's work; the caller holds the renderer's set-up lock, if any.
  int SetUpRenderer(int width, int height);
  // Presents the current picture (or, without one, the renderer's last uploaded picture),
  // converted once, straight to the window's pixels. Drawing thread; takes pictureLock. Without a renderer nothing
  // is drawn and the result is 0.
  virtual HRESULT_T Draw();
  // Draws the last picture again (VXAPlayer_Refresh, a paused player). Any thread.
  void Redraw();
  // Planar decode for VXAPlayer_DecodeFrame, under decoderLock: 1 picture or data taken,
  // 0 decoding error or size not known yet, -3 no codec, -1 conversion failure.
  int DecodeToPicture(const uint8_t* data, int length);
  // Copies width*height*3/2 bytes of the picture to dest (after DecodeToPicture gave 1).
  // The byte count, or 0 while there is no picture.
  int CopyPlanarPicture(uint8_t* dest);
  // The current picture as YUY2 (rows packed) of the player's size, made on demand from
  // the kept decoded picture; its size in *widthOut, *heightOut. False while there is
  // none. Any thread.
  bool CopyYuy2Picture(std::vector<uint8_t>& out, int* widthOut, int* heightOut);
  // IPcmSink, for the audio decoders (player thread): false when the sound output had no
  // room within about 150 ms.
  bool PlayPcm(const uint8_t* pcm, int length) override;
  // The sound output, its device opened (with waveFormat) and started when it was not;
  // null while sound is off. Player thread (PlayPcm, the AMR decoders).
  CDirectSound* OpenSoundOutput();
  // Opens sound with an audio type (-1: the previous one). See OpenSound.
  bool OpenSoundInternal(int audioType);
  // Stops the sound output and keeps soundWanted (pause, speed commands).
  void MuteSound();
  // IPcmSink: the PCM format of the next Open of the sound output (audio decoders, at
  // Init or at their first frame).
  void SetWaveFormat(const WaveFormat& format) override;
  void SetYUVCallback(YUVCallback callback, long user);
  // Writes the current picture to a file: -3 without a picture, else CapturePicture's code.
  int Capture(const char* path, int format);
  void SetOSD(int index, const char* text, int x, int y, int color);
  // 1 with the picture size once the renderer state left 0, else -1 (outputs untouched).
  int GetResolution(int* widthOut, int* heightOut);
  // Decodes one audio frame when sound is open and a decoder and an output exist.
  void DecodeAudio(const uint8_t* data, int length);

  IClock* Clock() const { return clock; }
  // Allocates what SetUp's codec will open (preparedContext) ahead of it, outside the
  // player list's set-up lock.
  void PrepareCodec();

  // Gives the player a codec or a renderer of the caller's before SetUp, which keeps
  // them (tests and benchmarks use their own), or replaces them while no thread of the
  // player runs; null drops them. Owned by the player: the old one is closed and deleted.
  void UseCodec(CBaseDecode* codec);
  void UseRenderer(CD3DRender* renderer);
  // A new audio decoder of the open audio type replaces the current one (which is closed
  // and deleted); false when none could be made. While no thread decodes audio.
  bool RenewAudioDecoder();

  // What the player was created with, and what SetUp made of it.
  int Kind() const { return kind; }
  WindowId Window() const { return window; }
  int CodecSelector() const { return codecSelector; }
  int DrawOption() const { return drawOption; }
  const CBaseDecode* Codec() const { return m_pDecode; }
  const CD3DRender* Renderer() const { return renderer; }

  // Status, read from any thread (the status report, the exports).
  int Handle() const { return handle.load(std::memory_order_relaxed); }
  // Given by the player list once the player is in its table.
  void SetHandle(int value) { handle.store(value, std::memory_order_relaxed); }
  uint32_t LastReceiveTick() const { return lastReceiveTick.load(std::memory_order_relaxed); }
  uint32_t LastDecodeTick() const { return lastDecodeTick.load(std::memory_order_relaxed); }
  uint32_t LastRenderTick() const { return lastRenderTick.load(std::memory_order_relaxed); }
  int RenderState() const { return renderState.load(std::memory_order_acquire); }
  bool SoundOpen() const { return soundOpen.load(std::memory_order_acquire); }
  bool SoundWanted() const { return soundWanted.load(std::memory_order_acquire); }
  const CDirectSound* SoundOutput() const { return soundOutput.load(std::memory_order_acquire); }

 protected:
  // Release() without Uninit(): what the destructor also does.
  void ReleaseResources();
  // Factories of the sound output and the audio decoder (tests install their own).
  virtual CDirectSound* NewSoundOutput();
  virtual CAudioBase* NewAudioDecoder(int type);

  // Video decode for display (kinds 0 and 1, on the drawing thread): 1 go on to drawing,
  // 0 nothing to draw, -1 the codec could not prepare its conversion, -11 no device.
  // The host's picture callback runs here unless `callHost` is false: a caller that holds
  // a lock of its own then calls m_pDecode->RunPendingCallback() once it let go.
  int DecodeForDisplay(const uint8_t* data, int length, bool callHost = true);
  // Renderer set-up at the first picture: 1 draw, 0 nothing to draw yet, -11 unusable.
  // Without `waitForSetUp` the set-up (X round trips, slow on a busy machine, and a wait
  // for other windows' set-ups) is left to SetUpDeferred's thread (0): the decoding
  // thread never waits for it.
  int PrepareRender(bool waitForSetUp = true);
  virtual void SetUpDeferred() {}
  // The set-up PrepareRender left, done now (waiting for other windows' set-ups), and the
  // kept picture drawn.
  void FinishDeferredSetUp();
  // The renderer's set-up when no other window's holds the set-up lock: 1 done, 0 the
  // lock was taken, -1 nothing to set up (done meanwhile, or no picture yet).
  int TrySetUpRender();
  // The picture to draw or capture: the codec's kept picture, else `picture` in
  // pictureFormat. pictureLock held. False while there is none.
  bool CurrentView(PictureView* view);

  // -- set at construction and by SetUp, read-only while the player runs
  const int kind;
  WindowId window = 0;
  int codecSelector = 0;  // 0 H.264, other MPEG-4 part 2
  int drawOption = 0;     // stored only; 3 when window is 0
  CBaseDecode* m_pDecode = nullptr;
  AVCodecContext* preparedContext = nullptr;  // PrepareCodec's, until SetUp hands it on
  CD3DRender* renderer = nullptr;

  // -- read by the status report and the exports from any thread
  std::atomic<int> handle{0};  // given by the player list
  std::atomic<uint32_t> lastReceiveTick{0};
  std::atomic<uint32_t> lastRenderTick{0};
  std::atomic<uint32_t> lastDecodeTick{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<int> renderState{kRenderNotSetUp};
  // Result of the last draw; steers device recovery. Drawing thread.
  std::atomic<HRESULT_T> lastRenderResult{kRenderOk};

  // -- picture: allocated by the codec with malloc() at its first picture (at least
  //    width*height*2 bytes, enough for YUY2 and planar 4:2:0), freed here with free().
  //    Codecs that keep their decoded picture (H.264) fill it only for
  //    VXAPlayer_DecodeFrame. Written by decoding, read by drawing and capture; the
  //    codec's kept picture too: protected by pictureLock.
  uint8_t* picture = nullptr;
  int pictureFormat = -1;  // AVPixelFormat of `picture`: YUY2 or planar 4:2:0
  HBX2::CCriticalSection pictureLock;

  // Serialises VXAPlayer_DecodeFrame and kind 1 input and clearing.
  HBX2::CCriticalSection decoderLock;

  // -- sound: the output and the decoder are created once (under soundLock) and taken
  //    out under soundLock by Release(), which deletes them after the player's threads
  //    ended; the audio step reads them without the lock.
  std::atomic<bool> soundOpen{false};
  std::atomic<bool> soundWanted{false};
  std::atomic<CDirectSound*> soundOutput{nullptr};
  std::atomic<CAudioBase*> audioDecoder{nullptr};
  // -- protected by soundLock
  int audioType = 0;
  bool soundReleased = false;   // Release() ran: no new output
  HBX2::CCriticalSection soundLock;
  // The next Open's format: set by OpenSoundInternal and by the decoders, on the player's
  // thread or the output's. -- protected by formatLock, held for the copy only.
  WaveFormat waveFormat;
  HBX2::CCriticalSection formatLock;
  WaveFormat CurrentWaveFormat();

  IClock* clock;
};
}  // namespace VXA
