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
  // 2 (audio), 13 as 3 (AMR audio).
  static int PlayerFrameType(int mediaType);
  // Player audio type for a codec name, or -1 when no sound is opened for it.
  static int AudioTypeFor(const std::string& codec);
  // Stream wait of the start, ms: 70000, or MX_TEST_STREAM_WAIT_MS when set (read once).
  static uint32_t StreamWaitMs();

  CRTVStream* const stream;
  CUserContext* const session;
  CRtvTask* const task;
  const int window;

  std::atomic<int> workState{0};
  std::atomic<int> player{-1};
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
