#include "client/live/RTVStream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "client/ClientInstance.h"
#include "client/tasks/RtvTask.h"
#include "foundation/ByteOrder.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"

namespace MX {

using HBX2::ReadLe32;

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

CRTVStream::CRTVStream(CRtvTask* task, CUserContext* session, CClientInstance* instance)
    : CThread(true), task(task), instance(instance), session(session) {
  if (task != nullptr) task->AddRef();
  client = new HBX2::QV::CNetTcpClient();
  // A media frame larger than the store could ever hold is refused before it is read.
  client->SetBodyLimit(static_cast<int>(kMediaHeaderBytes + CFrameStore::kAreaBytes));
}

CRTVStream::~CRTVStream() {
  if (client != nullptr) {
    client->Disconnect();
    delete client;
  }
  if (task != nullptr) task->Release();
}

void CRTVStream::MarkRemove() {
  workState.store(kWorkEnded, std::memory_order_release);
  if (client != nullptr) client->Abort();
  store.Wake();
}

bool CRTVStream::Stopping() const { return instance != nullptr && instance->IsStopping(); }

void CRTVStream::Log(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  HBX2::LogWrite(logName.c_str(), line);
}

void CRTVStream::OnStart() {
  workState.store(kWorkRunning, std::memory_order_release);
  SetInterval(0);
}

void CRTVStream::OnStop() {
  if (connected) {
    CloseStream();
    connected = false;
  }
}

void CRTVStream::Run() {
  if (workState.load(std::memory_order_acquire) == kWorkEnded) {
    HBX2::Platform::Sleep(10);
    return;
  }
  if (needClose) {
    if (connected) CloseStream();
    connected = false;
    needClose = false;
  }
  if (needConnect) {
    if (connected) {
      needConnect = false;
    } else {
      connected = OpenStream();
      if (!connected) {
        // Retry delay; ends early when the receiver is removed or the thread stops.
        uint32_t start = HBX2::Platform::GetTickCount();
        while (workState.load(std::memory_order_acquire) == kWorkRunning && !IsStopRequested() &&
               HBX2::Platform::GetTickCount() - start < static_cast<uint32_t>(kRetryDelayMs)) {
          HBX2::Platform::Sleep(100);
        }
      }
    }
  }
  if (connected && !ReadFrame()) {
    needClose = true;
    needConnect = true;
    // A reconnection episode begins: the views hear of it now, not at their next look.
    const uint32_t word = reconnects.load(std::memory_order_relaxed);
    if ((word & 1u) == 0) {
      reconnects.store(word + 1, std::memory_order_relaxed);
      store.Wake();
    }
    // A server that answers the stream request and then fails at once is not asked again
    // ten times a second: the pause doubles up to its cap until a frame is stored.
    uint32_t pause = ScaledMs(reconnectPauseMs);
    uint32_t start = HBX2::Platform::GetTickCount();
    while (workState.load(std::memory_order_acquire) == kWorkRunning && !IsStopRequested() &&
           HBX2::Platform::GetTickCount() - start < pause) {
      HBX2::Platform::Sleep(pause < 100 ? pause : 100);
    }
    reconnectPauseMs = NextReconnectPauseMs(reconnectPauseMs);
  }
}

uint32_t CRTVStream::NextReconnectPauseMs(uint32_t pauseMs) {
  return pauseMs >= kReconnectPauseMaxMs / 2 ? kReconnectPauseMaxMs : pauseMs * 2;
}

uint32_t CRTVStream::ScaledMs(uint32_t ms) {
  // Tests shorten the reconnection pauses (percent of the real time; read once).
  static const uint32_t percent = [] {
    std::string text = HBX2::Platform::GetEnv("MX_TEST_RECONNECT_PERCENT");
    long value = text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
    return value > 0 && value <= 100 ? static_cast<uint32_t>(value) : 100u;
  }();
  uint32_t scaled = ms * percent / 100;
  return scaled > 0 ? scaled : 1;
}

bool CRTVStream::CloseStream() {
  client->Disconnect();
  bufFill.store(false, std::memory_order_release);
  return true;
}

bool CRTVStream::OpenStream() {
  if (connected) return true;
  if (task == nullptr) return false;
  if (!client->IsConnected()) {
    if (client->IsAborted() || !client->Connect(task->Route().streamSvrIp, task->Route().streamSvrPort, true)) {
      client->Disconnect();
      return false;
    }
  }
  client->SetRecvBufferSize(kRecvBufferBytes);

  HBX2::CProtocalJson request;
  std::string text;
  task->Route().channelMessage.ToString(text);
  request.Parse(text);
  request.SetApi("/kbox/video/getrealstream.htm");
  request.SetData(0, "streamCode", task->Request().streamCode);
  request.ToString(text);
  Log("Request=%s，time:%d", text.c_str(), LapMs(instance));

  HBX2::CProtocalJson reply;
  int result = client->RequestRaw(reply, request, kRequestTimeoutMs);
  reply.ToString(text);
  Log("Response=%s iRet = %d，time:%d", text.c_str(), result, LapMs(instance));

  if (reply.GetDataCount() < 1) {
    failed.store(true, std::memory_order_release);
    store.Wake();
    client->Disconnect();
    return false;
  }
  if (result == 1 && reply.GetCode() == 1) {
    std::string encoded = HBX2::AsString(reply.GetData(0, "streamAVParam"));
    videoSocket = HBX2::AsInt(reply.GetData(0, "videoSocket"));
    SetParams(Base64Decode(encoded));
    bufFill.store(HBX2::AsBool(reply.GetData(0, "bufFill")), std::memory_order_release);
    store.Wake();
    HBX2::Platform::DebugPrintf(" width: %d height: %d\n", Width(), Height());
    return true;
  }
  {
    std::lock_guard<std::mutex> g(errorLock);
    errorText = reply.GetMsg();
  }
  failed.store(true, std::memory_order_release);
  store.Wake();
  client->Disconnect();
  return false;
}

bool CRTVStream::ReadFrame() {
  if (!client->IsConnected()) return false;
  uint32_t start = HBX2::Platform::GetTickCount();
  int result = client->RecvText(frameBody, kReadTimeoutMs);
  HBX2::Platform::DebugPrintf("\n ReadTime==%u", HBX2::Platform::GetTickCount() - start);
  if (result != 1) {
    client->Disconnect();
    return false;
  }
  if (HandleBody(frameBody)) reconnectPauseMs = kReconnectPauseMs;
  return true;
}

bool CRTVStream::HandleBody(const std::string& body) {
  if (body.size() < static_cast<size_t>(kMediaHeaderBytes)) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(body.data());
  int32_t length = ReadLe32(bytes + 4);
  if (length < 0 || static_cast<size_t>(length) + kMediaHeaderBytes != body.size()) return false;
  // An empty frame would hold a view at its slot (a slot of length 0 reads as not yet
  // written) until the store wraps.
  if (length == 0) return false;
  const int type = static_cast<int8_t>(bytes[1]);
  // Video time stamps only: a camera's sound may count on a clock of its own.
  const bool audio = type == 10 || type == 13;
  return StoreFrame(type, bytes + kMediaHeaderBytes, length, audio ? 0 : static_cast<uint32_t>(ReadLe32(bytes + 8)));
}

bool CRTVStream::StoreFrame(int type, const void* data, int length, uint32_t mediaMs) {
  if (store.Publish(type, data, length, mediaMs)) {
    lastFrameTick.store(HBX2::Platform::GetTickCount(), std::memory_order_relaxed);
    // The first frame after a lost connection ends the reconnection episode.
    const uint32_t word = reconnects.load(std::memory_order_relaxed);
    if ((word & 1u) != 0) reconnects.store(word + 1, std::memory_order_relaxed);
    return true;
  }
  Log("StoreFrame: frame of %d bytes does not fit the store, dropped", length);
  return false;
}

bool CRTVStream::WaitReady(const std::atomic<int>* viewState, bool useTimeout, uint32_t timeoutMs) {
  uint32_t start = HBX2::Platform::GetTickCount();
  for (;;) {
    if (useTimeout && HBX2::Platform::GetTickCount() - start > timeoutMs) return false;
    if (Stopping()) return false;
    if (workState.load(std::memory_order_acquire) == kWorkEnded) return false;
    if (viewState != nullptr && viewState->load(std::memory_order_acquire) == kWorkEnded) return false;
    const auto ready = [this] { return bufFill.load(std::memory_order_acquire) && Width() > 0 && Height() > 0; };
    if (ready()) return true;
    bool expected = true;
    if (failed.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return false;
    // The receiver wakes the store's waiters when it is ready or fails, and so do the
    // stops of the view and of the receiver; the instance stopping is seen within a second.
    uint32_t waitMs = kReadyCheckMs;
    if (useTimeout) waitMs = std::min(waitMs, timeoutMs - (HBX2::Platform::GetTickCount() - start) + 1);
    store.WaitForPublish(store.Published(), [&] {
      return failed.load(std::memory_order_acquire) || ready() ||
             workState.load(std::memory_order_acquire) == kWorkEnded ||
             (viewState != nullptr && viewState->load(std::memory_order_acquire) == kWorkEnded);
    }, static_cast<int>(waitMs));
  }
}

std::string CRTVStream::ErrorText() {
  std::lock_guard<std::mutex> g(errorLock);
  return errorText;
}

// Written here rather than libavutil's av_base64_decode: that one fails the whole text at
// a line break or a bad character and decodes an unpadded last group, where the parameter
// block keeps the bytes before such a place and skips line breaks; and the client library
// links no FFmpeg library.
std::string CRTVStream::Base64Decode(const std::string& text) {
  std::string out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i + 4 > n) break;
    int v0 = Base64Value(text[i]), v1 = Base64Value(text[i + 1]);
    if (v0 < 0 || v1 < 0) break;
    out.push_back(static_cast<char>((v0 << 2) | (v1 >> 4)));
    if (text[i + 2] == '=') break;
    int v2 = Base64Value(text[i + 2]);
    if (v2 < 0) break;
    out.push_back(static_cast<char>(((v1 & 0x0f) << 4) | (v2 >> 2)));
    if (text[i + 3] == '=') break;
    int v3 = Base64Value(text[i + 3]);
    if (v3 < 0) break;
    out.push_back(static_cast<char>(((v2 & 0x03) << 6) | v3));
    i += 4;
  }
  return out;
}

}  // namespace MX
