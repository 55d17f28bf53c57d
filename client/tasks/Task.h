// CTask: one host request that needs the platform server. Created and given its request
// text on the host's thread (LoadJson), then run once on a worker thread (Run). The task
// list holds one reference; a worker holds another while Run is in progress, so that
// closing the session never deletes a running task (RefCounted.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/RefCounted.h"
#include "client/UserContext.h"
#include "foundation/Entity.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"

namespace MX {

// The host's request text, read once by the task's LoadJson. Members a task's request
// does not carry keep their defaults.
struct TaskRequest {
  std::string taskId;
  std::string hostId;
  std::string channelId;
  int channelIndex = 1;
  int hWnd = -1;
  int streamCode = -1;
  int playMode = 0;  // 1: by channel id
  int fileLocation = -1;
  std::string startTime;
  std::string endTime;
  // Live: the whole request; playback: the recording to play.
  HBX2::CProtocalJson hostRequest;
};

// What the platform server told the task about the channel's media server.
struct MediaRoute {
  std::string streamSvrIp;
  int streamSvrPort = -1;
  std::string kboxMessage;  // live only: non-empty when the media goes through a turn server
  // The platform's reply with the task's own members added: the base of the media
  // server requests.
  HBX2::CProtocalJson channelMessage;
};

class CTask : public HBX2::CEntity, public CRefCounted {
 public:
  CTask();
  ~CTask() override;

  // The request sequence; worker thread; must not throw. True when it succeeded.
  virtual bool Run() = 0;
  // Takes the host's request text; host thread, before the task is queued. False
  // refuses the task.
  virtual bool LoadJson(const std::string& text) = 0;
  // Log name of the task class.
  virtual const char* LogName() const = 0;

  // Takes a reference on `owner` for the life of the task.
  void SetSession(CUserContext* owner);

  // Opens the task's platform connection to ip:port unless it is connected already;
  // true when connected. Worker thread.
  bool Connect(const std::string& ip, int port);
  // Connects to the session's platform server; false without a session.
  bool ConnectPlatform();

  // One platform exchange on the task's connection (kPlatformTimeoutMs), which is closed
  // afterwards. True when it worked and the reply's "code" is 0 (a missing "code" reads
  // 0); otherwise writes "<failedApi>失败:<result> Code:<code> Msg:<msg>" under
  // "GetHostMsg". Worker thread.
  bool AskPlatform(HBX2::CProtocalJson& request, HBX2::CProtocalJson& reply, const char* failedApi);

  // Any thread: marks the task as no longer wanted (its session closed, or the instance
  // stops) and ends a wait on its platform connection at once. A removed task that has
  // not started is never run.
  void Abandon();
  bool IsAbandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // Time-outs of the platform request and of a media server request, ms.
  static constexpr int kPlatformTimeoutMs = 10000;
  static constexpr int kMediaTimeoutMs = 30000;

  // The host's request as LoadJson read it; const once the task is queued.
  const TaskRequest& Request() const { return request_; }
  // Where Run found the channel's media server; written by Run before it starts a view,
  // read-only afterwards.
  const MediaRoute& Route() const { return route_; }
  // For a task whose Run is skipped (tests): the media server and channel message that
  // Run would have found.
  void SetRoute(const std::string& ip, int port, const std::string& channelMessage = "");

  // The task list's handle of the task; set once by the task list, before the task runs.
  int Handle() const { return handle_; }
  CUserContext* Session() const { return session_; }
  // The view that Run started (live: the live view's id; playback: the view pool's
  // handle), -1 until then. Written by the worker, read by export calls on host threads.
  int View() const { return view_.load(std::memory_order_acquire); }

 protected:
  void DeleteSelf() override { delete this; }
  void SetView(int view) { view_.store(view, std::memory_order_release); }

  // A connection to a media server for one exchange, connected when the server could be
  // reached (IsConnected). Abandon() aborts it. Worker thread; give it back to
  // CloseMedia.
  HBX2::QV::CNetTcpClient* OpenMedia(const std::string& ip, int port);
  void CloseMedia(HBX2::QV::CNetTcpClient* media);
  // Sends `command` to the media server on `media` (kMediaTimeoutMs) and closes it, logs
  // both texts under LogName() ("Request=", "Response=") and passes the answer, whatever
  // it is, to the host. Worker thread.
  void RelayMediaAnswer(HBX2::QV::CNetTcpClient* media, HBX2::CProtocalJson& command,
                        HBX2::CProtocalJson& answer);

  // Calls the session's callback unless the task was abandoned.
  void NotifyHost(const std::string& text);

  // "host:port" of a turn server: the host before the first ':', the port (HBX2::ParseInt) after
  // the last one; "" and 0 without ':'.
  static void SplitAddress(const std::string& address, std::string& ip, int& port);

  TaskRequest request_;  // written by LoadJson only (host thread, before queueing)
  MediaRoute route_;      // written by Run only (worker thread)
  // The task's own platform connection; used by the worker only (Abandon aside).
  const std::unique_ptr<HBX2::QV::CNetTcpClient> connection;

 private:
  friend class CTaskList;  // sets handle_
  int handle_ = 0;
  CUserContext* session_ = nullptr;  // referenced; set once before queueing
  // Release/acquire: the view is made before its id is published.
  std::atomic<int> view_{-1};
  std::atomic<bool> abandoned_{false};
  std::mutex mediaLock_;
  HBX2::QV::CNetTcpClient* media_ = nullptr;  // -- protected by mediaLock_
};

}  // namespace MX
