// Lock order: feedLock, then controlLock (a reposition holds both while it empties the
// ring and clears the player); the ring's lock and the player library's own locks are
// taken under them, never the other way round.
#include "client/playback/VODPlay_Server_DVR.h"

#include <algorithm>
#include <utility>

#include "client/PlayerLibrary.h"
#include "client/UserContext.h"
#include "client/live/RTVPlay.h"
#include "client/playback/PlaybackFrame.h"
#include "client/playback/VODStream.h"
#include "client/tasks/Task.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr int kCodecH264 = 0;
constexpr int kKindPacing = 1;  // player kind that queues frames and paces them by time stamp
constexpr int kJpeg = 1;
constexpr int kQueueFull = -10;
// VXAPlayer_ControlEx commands.
constexpr int kPlayerNormal = 0;
constexpr int kPlayerPlay = 1;
constexpr int kPlayerPause = 2;
// replaycontrol kinds.
constexpr int kServerPause = 1;
constexpr int kServerResume = 2;
constexpr int kServerReposition = 3;
}  // namespace

CVODPlay_Server_DVR::CVODPlay_Server_DVR(CTask* task, CUserContext* session, std::shared_ptr<CVODStream> stream,
                                         CPlayerLibrary* library)
    : CVODPlay(task, session, std::move(stream), library), frameBuffer(kFrameBufferBytes) {}

CVODPlay_Server_DVR::~CVODPlay_Server_DVR() { controls.End(); }

bool CVODPlay_Server_DVR::Start() {
  if (playerCreated.load(std::memory_order_acquire)) return true;
  if (stream == nullptr || !stream->WaitReady(&workState, true, CRTVPlay::StreamWaitMs(), this)) {
    std::string text = stream != nullptr ? stream->ErrorText() : std::string();
    NotifyFailure(text.empty() ? kStreamFailedText : text);
    return false;
  }
  int window = task != nullptr ? task->Request().hWnd : 0;
  int handle = library != nullptr ? library->AddPlayerEx(0, 0, window, kCodecH264, 0, kKindPacing) : -1;
  if (handle < 1) {
    HBX2::LogWrite(logName.c_str(), "创建回放播放句柄失败,Ret:" + std::to_string(handle));
    // Nothing could ever play: the view ends (the pool removes it and its receiver)
    // instead of idling while the receiver fills the ring.
    MarkEnded();
    NotifyFailure(kPlayerFailedText);
    return false;
  }
  player.store(handle, std::memory_order_release);
  OpenAudio();
  soundFlag.store(true, std::memory_order_release);
  playerCreated.store(true, std::memory_order_release);
  SetInterval(0);
  watch.Start(HBX2::Platform::GetTickCount(), CStreamWatch::Facts());
  HBX2::LogWrite(logName.c_str(), "创建回放播放句柄成功,Handle:" + std::to_string(handle));
  return true;
}

bool CVODPlay_Server_DVR::Feed() {
  if (!playerCreated.load(std::memory_order_acquire)) {
    WaitAwake([] { return false; });
    return false;
  }
  if (paused.load(std::memory_order_acquire) || seeking.load(std::memory_order_acquire)) {
    // Resume, the end of a reposition and the stop wake it.
    WaitAwake([this] { return !paused.load(std::memory_order_acquire) && !seeking.load(std::memory_order_acquire); });
    // The silence of a pause or a reposition is the host's own doing.
    watch.Rest(HBX2::Platform::GetTickCount());
    return true;
  }
  // Waits for a frame without feedLock, which a reposition takes to clear the queue; at
  // most until a stall is due. A closed queue (the view or its receiver stops) leaves
  // only the stop to wait for.
  const int entry = stream->queue.WaitEntry(watch.WaitMs(HBX2::Platform::GetTickCount()));
  if (entry < 0) {
    WaitAwake([] { return false; });
    return false;
  }
  if (entry > 0) FeedOne();
  WatchStream(entry == 0);
  // The receiver ended and all it queued was played: nothing more will come.
  if (entry == 0 && stream->stopped.load(std::memory_order_acquire)) WaitAwake([] { return false; });
  return true;
}

void CVODPlay_Server_DVR::WatchStream(bool drained) {
  CStreamWatch::Facts facts;
  facts.frameTick = lastFrameTick;
  // The end: the server closed the recording, or its position reached the last thousandth.
  facts.ended = drained && (stream->stopped.load(std::memory_order_acquire) || lastPosition.Last() >= 1000);
  const uint32_t now = HBX2::Platform::GetTickCount();
  for (CStreamWatch::Change change; (change = watch.Look(now, facts)) != CStreamWatch::kNone;) {
    if (session != nullptr)
      session->Notify(CStreamWatch::Message(task != nullptr ? task->Request().taskId : std::string(), change,
                                            watch.SilentMs()));
  }
}

