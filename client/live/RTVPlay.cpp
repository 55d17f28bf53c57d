/*
 * Plays one live channel in one window on its own thread. OnStart waits for the receiver's stream
 * and reports the outcome to the host. It then creates a player and places the cursor at the
 * store's last key frame. Each Run calls FeedFrame, which reads the next stored frame and lets
 * CFeedPolicy (through PassOver) choose to decode, skip, drain or jump to a newer key frame. When
 * nothing is new, the view sleeps on the store; while its window is hidden, it sleeps on the
 * window. workState is shared with the pool: MarkStop ends the view and wakes both sleeps, and
 * StopRealPlay deletes the player. Snapshots, sound, the YUV callback and PTZ commands act on the
 * same player handle or task.
 */
#include "client/live/RTVPlay.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "client/ClientInstance.h"
#include "client/PlayerLibrary.h"
#include "client/SnapshotFile.h"
#include "client/UserContext.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/log/Logging.h"
#include "foundation/StartCode.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
// Default wait for the stream to become ready (70 s), used unless MX_TEST_STREAM_WAIT_MS holds a
// positive number.
constexpr uint32_t kStreamWaitMs = 70000;
constexpr int kPtzTimeoutMs = 30000;
const char kRealStreamApi[] = "/tbox/video/getrealstream.htm";
constexpr int kJpeg = 1;  // capture format of VXAPlayer_Capture
constexpr int kCodecH264 = 0;
}  // namespace

CRTVPlay::CRTVPlay(int id, CRtvTask* task, CUserContext* session, std::shared_ptr<CRTVStream> stream, int window,
                   CPlayerLibrary* library, CClientInstance* instance, std::shared_ptr<CFeedArbiter> arbiter)
    : CThread(true), id(id), stream(std::move(stream)), session(session), task(task), window(window),
      library(library), instance(instance), policy(std::move(arbiter)),
      hidden_(instance != nullptr ? instance->WatchWindow(window) : nullptr) {
  // The view holds a reference on its task for its whole life; the destructor gives it back.
  if (task != nullptr) task->AddRef();
  name = "[" + std::to_string(window) + "]";
}

CRTVPlay::~CRTVPlay() {
  ptz_.End();
  if (task != nullptr) task->Release();
}

uint32_t CRTVPlay::StreamWaitMs() {
  // Read once, on the first call; a text that is missing, zero, negative or not a number (e.g.
  // "abc" parses to 0) falls back to kStreamWaitMs.
  static const uint32_t value = [] {
    std::string text = HBX2::Platform::GetEnv("MX_TEST_STREAM_WAIT_MS");
    long ms = text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
    return ms > 0 ? static_cast<uint32_t>(ms) : kStreamWaitMs;
  }();
  return value;
}

// Maps store media types to player frame types: 0 (key) stays 0, 10 and 13 become 2 and 3, and all
// others become 1. Types 2 and 3 are audio to this view: PassOver never polices them and FeedFrame
// does not count them.
int CRTVPlay::PlayerFrameType(int mediaType) {
  switch (mediaType) {
    case 0:
      return 0;
    case 10:
      return 2;
    case 13:
      return 3;
    default:
      return 1;
  }
}

// Matches prefixes only, so "PCMA/8000" gives 0. An unknown codec gives -1, and OpenAudio then
// opens no sound.
int CRTVPlay::AudioTypeFor(const std::string& codec) {
  if (codec.compare(0, 4, "PCMA") == 0) return 0;
  if (codec.compare(0, 4, "PCMU") == 0) return 1;
  if (codec.compare(0, 3, "AAC") == 0) return 3;
  if (codec.compare(0, 5, "AMRNB") == 0) return 4;
  return -1;
}

void CRTVPlay::Log(const std::string& text) { HBX2::LogWrite(logName.c_str(), text); }

void CRTVPlay::Notify(const std::string& text) {
  if (session != nullptr) session->Notify(text);
}

