// CRTVPlay: a live view. Its thread waits for its receiver's stream, tells the host the
// picture size, creates a kind 0 player for the host window and hands every new frame of
// the receiver's store to it, starting at the last key frame, without copying.
//
// Threads: the view's own thread (start, feeding, stop); host threads call OpenAudio,
// CloseAudio, Snapshot, PTZControl and SetYUVCallback after the pool's FindRunning; they
// rely on the player library's own locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "foundation/Thread.h"

namespace MX {

class CClientInstance;
class CPlayerLibrary;
class CRTVStream;
class CRtvTask;
class CUserContext;

class CRTVPlay : public HBX2::CThread {
 public:
  // `task` is referenced for the life of the view; `stream` is not owned (the stream
  // pool keeps it while the view exists). `player` and `instance` may be null (tests).
  CRTVPlay(CRtvTask* task, CUserContext* session, CRTVStream* stream, int window, CPlayerLibrary* player,
           CClientInstance* instance);
  ~CRTVPlay() override;

  bool OpenAudio();
  bool CloseAudio();
  // Writes a JPEG picture into the session's capture folder; `path` gets its full path.
  bool Snapshot(std::string& path);
  bool PTZControl(int command, int stop, int step);
  bool SetYUVCallback(void* callback, int reserved, int user);

  // Player frame type of a media type: 0 and other video values as video (0 or 1), 10 as
  // 2 (audio the view drops), 13 as 3 (AMR audio).
  static int PlayerFrameType(int mediaType);
  // Player audio type for a codec name, or -1 when no sound is opened for it.
  static int AudioTypeFor(const std::string& codec);
  // Stream wait of the start, ms: 70000, or MX_TEST_STREAM_WAIT_MS when set (read once).
  static uint32_t StreamWaitMs();
  // A view further behind live than this (ms from the frame's arrival) skips: to the
  // newest key frame in the store, else over frames that nothing refers to.
  static constexpr uint32_t kMaxLagMs = 300;
  // True for an H.264 access unit whose slices no other picture refers to (nal_ref_idc
  // 0): dropping it leaves every later picture intact.
  static bool IsDisposable(const uint8_t* data, int length);
  // Overload: where a reader of `store` at `readIndex` goes at time `now` (ms) to catch
  // up with live, its frame (stored at `tick`, number `sequence`, of media `type`) being
  // more than kMaxLagMs old: to the newest key frame's slot when that came later, else
  // past the frame when nothing refers to it; else it stays (the frame is fed). Frames
  // passed over are added to *skipped.
  static int CatchUp(const CRTVStream& store, int readIndex, uint32_t now, uint32_t tick, uint32_t sequence,
                     const uint8_t* data, int length, int type, uint64_t* skipped);

  // workState 3 and a wake-up of the view's thread, wherever it waits. Any thread.
  void MarkStop();

  CRTVStream* const stream;
  CUserContext* const session;
  CRtvTask* const task;
  const int window;

  std::atomic<int> workState{0};
  std::atomic<int> player{-1};
  // Frames handed to the player, and frames skipped to catch up with live (status report).
  std::atomic<uint64_t> fedFrames{0};
  std::atomic<uint64_t> skippedFrames{0};
  // Export calls in progress on host threads (FindRunning pins, Release unpins); the
  // pool deletes no pinned view. Guarded by the view pool's lock.
  int pins = 0;

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;

 private:
  int StartRealPlay();
  void StopRealPlay();
  int AddPlayer();
  bool FeedFrame();
  // Sleeps until the receiver stores a frame or the view stops (no frame = no CPU).
  void WaitForFrame(uint32_t seen);
  void Notify(const std::string& text);
  int LapMs();
  void Log(const std::string& text);

  CPlayerLibrary* const library;
  CClientInstance* const instance;

  // -- view thread only
  int readIndex = 0;
  uint32_t lastFrameTick = 0;
  bool haveFrameTick = false;
  bool playerCreated = false;
  bool playing = false;
  bool firstFrameLogged = false;
  std::string name;
  const std::string logName = "RTVPlay";
};

}  // namespace MX