int CVODPlay_Server_DVR::FeedOne() {
  int position = -1;
  int played = 0;
  {
    std::lock_guard<std::mutex> g(feedLock);
    // A marker, a frame of an earlier position or nothing: Feed waits for the next entry.
    const int length = stream->queue.Pop(frameBuffer.data(), static_cast<int>(frameBuffer.size()), false);
    if (length <= 0) return 0;
    PlaybackFrame frame;
    if (!ParsePlaybackFrame(frameBuffer.data(), length, &frame)) {
      HBX2::LogPrintf(logName.c_str(), "frame of %d bytes dropped: its media length does not fit", length);
      return 0;
    }
    const int counter = seekCount.load(std::memory_order_acquire);
    switch (JudgePlaybackFrame(frame, counter)) {
      case PlaybackVerdict::kStale:
        HBX2::LogPrintf("89", "A=%d   B=%d", frame.controlFlag, counter);
        return 0;
      case PlaybackVerdict::kSkipped:
        return 0;
      case PlaybackVerdict::kPlay:
        break;
    }
    position = lastPosition.Update(frame);
    const int handle = player.load(std::memory_order_acquire);
    int result = -1;
    for (;;) {
      result = library->InputFrameEx(handle, frame.payload, frame.payloadLength, frame.frameType, frame.timeMs);
      // A reposition or a stop gives the frame up; a pause keeps offering it.
      if (result != kQueueFull || seeking.load(std::memory_order_acquire) || IsStopRequested()) break;
      const auto repositioning = [this] { return seeking.load(std::memory_order_acquire); };
      if (paused.load(std::memory_order_acquire)) {
        // A paused player takes nothing: offered again on the resume.
        WaitAwake([&] { return repositioning() || !paused.load(std::memory_order_acquire); });
      } else {
        // A full player has no event of its own: offered again as its queue drains.
        WaitAwake(repositioning, kQueueFullRetryMs);
      }
    }
    if (result >= 0) played = length;
    // After the wait for room: a frame held through a pause is no news of the flow.
    lastFrameTick = HBX2::Platform::GetTickCount();
  }
  // A refused frame is lost; frames of an earlier position are dropped.
  // The host's callback runs outside every lock of ours.
  if (position >= 0) NotifyPosition(position);
  return played;
}

void CVODPlay_Server_DVR::NotifyPosition(int position) {
  if (task == nullptr || session == nullptr) return;
  HBX2::CProtocalJson message;
  message.SetApi("/tbox/video/vodplayposition.htm");
  message.SetString("taskId", task->Request().taskId);
  message.SetInt("fPosition", std::clamp(position, 0, 1000));
  std::string text;
  session->Notify(message.ToString(text));
}

void CVODPlay_Server_DVR::NotifyFailure(const std::string& text) {
  if (session == nullptr) return;
  HBX2::CProtocalJson message;
  message.SetApi("/tbox/video/getrealstream.htm");
  message.SetCode(-1);
  message.SetMsg(text);
  message.SetData(0, "taskId", task != nullptr ? task->Request().taskId : std::string());
  std::string out;
  session->Notify(message.ToString(out));
}

bool CVODPlay_Server_DVR::Control(int code, int value) {
  if (!playerCreated.load(std::memory_order_acquire) || library == nullptr) return true;
  const int handle = player.load(std::memory_order_acquire);
  using HBX2::QV::CNetTcpClient;
  switch (code) {
    case 3: {
      {
        std::lock_guard<std::mutex> g(controlLock);
        library->ControlEx(handle, kPlayerPause);
        paused.store(true, std::memory_order_release);
        stream->SetPaused(true);
      }
      PostControl([this](CNetTcpClient& connection) { ReplayControl(connection, kServerPause); });
      return true;
    }
    case 4: {
      {
        std::lock_guard<std::mutex> g(controlLock);
        stream->SetPaused(false);
        paused.store(false, std::memory_order_release);
        library->ControlEx(handle, kPlayerPlay);
      }
      WakeFeed();
      PostControl([this](CNetTcpClient& connection) { ReplayControl(connection, kServerResume); });
      return true;
    }
    case 7:
      library->ControlEx(handle, kPlayerNormal);
      return true;
    case 12:
      PostControl([this, value](CNetTcpClient& connection) { Reposition(connection, value); });
      return true;
    default:
      return true;
  }
}