void CRTVPlay::OnStart() {
  // Named by its window: per-thread figures (bench/live) find a view's thread by it.
  char threadName[16];
  // pthread names are limited to 16 bytes including the terminator; snprintf cuts a longer
  // "mxv-<hex window>" to fit.
  std::snprintf(threadName, sizeof(threadName), "mxv-%x", static_cast<unsigned>(window));
  (void)pthread_setname_np(pthread_self(), threadName);
  int result = StartRealPlay();
  int expected = kWorkCreated;
  // A view marked for removal while it started stays marked.
  if (result == 0 && workState.compare_exchange_strong(expected, kWorkRunning, std::memory_order_acq_rel)) {
    SetInterval(0);
  } else {
    workState.store(kWorkEnded, std::memory_order_release);
  }
}

void CRTVPlay::Run() {
  // An ended view waits for its pool to remove it, sleeping 10 ms per pass instead of spinning.
  if (workState.load(std::memory_order_acquire) == kWorkEnded) {
    HBX2::Platform::Sleep(10);
    return;
  }
  // FeedFrame is false only when nothing plays, so a failed start cannot loop forever.
  if (!FeedFrame()) workState.store(kWorkEnded, std::memory_order_release);
}

void CRTVPlay::OnStop() { StopRealPlay(); }

void CRTVPlay::OnWakeForStop() {
  if (stream) stream->store.Wake();
  hidden_.Wake();
}

// The state is stored before the wake-ups, so the done checks of WaitForPublish and Hidden see
// Idle() true now rather than after kIdleCheckMs or kHiddenCheckMs.
void CRTVPlay::MarkStop() {
  workState.store(kWorkEnded, std::memory_order_release);
  if (stream) stream->store.Wake();
  hidden_.Wake();
}

// The lag is the larger of the time since publication and how far the frame's time stamp trails
// the newest one. Example: now 1000 and tick 990 give 10; newestMedia 5000 and media 4800 give a
// trail of 200, so the lag is 200. A tick later than now (difference above 0x7FFFFFFF) counts as
// 0. A trail over kMaxTrailMs, including a wrapped one from a stamp newer than newestMedia, is
// ignored.
uint32_t CRTVPlay::LagMs(uint32_t tick, uint32_t media, uint32_t newestMedia, uint32_t now) {
  // Modular differences: the tick counter and the time stamps may wrap.
  uint32_t lag = now - tick;
  if (lag > 0x7FFFFFFFu) lag = 0;
  const uint32_t trail = newestMedia - media;
  if (media != 0 && trail <= kMaxTrailMs && trail > lag) lag = trail;
  return lag;
}

// Walks the Annex B start codes and reads each NAL header after the three-byte code. The frame is
// disposable only when it has at least one slice and every slice is non-IDR (type 1) with
// nal_ref_idc 0. Header 0x01 qualifies; 0x41 (ref 2) or any IDR (type 5) does not. A frame with no
// slice at all is not disposable.
bool CRTVPlay::IsDisposableH264(const uint8_t* data, size_t size) {
  bool slice = false;
  for (ptrdiff_t i = HBX2::NextStartCode(data, size, 0); i >= 0; i = HBX2::NextStartCode(data, size, i + 3)) {
    const uint8_t header = data[i + 3];
    const int unitType = header & 0x1F;
    if (unitType == 1 || unitType == 5) {
      if ((header & 0x60) != 0 || unitType == 5) return false;
      slice = true;
    }
  }
  return slice;
}

// Returns how many frames the jump passes over, this one included: at seq 100 with the last key
// frame at 130, the cursor moves to 130 and the result is 30.
uint64_t CRTVPlay::CatchUp(const CFrameStore& store, CFrameStore::Cursor& cursor, uint64_t seq, uint32_t lagMs) {
  if (lagMs <= kMaxLagMs) return 0;
  CFrameStore::Cursor key = store.LastKey();
  if (key.seq <= seq) return 0;  // no key frame after this one yet: decode on
  cursor = key;
  return key.seq - seq;
}

