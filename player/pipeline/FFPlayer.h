// CFFPlayer: the pipeline player (kind 2). Video and audio go through packet queues; a
// decode thread decodes, a display thread shows each picture at its time, and the sound
// output pulls decoded audio (or silence) through a callback. The machinery is
// CFFPipeline; this class ties it to the player's codec, renderer, audio decoder and
// sound output.
//
// Threads: Input/Control/ClearBuffer on the host's threads (Input under decoderLock);
// the renderer is used by the display thread only (drawing and device recovery); the
// audio decoder by the sound output's thread only.
#pragma once

#include <memory>

#include "player/VXADecoder.h"
#include "player/pipeline/FFPipeline.h"

namespace VXA {

class CFFPlayer : public CVXADecoder, public IFFPipelineHost {
 public:
  CFFPlayer(int width, int height, WindowId window, int codecSelector, int drawOption, IClock* clock = nullptr);
  ~CFFPlayer() override;

  // Starts the pipeline (queues open, both threads running). Needs the codec.
  bool Init() override;
  // False when a pipeline thread was given up (see CFFPipeline::Stop): the player must
  // then be left alive.
  bool Uninit() override;
  // Sound on with G.711 A-law.
  void Start() override;
  // Stops showing pictures and closes sound.
  void Stop() override;
  void BeginStop() override;
  bool Control(int command) override;
  // 0 queued (or audio dropped while sound is off), -3 no codec or no data, -9 bad
  // length, -10 queue full.
  int Input(const uint8_t* data, int length, int type, uint32_t timestampLow, uint32_t timestampHigh) override;
  bool OpenSound(int audioType, int sampleRate) override;
  int GetCacheCount() override;
  bool ClearBuffer() override;

  // IFFPipelineHost (pipeline threads).
  long DrawPicture(const VXAPicture& picture) override;
  void RedrawPicture() override;
  int DecodeAudio(const uint8_t* data, int size, uint8_t* pcm, int capacity) override;
  // VXAPlayer_DecodeFrame decodes with the same codec under decoderLock.
  void LockCodec() override { decoderLock.Lock(); }
  void UnlockCodec() override { decoderLock.Unlock(); }

  // The speed and the thinning of the last command: the pipeline paces by the speed;
  // the thinning is reported only (the pipeline shows every picture).
  float SpeedFactor() const { return speedFactor.load(std::memory_order_relaxed); }
  int Skip() const { return skip.load(std::memory_order_relaxed); }
  CFFPipeline* Pipeline() { return pipeline.get(); }

 protected:
  // The output is a pull output (NewPullOutput's), fed by the pipeline. Under soundLock.
  CDirectSound* NewSoundOutput() final;
  // The pull output to create (tests install their own).
  virtual CDirectSoundEx* NewPullOutput();

 private:
  static void PullSound(void* user, uint8_t* destination, int bytes);
  // The pull output while it is soundOutput, else null. soundLock held.
  CDirectSoundEx* PullOutputLocked();
  // Display thread: a renderer whose device was lost gets its resources back.
  void RecoverDevice();

  std::unique_ptr<CFFPipeline> pipeline;
  // NewSoundOutput's, owned as soundOutput; read through PullOutputLocked, since a
  // release deletes it. -- protected by soundLock
  CDirectSoundEx* pullOutput = nullptr;
  std::atomic<float> speedFactor{1.0f};
  std::atomic<int> skip{0};
  bool lastDrawnValid = false;     // display thread: a picture was uploaded
  uint32_t lastRecoveryTick = 0;  // display thread: last device rebuild attempt
  bool givenUp = false;           // owner: the pipeline was left to its running thread
};

}  // namespace VXA
