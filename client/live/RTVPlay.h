// CRTVPlay: a live view. Its thread waits for its receiver's stream, tells the host the
// picture size, creates a kind 0 player for the host window and hands every new frame of
// the receiver's store to it, starting at the last key frame.
//
// Threads: the view's own thread (start, feeding, stop); host threads call OpenAudio,
// CloseAudio, Snapshot, PTZControl and SetYUVCallback on a view pinned by the pool's
// FindRunning; they rely on the player library's own locking (a player deleted meanwhile
// answers for an unknown handle). The view holds its receiver and its task until it goes.
// It hands a copy of every new frame to the player (FrameStore.h), unless its overload
// policy leaves the frame out (FeedPolicy.h).
// PTZ commands go to the view's command sender (CommandSender.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/CommandSender.h"
#include "client/WorkState.h"
#include "client/live/FeedPolicy.h"
#include "client/live/FrameStore.h"
#include "client/live/HiddenView.h"
#include "client/live/StreamWatch.h"
#include "foundation/Thread.h"

namespace HBX2 {
namespace QV {
class CNetTcpClient;
}
}  // namespace HBX2

namespace MX {

class CClientInstance;
class CPlayerLibrary;
class CRTVStream;
class CRtvTask;
class CUserContext;

class CRTVPlay : public HBX2::CThread {
 public:
  // `task` is referenced for the life of the view, and so is `stream`. `library` and
  // `instance` may be null (tests).
  CRTVPlay(int id, CRtvTask* task, CUserContext* session, std::shared_ptr<CRTVStream> stream, int window,
           CPlayerLibrary* library, CClientInstance* instance, std::shared_ptr<CFeedArbiter> arbiter = nullptr);
  ~CRTVPlay() override;

  bool OpenAudio();
  bool CloseAudio();
  // Writes a JPEG picture into the session's capture folder; `path` gets its full path.
  bool Snapshot(std::string& path);
  // Queues a pan-tilt-zoom command for the view's PTZ thread, which sends the commands
  // in order, each on a connection of its own, and logs their outcome; returns at once.
  // False once the view is stopping.
  bool PTZControl(int command, int stop, int step);
  // Any thread: ends the command in progress (its connect or exchange) and drops the
  // queued ones; later commands are refused. StopView calls it at once.
  void AbortPtz();
  bool SetYUVCallback(void* callback, int reserved, int user);

  // Player frame type of a media type: 0 and other video values as video (0 or 1), 10 as
  // 2 (audio), 13 as 3 (AMR audio).
  static int PlayerFrameType(int mediaType);
  // Player audio type for a codec name, or -1 when no sound is opened for it.
  static int AudioTypeFor(const std::string& codec);
  // Stream wait of the start, ms: 70000, or MX_TEST_STREAM_WAIT_MS when set (read once).
  static uint32_t StreamWaitMs();
  // Longest sleep of a view that waits for frames: how late it sees a flag that nobody
  // wakes it for (the instance stopping).
  static constexpr int kIdleCheckMs = 1000;
  // workState kWorkEnded and a wake-up of the view's thread waiting for frames. Any thread.
  void MarkStop();
  // A view further behind live than this (ms, LagMs) catches up.
  static constexpr uint32_t kMaxLagMs = CFeedPolicy::kCatchUpLagMs;
  // Overload: the view has just read the frame numbered `seq`, `lagMs` behind live. When
  // that is more than kMaxLagMs and the store's last key frame came after it, the cursor
  // goes to that key frame and the frames before it, this one included, are skipped:
  // their number is returned. Else 0: the frame is fed.
  static uint64_t CatchUp(const CFrameStore& store, CFrameStore::Cursor& cursor, uint64_t seq, uint32_t lagMs);
  // Largest trail of a time stamp behind the newest one that counts as lag (ms).
  static constexpr uint32_t kMaxTrailMs = 10000;
  // How far behind live a frame is at `now` (ms): the time since it was published at
  // `tick`, or, when more, how far its time stamp `media` trails the newest frame's
  // `newestMedia` (a server that sends the current group of pictures at once publishes
  // seconds of frames together). Time stamps that run backwards or leap are not used.
  static uint32_t LagMs(uint32_t tick, uint32_t media, uint32_t newestMedia, uint32_t now);
  // True for an H.264 access unit (Annex B) whose slices no other picture refers to
  // (nal_ref_idc 0): a view may pass it over and every later picture still decodes whole.
  static bool IsDisposableH264(const uint8_t* data, size_t size);

  const int id;  // given by the pool, never reused
  const std::shared_ptr<CRTVStream> stream;
  CUserContext* const session;
  CRtvTask* const task;
  const int window;

  std::atomic<int> workState{kWorkCreated};
  std::atomic<int> player{-1};  // the player library's handle of the view's player; -1 without
  // Frames this view passed over to keep up with live (status report).
  std::atomic<uint64_t> skippedFrames{0};
  // Video frames handed to the player, each one decode; those that never came out as a
  // picture are still held for reordering, or were dropped by a player library that
  // cannot put its held pictures out (CFeedPolicy::kDrain).
  std::atomic<uint64_t> fedFrames{0};
  // Jumps to a newer key frame (CFeedPolicy::kCatchUp).
  std::atomic<uint64_t> catchUps{0};

 protected:
  void OnStart() override;
  void OnStop() override;
  void Run() override;
  // The view may sleep on its store: a stop wakes it there.
  void OnWakeForStop() override;

 private:
  int StartRealPlay();
  // Marked for removal or asked to stop.
  bool Removed() const;
  // Removed, or its receiver ended: a sleeping view wakes.
  bool Idle() const;
  void StopRealPlay();
  int AddPlayer();
  bool FeedFrame();
  // View thread: tells the host what changed in the stream's flow (StreamWatch.h).
  void WatchStream();
  // The player lets go of the pictures its decoder holds back.
  void ClearPlayer();
  // The overload policy's verdict on the frame just read (numbered `seq`, in `frame`),
  // carried out: the number of frames passed over, 0 when the frame is to be fed.
  uint64_t PassOver(uint64_t seq, int type, uint32_t tick, uint32_t media);
  void Notify(const std::string& text);
  void Log(const std::string& text);

  struct PtzCommand {
    int command, stop, step;
  };
  // PTZ sender thread: one command on its own connection; false when it failed.
  bool SendPtz(const PtzCommand& c, HBX2::QV::CNetTcpClient& connection);

  CPlayerLibrary* const library;
  CClientInstance* const instance;

  // -- view thread only
  CFrameStore::Cursor cursor;
  uint64_t expectedSeq = 1;  // number of the frame after the last one handled
  CFeedPolicy policy;
  std::vector<uint8_t> frame;  // the copy of the frame being played
  bool playerCreated = false;
  bool playing = false;
  bool firstFrameLogged = false;
  CStreamWatch watch;
  std::string name;
  const std::string logName = "RTVPlay";

  // Its window's viewability: a hidden view reads nothing (HiddenView.h).
  CHiddenView hidden_;

  // PTZ commands, in order; ended (joined) by the view's own thread and the destructor.
  CCommandSender ptz_{"mx-ptz"};
};

}  // namespace MX