// Describes the frame just read to the policy and turns its action into a count of frames left
// out: 0 to feed it, 1 for kSkip or kDrain, and CatchUp's count for kCatchUp.
uint64_t CRTVPlay::PassOver(uint64_t seq, int type, uint32_t tick, uint32_t media) {
  const uint32_t now = HBX2::Platform::GetTickCount();
  const uint32_t newestMedia = stream->store.NewestMedia();
  CFeedPolicy::Frame f;
  f.video = PlayerFrameType(type) <= 1;
  f.key = type == 0;
  f.disposable = f.video && !f.key && IsDisposableH264(frame.data(), frame.size());
  // The store passed over frames this view had not read.
  f.afterLoss = seq > expectedSeq;
  f.newerKey = stream->store.LastKey().seq > seq;
  f.lagMs = LagMs(tick, media, newestMedia, now);
  // Time stamps where the stream has them, else the times of publication.
  f.time = media != 0 ? media : tick;
  // Both the time and newest come from one clock (stamps or ticks), so the policy's intervals
  // compare like with like.
  f.newest = media != 0 ? newestMedia : now;
  const CFeedPolicy::Action action = policy.Next(f);
  if (action == CFeedPolicy::kFeed) return 0;
  if (action == CFeedPolicy::kSkip) return 1;
  // The frames up to a key frame are left out: the pictures the decoder holds back for
  // reordering come out now, not after the gap with the key frame. A player library
  // without the call drops them.
  const int handle = player.load(std::memory_order_acquire);
  if (handle > 0 && library != nullptr && library->DrainBufferEx(handle) == CPlayerLibrary::kMissingEntry)
    library->ClearBufferEx(handle);
  if (action == CFeedPolicy::kDrain) return 1;
  catchUps.fetch_add(1, std::memory_order_relaxed);
  // CatchUp can still give 0 (its own kMaxLagMs bound, or no newer key frame by now). In that case
  // FeedFrame feeds this frame after all, into a player that was just drained.
  return CatchUp(stream->store, cursor, seq, f.lagMs);
}

bool CRTVPlay::Idle() const {
  // Done condition of both sleeps: the view is removed or its receiver has ended.
  return Removed() || stream->workState.load(std::memory_order_acquire) == kWorkEnded;
}

// Ended by the pool or the view's own stop request: either one keeps a start from creating a
// player.
bool CRTVPlay::Removed() const { return workState.load(std::memory_order_acquire) == kWorkEnded || IsStopRequested(); }

int CRTVPlay::StartRealPlay() {
  const std::string taskId = task != nullptr ? task->Request().taskId : std::string();
  HBX2::CProtocalJson message;
  std::string text;
  // On a failed wait, the host gets code -1 with the stream's error text, or a fixed text when the
  // stream gave none.
  if (stream == nullptr || !stream->WaitReady(&workState, true, StreamWaitMs())) {
    std::string error = stream != nullptr ? stream->ErrorText() : std::string();
    if (error.empty()) error = "获取流媒体信息失败";
    message.SetApi(kRealStreamApi);
    message.SetCode(-1);
    message.SetMsg(error);
    message.SetData(0, "taskId", taskId);
    Notify(message.ToString(text));
    return -1;
  }
  message.SetApi(kRealStreamApi);
  message.SetCode(1);
  message.SetData(0, "taskId", taskId);
  message.SetData(0, "height", stream->Height());
  message.SetData(0, "width", stream->Width());
  Notify(message.ToString(text));

  // The host's callback may have taken long: a view stopped meanwhile creates nothing.
  if (Removed()) return -1;
  if (AddPlayer() <= 0) return -2;
  // From the most recent key frame, or the newest frame.
  cursor = stream->store.Start();
  // Starting equal to the cursor keeps the first frame read from counting as one after a loss.
  expectedSeq = cursor.seq;
  playing = true;
  watch.Start(HBX2::Platform::GetTickCount(), stream->Facts());
  Log(name + " StartRealPlay is end" + std::to_string(LapMs(instance)));
  return 0;
}

int CRTVPlay::AddPlayer() {
  // The player is made for this window with codec type 0 (H.264); a handle below 1 is a failure
  // and leaves player at 0.
  int handle = library != nullptr ? library->AddPlayer(0, 0, window, kCodecH264, 0) : -1;
  if (handle < 1) {
    Log(name + " AddPlayer is Faild:Ret" + std::to_string(handle));
    return -2;
  }
  // Released here and loaded with acquire by the snapshot, sound, YUV and drain calls, which all
  // treat 0 or less as no player.
  player.store(handle, std::memory_order_release);
  OpenAudio();
  Log(name + " AddPlayer is OK Handle" + std::to_string(handle));
  playerCreated = true;
  return 1;
}

