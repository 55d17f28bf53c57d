/*
 * Runs one recording receiver on its own thread. OnStart sets up the ring queue and asks the media
 * server for the recording. Each Run pass then reads one frame and pushes it into the queue until
 * a read or push fails, after which the receiver marks itself stopped and idles until its stop.
 * The view's thread blocks in WaitReady until the answer, a refusal or a stop. State changes that
 * waiters look at are stored first and then announced through WakeWaiters. Abort breaks a blocking
 * network call and closes the queue, so neither thread stays parked.
 */
#include "client/playback/VODStream.h"

#include <chrono>

#include "client/ClientInstance.h"
#include "client/live/RTVStream.h"
#include "client/tasks/Task.h"
#include "foundation/log/Logging.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "foundation/platform/Platform.h"

namespace MX {

CVODStream::CVODStream(CTask* task, CUserContext* session, CClientInstance* instance)
    : CThread(true), session(session), task(task), instance(instance), client(new HBX2::QV::CNetTcpClient()) {
  // The reference taken here is dropped by the Release in the destructor, so the task outlives
  // every use through Task() and Route().
  if (task != nullptr) task->AddRef();
  // A body the queue cannot take is never buffered (it would be dropped anyway).
  client->SetBodyLimit(queue.MaxEntry());
  // Every pass waits on an event of its own.
  SetInterval(0);
}

CVODStream::~CVODStream() {
  queue.Close();
  client->Disconnect();
  delete client;
  if (task != nullptr) task->Release();
}

void CVODStream::KillChannel() {
  HBX2::Platform::DebugPrintf("\n CVODStream KillChannel=%p \n", static_cast<void*>(this));
  workState.store(kWorkEnded, std::memory_order_release);
  WakeWaiters();
}

void CVODStream::Abort() {
  // stopped is set first so that a later Run pass idles instead of reading and WaitReady returns
  // false. client->Abort breaks a blocking connect, request or read. Closing the queue releases a
  // push that waits for room.
  stopped.store(true, std::memory_order_release);
  RequestStop();
  client->Abort();
  queue.Close();
  WakeWaiters();
}

void CVODStream::OnWakeForStop() { Abort(); }

void CVODStream::WakeWaiters() {
  { std::lock_guard<std::mutex> g(waitLock); }
  waitChanged.notify_all();
}

void CVODStream::SetPaused(bool value) {
  paused.store(value, std::memory_order_release);
  WakeWaiters();
}

template <class Pred>
void CVODStream::Idle(Pred done) {
  std::unique_lock<std::mutex> g(waitLock);
  // The predicate form rechecks after every wake, so spurious wakes and WakeWaiters calls for
  // other conditions put the thread back to sleep.
  waitChanged.wait(g, [&] { return IsStopRequested() || done(); });
}

// A null instance (tests) is never stopping.
bool CVODStream::Stopping() const { return instance != nullptr && instance->IsStopping(); }

std::string CVODStream::BuildRequest(const CTask& task) {
  HBX2::CProtocalJson request;
  std::string text;
  // Starts from the channel message text so that the route's members stay in the request. The api
  // and the recording's fields taken from the host's request are then set on top of it.
  request.Parse(task.Route().channelMessage.ToString(text));
  request.SetApi("/kbox/video/getreplaystream.htm");
  const HBX2::CProtocalJson& record = task.Request().hostRequest;
  request.SetData(0, "fileName", HBX2::AsString(record.Get("fileName")));
  request.SetData(0, "fileSize", HBX2::AsInt(record.Get("fileSize")));
  request.SetData(0, "fileIndex", HBX2::AsInt(record.Get("fileIndex")));
  request.SetData(0, "fileUrl", HBX2::AsString(record.Get("fileUrl")));
  request.SetData(0, "startTime", HBX2::AsString(record.Get("startTime")));
  request.SetData(0, "endTime", HBX2::AsString(record.Get("endTime")));
  request.SetData(0, "fileLocation", HBX2::AsInt(record.Get("fileLocation")));
  request.SetData(0, "sessionId", HBX2::AsString(record.Get("sessionId")));
  return request.ToString(text);
}

void CVODStream::OnStart() {
  if (task != nullptr) {
    HBX2::LogPrintf(logName.c_str(), "StartRecvVideoStream taskId=%s, hostId=%s, channelIndex=%d",
                    task->Request().taskId.c_str(), task->Request().hostId.c_str(), task->Request().channelIndex);
  }
  // A queue whose Init does not return 1 and a refused or unreachable stream both mark the
  // receiver stopped. Run then only idles, and WaitReady returns false.
  if (queue.Init() != 1 || !OpenStream()) stopped.store(true, std::memory_order_release);
  // The view waits for one or the other.
  WakeWaiters();
}

bool CVODStream::OpenStream() {
  if (task == nullptr) return false;
  HBX2::CProtocalJson request;
  request.Parse(BuildRequest(*task));
  // An already connected client is reused. A failed connect is disconnected before returning
  // false.
  if (!client->IsConnected() && !client->Connect(task->Route().streamSvrIp, task->Route().streamSvrPort, true)) {
    client->Disconnect();
    return false;
  }
  client->SetRecvBufferSize(kRecvBufferBytes);
  std::string text;
  HBX2::LogPrintf(logName.c_str(), "Request=%s", request.ToString(text).c_str());
  HBX2::CProtocalJson reply;
  int result = client->RequestRaw(reply, request, kRequestTimeoutMs);
  HBX2::LogPrintf(logName.c_str(), "Response=%s", reply.ToString(text).c_str());
  // The media server accepts with reply code 1, unlike the platform's code 0 in the tasks.
  if (result == 1 && reply.GetCode() == 1) {
    std::string encoded = HBX2::AsString(reply.GetData(0, "streamAVParam"));
    bool bufFill = HBX2::AsBool(reply.GetData(0, "bufFill"));
    int socketValue = HBX2::AsInt(reply.GetData(0, "videoSocket"));
    // Parameters are stored before videoSocket is released, because WaitReady treats a non-zero
    // videoSocket as ready; the view then reads Width, Height and AudioCodec.
    if (bufFill && socketValue > 0) {
      params.Set(CRTVStream::Base64Decode(encoded));
      videoSocket.store(socketValue, std::memory_order_release);
      return true;
    }
    // Accepted but without bufFill or a positive socket: false with no error text and failed left
    // clear. WaitReady then ends through stopped.
    client->Disconnect();
    return false;
  }
  client->Disconnect();
  {
    std::lock_guard<std::mutex> g(errorLock);
    // The text is stored before failed is released, so a WaitReady that sees failed finds it in
    // ErrorText.
    errorText = reply.GetMsg();
  }
  failed.store(true, std::memory_order_release);
  return false;
}

void CVODStream::Run() {
  if (stopped.load(std::memory_order_acquire)) {
    // The work ended: nothing to do until the pool stops the receiver with its view.
    Idle([] { return false; });
    return;
  }
  if (paused.load(std::memory_order_acquire)) {
    // Nothing is read while paused, so the server is held back rather than frames lost.
    // SetPaused(false) wakes this wait.
    Idle([this] { return !paused.load(std::memory_order_acquire); });
    return;
  }
  if (!ReadFrame()) {
    stopped.store(true, std::memory_order_release);
    // The view plays what is queued and then learns that the recording ended.
    queue.Finish();
    WakeWaiters();
  }
}

bool CVODStream::ReadFrame() {
  int result = client->RecvText(body, kReadTimeoutMs);
  // Any result other than 1 ends the connection and, through Run, the receiver's work.
  if (result != 1) {
    client->Disconnect();
    return false;
  }
  framesRead.fetch_add(1, std::memory_order_relaxed);
  // The frame counts as read even when it is thrown away. Dropped and empty bodies keep the
  // receiver reading.
  if (dropping.load(std::memory_order_acquire) || body.empty()) return true;
  // A full queue: waits for the view's pop (or its reset) and reads nothing meanwhile, so
  // that the server waits for the client. Abort and the stop close the queue.
  int n = queue.Push(body.data(), static_cast<int>(body.size()), true);
  // A negative result is only logged outside a stop, since Abort and the stop close the queue on
  // purpose. Any result of 0 or less ends the work.
  if (n < 0 && !IsStopRequested()) HBX2::LogPrintf(logName.c_str(), "frame of %zu bytes not queued", body.size());
  return n > 0;
}

void CVODStream::OnStop() {
  if (task != nullptr) {
    HBX2::LogPrintf(logName.c_str(), "StopRecvVideoStream taskId=%s, hostId=%s, channelIndex=%d",
                    task->Request().taskId.c_str(), task->Request().hostId.c_str(), task->Request().channelIndex);
  }
  client->Disconnect();
}

bool CVODStream::WaitReady(const std::atomic<int>* viewState, bool useTimeout, uint32_t timeoutMs,
                           const HBX2::CThread* waiter) {
  // The deadline is fixed once, so wakes for other reasons do not extend the wait. With timeoutMs
  // 5000 and a wake at 2000 ms, the next wait still ends at 5000 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> g(waitLock);
  for (;;) {
    if (Stopping()) return false;
    if (viewState != nullptr && viewState->load(std::memory_order_acquire) == kWorkEnded) return false;
    if (waiter != nullptr && waiter->IsStopRequested()) return false;
    // Readiness is checked before stopped, so a receiver that became ready and later ended still
    // reports ready here.
    if (videoSocket.load(std::memory_order_acquire) != 0) return true;
    if (stopped.load(std::memory_order_acquire)) return false;
    bool expected = true;
    // The exchange clears failed, so only the first WaitReady that sees the refusal consumes it.
    if (failed.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return false;
    // Woken by the answer, the receiver's end, KillChannel, and the view's stop; the
    // instance's stop comes with the stops of both threads.
    if (!useTimeout) {
      waitChanged.wait(g);
    } else if (waitChanged.wait_until(g, deadline) == std::cv_status::timeout) {
      // On timeout, readiness gets one last look.
      return videoSocket.load(std::memory_order_acquire) != 0;
    }
  }
}

std::string CVODStream::ErrorText() {
  std::lock_guard<std::mutex> g(errorLock);
  return errorText;
}

}  // namespace MX