void CVODPlay_Server_DVR::PostControl(CCommandSender::Command command) {
  // Refused once the view stops (or when no thread can be started): the control is moot.
  if (!controls.Post(std::move(command))) HBX2::LogPrintf(logName.c_str(), "control dropped: the view stops");
}

bool CVODPlay_Server_DVR::ConnectControl(HBX2::QV::CNetTcpClient& connection, int kind) {
  if (task == nullptr) return false;
  if (connection.Connect(task->Route().streamSvrIp, task->Route().streamSvrPort, true)) return true;
  HBX2::LogPrintf(logName.c_str(), "ReplayControl %d: cannot connect to %s:%d", kind, task->Route().streamSvrIp.c_str(),
                  task->Route().streamSvrPort);
  return false;
}

bool CVODPlay_Server_DVR::SendControl(HBX2::QV::CNetTcpClient& connection, int kind, int progress, int flag) {
  HBX2::CProtocalJson command;
  command.Parse(CVODStream::BuildRequest(*task));
  command.SetApi("/kbox/video/replaycontrol.htm");
  command.SetData(0, "controlkind", kind);
  command.SetData(0, "progresscode", progress);
  command.SetData(0, "controlFlag", flag);
  std::string text;
  if (connection.SendText(command.ToString(text), kControlSendTimeoutMs) == 1) return true;
  HBX2::LogPrintf(logName.c_str(), "ReplayControl %d: the media server could not be told", kind);
  return false;
}

void CVODPlay_Server_DVR::ReplayControl(HBX2::QV::CNetTcpClient& connection, int kind) {
  if (!ConnectControl(connection, kind)) return;
  SendControl(connection, kind, 0, seekCount.load(std::memory_order_acquire));
}

void CVODPlay_Server_DVR::Reposition(HBX2::QV::CNetTcpClient& connection, int position) {
  if (!ConnectControl(connection, kServerReposition)) {
    // A stop that aborted the connect is no failure to report.
    if (!connection.IsAborted()) NotifyFailure(kRepositionFailedText);
    return;
  }
  const int handle = player.load(std::memory_order_acquire);
  int flag = 0;
  // Set before taking feedLock: a feed waiting on a full player gives its frame up.
  seeking.store(true, std::memory_order_release);
  WakeFeed();
  stream->SetDropping(true);
  {
    std::lock_guard<std::mutex> feed(feedLock);
    std::lock_guard<std::mutex> g(controlLock);
    stream->queue.Reset();
    library->ControlEx(handle, kPlayerPause);
    library->ClearBufferEx(handle);
    flag = seekCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  // Frames read from now on are queued again; those of the old count are dropped by the
  // feed, so the new position's first frames are never lost.
  stream->SetDropping(false);
  const bool sent = SendControl(connection, kServerReposition, position, flag);
  // The server never heard of the new count: the frames of the old one play on.
  if (!sent) seekCount.store(flag - 1, std::memory_order_release);
  {
    std::lock_guard<std::mutex> g(controlLock);
    if (!paused.load(std::memory_order_acquire)) library->ControlEx(handle, kPlayerPlay);
  }
  seeking.store(false, std::memory_order_release);
  WakeFeed();
  if (!sent && !connection.IsAborted()) NotifyFailure(kRepositionFailedText);
}

bool CVODPlay_Server_DVR::Stop() {
  // A control in progress ends at once (its connection aborted); no command touches the
  // player after this.
  controls.End();
  if (!playerCreated.exchange(false, std::memory_order_acq_rel)) return true;
  soundFlag.store(false, std::memory_order_release);
  int handle = player.exchange(-1, std::memory_order_acq_rel);
  if (handle != -1 && library != nullptr) {
    library->CloseSound(handle);
    library->DelPlayer(handle);
  }
  return true;
}

bool CVODPlay_Server_DVR::OpenAudio() {
  int handle = player.load(std::memory_order_acquire);
  if (handle == -1 || library == nullptr || stream == nullptr) return true;
  int audioType = CRTVPlay::AudioTypeFor(stream->AudioCodec());
  if (audioType >= 0) HBX2::Platform::DebugPrintf("%d", library->OpenSound(handle, audioType));
  return true;
}

bool CVODPlay_Server_DVR::CloseAudio() {
  int handle = player.load(std::memory_order_acquire);
  if (handle != -1 && library != nullptr) library->CloseSound(handle);
  return true;
}

bool CVODPlay_Server_DVR::Snapshot(const std::string& path) {
  int handle = player.load(std::memory_order_acquire);
  if (!playerCreated.load(std::memory_order_acquire) || library == nullptr) return false;
  return library->Capture(handle, path.c_str(), kJpeg) >= 0;
}

}  // namespace MX