bool CRTVPlay::FeedFrame() {
  if (!playing) {
    HBX2::Platform::Sleep(10);
    return false;
  }
  // A view nobody sees reads nothing and sleeps.
  // Its host still hears of stalls and reconnections.
  if (hidden_.Hidden(stream->store, cursor, [this] { return Idle(); }, [this] { ClearPlayer(); })) {
    WatchStream();
    return true;
  }
  // Taken before the store is looked at: a frame published after this ends the wait below.
  const uint64_t seen = stream->store.Published();
  int type = 0;
  uint32_t tick = 0, media = 0;
  if (stream->store.Read(cursor, frame, type, &tick, &media) == CFrameStore::kFrame) {
    // After Read, cursor.seq - 1 is the sequence number of the frame just copied.
    const uint64_t skipped = PassOver(cursor.seq - 1, type, tick, media);
    expectedSeq = cursor.seq;
    if (skipped != 0) {
      // Counts every frame left out, including all those a catch-up jumped over.
      skippedFrames.fetch_add(skipped, std::memory_order_relaxed);
      return true;
    }
    int handle = player.load(std::memory_order_acquire);
    if (handle > 0) {
      int frameType = PlayerFrameType(type);
      // Audio (2 and 3) goes to the player too: it plays it once sound is open.
      if (library != nullptr) {
        library->InputFrame(handle, frame.data(), static_cast<int>(frame.size()), frameType);
        // Only video frames (types 0 and 1) count as fed.
        if (frameType <= 1) fedFrames.fetch_add(1, std::memory_order_relaxed);
      }
      if (!firstFrameLogged) {
        Log("第一针数据塞入：" + std::to_string(LapMs(instance)));
        Log("完成结束时间：" + std::to_string(HBX2::Platform::GetTickCount()));
        firstFrameLogged = true;
      }
    }
    return true;
  }
  // Nothing new: sleep until the receiver publishes a frame or the view is removed (the
  // pool wakes the store then). An idle view costs no CPU.
  stream->store.WaitForPublish(seen, [this] {
    // The sleep also ends when a reconnection begins, so the host hears of it without waiting out
    // kIdleCheckMs.
    return Idle() || watch.ReconnectionBegan(stream->reconnects.load(std::memory_order_relaxed));
  }, kIdleCheckMs);
  WatchStream();
  return true;
}

void CRTVPlay::WatchStream() {
  const CStreamWatch::Facts facts = stream->Facts();
  const uint32_t now = HBX2::Platform::GetTickCount();
  // Look may report several changes for one set of facts; each one becomes its own message until
  // it returns kNone.
  for (CStreamWatch::Change change; (change = watch.Look(now, facts)) != CStreamWatch::kNone;)
    Notify(CStreamWatch::Message(task != nullptr ? task->Request().taskId : std::string(), change, watch.SilentMs()));
}

void CRTVPlay::ClearPlayer() {
  const int handle = player.load(std::memory_order_acquire);
  // A hidden view's first pass lets the player drop the pictures it held back.
  if (handle > 0 && library != nullptr) library->ClearBufferEx(handle);
}

void CRTVPlay::StopRealPlay() {
  Log(name + " StopRealPlay end");
  Log(name + " hidden " + std::to_string(hidden_.Hides()) + " times");
  Log(name + " skipped=" + std::to_string(skippedFrames.load(std::memory_order_relaxed)) +
      " fed=" + std::to_string(fedFrames.load(std::memory_order_relaxed)) +
      " catchups=" + std::to_string(catchUps.load(std::memory_order_relaxed)));
  ptz_.End();
  // Swapping in 0 deletes the player once; calls made after this find no handle and do nothing.
  int handle = player.exchange(0, std::memory_order_acq_rel);
  // The player clears the window as it is deleted, within its X round trip's bound.
  if (handle > 0 && library != nullptr) library->DelPlayer(handle);
  Log(name + " StopRealPlay is OK");
  playing = false;
}

