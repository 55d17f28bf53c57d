#include "client/live/RTVPlay.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/ClientInstance.h"
#include "client/PlayerLibrary.h"
#include "client/UserContext.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/Log.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"
#include "foundation/platform/Window.h"

namespace MX {

namespace {
constexpr uint32_t kStreamWaitMs = 70000;
constexpr int kPtzTimeoutMs = 30000;
constexpr size_t kMaxCapturePath = 260;  // bytes, folder and file name
const char kRealStreamApi[] = "/tbox/video/getrealstream.htm";
constexpr int kJpeg = 1;  // capture format of VXAPlayer_Capture
constexpr int kCodecH264 = 0;
}  // namespace

CRTVPlay::CRTVPlay(CRtvTask* task, CUserContext* session, CRTVStream* stream, int window, CPlayerLibrary* player,
                   CClientInstance* instance)
    : CThread(true), stream(stream), session(session), task(task), window(window), library(player),
      instance(instance) {
  if (task != nullptr) task->AddRef();
  name = "[" + std::to_string(window) + "]";
}

CRTVPlay::~CRTVPlay() {
  if (task != nullptr) task->Release();
}

uint32_t CRTVPlay::StreamWaitMs() {
  static const uint32_t value = [] {
    std::string text = HBX2::Platform::GetEnv("MX_TEST_STREAM_WAIT_MS");
    long ms = text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
    return ms > 0 ? static_cast<uint32_t>(ms) : kStreamWaitMs;
  }();
  return value;
}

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

int CRTVPlay::AudioTypeFor(const std::string& codec) {
  if (codec.compare(0, 4, "PCMA") == 0) return 0;
  if (codec.compare(0, 4, "PCMU") == 0) return 1;
  if (codec.compare(0, 3, "AAC") == 0) return 3;
  if (codec.compare(0, 5, "AMRNB") == 0) return 4;
  return -1;
}

int CRTVPlay::LapMs() {
  uint32_t now = HBX2::Platform::GetTickCount();
  if (instance == nullptr) return 0;
  return static_cast<int>(now - instance->lastTick.exchange(now, std::memory_order_relaxed));
}

void CRTVPlay::Log(const std::string& text) { HBX2::LogWrite(logName.c_str(), text); }

void CRTVPlay::Notify(const std::string& text) {
  if (session != nullptr) session->Notify(text);
}

void CRTVPlay::OnStart() {
  int result = StartRealPlay();
  if (result == 0) {
    workState.store(2, std::memory_order_release);
    SetInterval(0);
  } else {
    workState.store(3, std::memory_order_release);
  }
}

void CRTVPlay::Run() {
  if (workState.load(std::memory_order_acquire) == 3) {
    HBX2::Platform::Sleep(10);
    return;
  }
  if (!FeedFrame()) workState.store(3, std::memory_order_release);
}

void CRTVPlay::OnStop() { StopRealPlay(); }

int CRTVPlay::StartRealPlay() {
  const std::string taskId = task != nullptr ? task->taskId : std::string();
  HBX2::CProtocalJson message;
  std::string text;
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

  if (AddPlayer() <= 0) return -2;
  int key = stream->lastKeyIndex.load(std::memory_order_acquire);
  readIndex = key >= 0 ? key : stream->frameCount.load(std::memory_order_acquire) - 1;
  if (readIndex < 0) readIndex = 0;
  playing = true;
  Log(name + " StartRealPlay is end" + std::to_string(LapMs()));
  return 0;
}

int CRTVPlay::AddPlayer() {
  int handle = library != nullptr ? library->AddPlayer(0, 0, window, kCodecH264, 0) : -1;
  if (handle < 1) {
    Log(name + " AddPlayer is Faild:Ret" + std::to_string(handle));
    return -2;
  }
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
  int wrap = stream->wrapIndex.load(std::memory_order_acquire);
  if (wrap != CRTVStream::kNoWrap && wrap < readIndex) readIndex = 0;
  if (readIndex < CRTVStream::kSlotCount) {
    FrameSlot& slot = stream->frames[readIndex];
    // Seqlock read: the tick before and after the fields must match and be non-zero.
    uint32_t tick = slot.tick.load(std::memory_order_acquire);
    const uint8_t* data = slot.data.load(std::memory_order_acquire);
    int length = slot.length.load(std::memory_order_acquire);
    int type = slot.type.load(std::memory_order_acquire);
    bool stable = tick != 0 && slot.tick.load(std::memory_order_relaxed) == tick;
    // A tick older than the last one played belongs to the previous cycle of the store.
    bool fresh = !haveFrameTick || static_cast<int32_t>(tick - lastFrameTick) >= 0;
    if (stable && fresh && length != 0 && data != nullptr) {
      lastFrameTick = tick;
      haveFrameTick = true;
      int handle = player.load(std::memory_order_acquire);
      if (handle > 0) {
        int frameType = PlayerFrameType(type);
        // Audio (2 and 3) goes to the player too: it plays it once sound is open.
        if (library != nullptr) {
          library->InputFrame(handle, const_cast<unsigned char*>(data), length, frameType);
        }
        if (!firstFrameLogged) {
          Log("第一针数据塞入：" + std::to_string(LapMs()));
          Log("完成结束时间：" + std::to_string(HBX2::Platform::GetTickCount()));
          firstFrameLogged = true;
        }
      }
      ++readIndex;
      return true;
    }
  }
  HBX2::Platform::Sleep(10);
  return true;
}

void CRTVPlay::StopRealPlay() {
  Log(name + " StopRealPlay end");
  int handle = player.exchange(0, std::memory_order_acq_rel);
  if (handle > 0 && library != nullptr) library->DelPlayer(handle);
  if (window != 0 && window != -1) HBX2::Platform::InvalidateWindow(static_cast<unsigned int>(window));
  Log(name + " StopRealPlay is OK");
  playing = false;
}

bool CRTVPlay::OpenAudio() {
  int handle = player.load(std::memory_order_acquire);
  if (handle <= 0 || library == nullptr || stream == nullptr) return true;
  int audioType = AudioTypeFor(stream->AudioCodec());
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
  std::string folder = capture.empty() ? HBX2::Platform::UserDataFolder() + "/Ferrow/Capture/" : capture + "Capture/";
  std::tm t = HBX2::Platform::LocalTime(std::time(nullptr));
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::string file = folder + stamp + ".jpg";
  if (file.size() >= kMaxCapturePath) {
    Log(name + " Snapshot path too long: " + file);
    return false;
  }
  if (!HBX2::Platform::CreateFolderPath(folder)) {
    Log(name + " Snapshot cannot create " + folder);
    return false;
  }
  if (library->Capture(handle, file.c_str(), kJpeg) < 0) return false;
  path = file;
  return true;
}

bool CRTVPlay::PTZControl(int command, int stop, int step) {
  if (task == nullptr) return false;
  HBX2::QV::CNetTcpClient connection;
  if (!connection.Connect(task->streamSvrIp, task->streamSvrPort, true)) {
    connection.Disconnect();
    char line[512];
    std::snprintf(line, sizeof(line), "PTZControl [%s:%d] 连接服务器[%s:%d]失败！", task->hostId.c_str(),
                  task->channelIndex, task->streamSvrIp.c_str(), task->streamSvrPort);
    Log(line);
    return false;
  }
  HBX2::CProtocalJson request;
  std::string text;
  task->channelMessage.ToString(text);
  request.Parse(text);
  request.SetApi("/kbox/video/ptzcontrol.htm");
  request.SetData(0, "ptzCommand", command);
  request.SetData(0, "step", step);
  request.SetData(0, "stop", stop);
  Log("PTZControl 发送：[" + request.ToString(text) + "]");
  HBX2::CProtocalJson reply;
  int result = connection.RequestRaw(reply, request, kPtzTimeoutMs);
  Log("PTZControl 接受：[" + reply.ToString(text) + "]");
  bool ok = result == 1 && reply.GetCode() == 1;
  connection.Disconnect();
  return ok;
}

}  // namespace MX
