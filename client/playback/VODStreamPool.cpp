#include "client/playback/VODStreamPool.h"

#include <algorithm>

#include "client/ClientInstance.h"
#include "client/playback/VODStream.h"
#include "client/tasks/Task.h"
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr uint32_t kReportIntervalMs = 10000;
// Pause between two housekeeping passes (ms).
constexpr int kPassMs = 100;

void LogStream(const char* logName, const char* what, const CVODStream& stream) {
  const CTask* t = stream.Task();
  HBX2::LogPrintf(logName, "%s taskId=%s, hostId=%s, channelIndex=%d", what, t ? t->taskId.c_str() : "",
                  t ? t->hostId.c_str() : "", t ? t->channelIndex : 0);
}

// The receivers die with their last holder, once their threads have ended.
void DeleteStream(CVODStream* stream) { HBX2::CThread::DeleteThread(stream); }
}  // namespace

CVODStreamPool::CVODStreamPool() : CThread(true), lastReport_(HBX2::Platform::GetTickCount()) { SetInterval(kPassMs); }

CVODStreamPool::~CVODStreamPool() { DeleteAll(); }

std::shared_ptr<CVODStream> CVODStreamPool::Create(CTask* task, CUserContext* session) {
  std::shared_ptr<CVODStream> stream;
  try {
    stream.reset(new CVODStream(task, session, CClientInstance::Current()), DeleteStream);
  } catch (...) {
    return nullptr;
  }
  {
    HBX2::CAutoLock g(lock_);
    streams_.push_back(stream);
  }
  stream->Resume();
  return stream;
}

int CVODStreamPool::Count() {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(streams_.size());
}

void CVODStreamPool::DeleteBySession(const CUserContext* session) {
  std::vector<std::shared_ptr<CVODStream>> ending;
  {
    HBX2::CAutoLock g(lock_);
    for (const auto& s : streams_) {
      if (session != nullptr && s->session != session) continue;
      s->KillChannel();
      s->Abort();
      ending.push_back(s);
    }
  }
  uint32_t start = HBX2::Platform::GetTickCount();
  for (const auto& s : ending) {
    while (!s->HasExited() && HBX2::Platform::GetTickCount() - start < kDeleteWaitMs) HBX2::Platform::Sleep(2);
  }
  HBX2::CAutoLock g(lock_);
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                [&](const std::shared_ptr<CVODStream>& s) {
                                  return s->HasExited() && std::find(ending.begin(), ending.end(), s) != ending.end();
                                }),
                 streams_.end());
}

void CVODStreamPool::OnStop() { DeleteAll(); }

void CVODStreamPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr && instance->IsStopping()) return;
  uint32_t now = HBX2::Platform::GetTickCount();
  if (now - lastReport_ > kReportIntervalMs) {
    int count = Count();
    HBX2::LogPrintf(logName_.c_str(), "CVODStreamPool::Run\tCount=%d", count);
    HBX2::Platform::DebugPrintf("\n VODStreamPool::Run\t\tCount=%d \n", count);
    lastReport_ = now;
  }
  Cleanup();
}

void CVODStreamPool::Cleanup() {
  std::shared_ptr<CVODStream> done;
  {
    HBX2::CAutoLock g(lock_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it) {
      CVODStream& s = **it;
      if (s.workState.load(std::memory_order_acquire) != 3) continue;
      if (!s.IsStopRequested()) {
        // Ends a blocked read at once; the thread leaves its loop on its own.
        s.Abort();
        HBX2::Platform::DebugPrintf("\n CVODStream SetStopFlag=%p \n", static_cast<void*>(&s));
        LogStream(logName_.c_str(), "SetStopFlag", s);
      }
      if (s.HasExited()) {
        HBX2::Platform::DebugPrintf("\n CVODStream SAFEDELETE=%p \n", static_cast<void*>(&s));
        LogStream(logName_.c_str(), "SAFEDELETE", s);
        done = std::move(*it);
        streams_.erase(it);
        break;
      }
    }
  }
  // The last reference may be this one: the receiver is deleted outside the lock.
  done.reset();
}

}  // namespace MX