bool CRTVPlay::OpenAudio() {
  int handle = player.load(std::memory_order_acquire);
  if (handle <= 0 || library == nullptr || stream == nullptr) return true;
  int audioType = AudioTypeFor(stream->AudioCodec());
  // An unrecognised codec opens no sound, yet the result is still true.
  if (audioType >= 0) {
    long result = library->OpenSound(handle, audioType);
    HBX2::Platform::DebugPrintf("%ld", result);
  }
  return true;
}

bool CRTVPlay::CloseAudio() {
  int handle = player.load(std::memory_order_acquire);
  if (handle > 0 && library != nullptr) library->CloseSound(handle);
  return true;
}

bool CRTVPlay::SetYUVCallback(void* callback, int reserved, int user) {
  int handle = player.load(std::memory_order_acquire);
  if (handle < 1 || library == nullptr) return false;
  library->SetYUVCallBack(handle, reinterpret_cast<VXAPlayer_YUVCallBack>(callback), 0, user);
  return true;
}

bool CRTVPlay::Snapshot(std::string& path) {
  int handle = player.load(std::memory_order_acquire);
  if (handle < 1 || library == nullptr) return false;
  std::string capture = session != nullptr ? session->GetCapturePath() : std::string();
  // Without a capture path from the session, pictures go under the user data folder.
  std::string folder = capture.empty() ? HBX2::Platform::UserDataFolder() + "/Ferrow/Capture/" : capture + "Capture/";
  // The file name is reserved from the current time; an empty name means none could be made in
  // that folder.
  std::string file = ReserveSnapshotFile(folder, std::time(nullptr), kMaxSnapshotPath);
  if (file.empty()) {
    Log(name + " Snapshot: no file can be made in " + folder);
    return false;
  }
  // FinishSnapshotFile receives whether the capture succeeded, and path is set only when it
  // reports success.
  if (!FinishSnapshotFile(file, library->Capture(handle, file.c_str(), kJpeg) >= 0)) return false;
  path = file;
  return true;
}

bool CRTVPlay::PTZControl(int command, int stop, int step) {
  if (task == nullptr) return false;
  // The command is copied into the job, so the caller's values need not outlive the call; the
  // result is whether the job was posted.
  const PtzCommand c{command, stop, step};
  return ptz_.Post([this, c](HBX2::QV::CNetTcpClient& connection) { SendPtz(c, connection); });
}

void CRTVPlay::AbortPtz() { ptz_.Abort(); }

bool CRTVPlay::SendPtz(const PtzCommand& c, HBX2::QV::CNetTcpClient& connection) {
  // Each command opens its own connection to the task's stream server and closes it on every path.
  if (!connection.Connect(task->Route().streamSvrIp, task->Route().streamSvrPort, true)) {
    connection.Disconnect();
    char line[512];
    std::snprintf(line, sizeof(line), "PTZControl [%s:%d] 连接服务器[%s:%d]失败！", task->Request().hostId.c_str(),
                  task->Request().channelIndex, task->Route().streamSvrIp.c_str(), task->Route().streamSvrPort);
    Log(line);
    return false;
  }
  HBX2::CProtocalJson request;
  std::string text;
  task->Route().channelMessage.ToString(text);
  // The request starts as a copy of the channel's message, with its api and the three PTZ fields
  // then overwritten.
  request.Parse(text);
  request.SetApi("/kbox/video/ptzcontrol.htm");
  request.SetData(0, "ptzCommand", c.command);
  request.SetData(0, "step", c.step);
  request.SetData(0, "stop", c.stop);
  Log("PTZControl 发送：[" + request.ToString(text) + "]");
  HBX2::CProtocalJson reply;
  int result = connection.RequestRaw(reply, request, kPtzTimeoutMs);
  Log("PTZControl 接受：[" + reply.ToString(text) + "]");
  // Success needs both a completed request (1) and a reply code of 1.
  bool ok = result == 1 && reply.GetCode() == 1;
  connection.Disconnect();
  return ok;
}

}  // namespace MX
