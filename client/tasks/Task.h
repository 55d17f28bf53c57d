// CTask: one host request that needs the platform server. Created and given its request
// text on the host's thread (LoadJson), then run once on a worker thread (Run). The task
// list holds one reference; a worker holds another while Run is in progress, so that
// closing the session never deletes a running task (RefCounted.h).
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "client/RefCounted.h"
#include "client/UserContext.h"
#include "foundation/Entity.h"

namespace MX {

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

  // Opens the task's platform connection to ip:port; true when connected. Worker thread.
  bool Connect(const std::string& ip, int port);

  // Set by the task list, read-only afterwards.
  int handle = 0;

  // Written by LoadJson (host thread, before queueing) and Run (worker thread); read by
  // the views that Run starts.
  std::string taskId;
  std::string streamSvrIp;
  int streamSvrPort = -1;
  std::string kboxMessage;
  Json::Value channelMessage;
  std::string hostId;
  std::string channelId;
  int channelIndex = 1;
  int hWnd = -1;
  int streamCode = -1;
  int playMode = 0;
  int fileLocation = -1;
  Json::Value hostRequest;
  std::string startTime;
  std::string endTime;
  CUserContext* session = nullptr;  // referenced; set once before queueing

  // The view (CRTVPlay* or CVODPlay*) that Run started, -1 until then. Written by the
  // worker, read by export calls on host threads.
  std::atomic<intptr_t> view{-1};

 protected:
  void DeleteSelf() override { delete this; }
};

}  // namespace MX
