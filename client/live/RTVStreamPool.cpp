#include "client/live/RTVStreamPool.h"

#include "client/ClientInstance.h"
#include "client/live/RTVPlayPool.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr uint32_t kDumpIntervalMs = 60000;

// Requests by channel id ("playMode" 1) often carry no device id or channel index, so
// their channel ids must match as well: else every such request on one media server
// would show the first one's channel.
bool SameChannel(const CRtvTask* a, const CRtvTask* b) {
  if ((a->playMode == 1 || b->playMode == 1) && a->channelId != b->channelId) return false;
  return a->hostId == b->hostId && a->channelIndex == b->channelIndex && a->streamCode == b->streamCode &&
         a->streamSvrIp == b->streamSvrIp && a->streamSvrPort == b->streamSvrPort;
}
}  // namespace

CRTVStreamPool::~CRTVStreamPool() {
  HBX2::CAutoLock g(lock_);
  StopAllLocked();
}

CClientInstance* CRTVStreamPool::Instance() const { return CClientInstance::Current(); }

CRTVStream* CRTVStreamPool::GetStream(CRtvTask* task, CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  // A receiver marked for removal is not shared: a view on it would fail at once.
  for (CRTVStream* stream : streams_) {
    if (stream->workState.load(std::memory_order_acquire) != 3 && SameChannel(stream->task, task)) {
      ++stream->pendingViews;
      return stream;
    }
  }
  CRTVStream* stream = new CRTVStream(task, session, Instance());
  stream->pendingViews = 1;
  streams_.push_back(stream);
  stream->Resume();
  return stream;
}

void CRTVStreamPool::ReleaseClaim(CRTVStream* stream) {
  HBX2::CAutoLock g(lock_);
  for (CRTVStream* s : streams_) {
    if (s == stream && s->pendingViews > 0) --s->pendingViews;
  }
}

void CRTVStreamPool::SetViewPool(CRTVPlayPool* views) {
  HBX2::CAutoLock g(lock_);
  views_ = views;
}

int CRTVStreamPool::Count() {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(streams_.size());
}

void CRTVStreamPool::RemoveLocked(size_t index) {
  CRTVStream* stream = streams_[index];
  stream->MarkRemove();
  stream->Stop();
  streams_.erase(streams_.begin() + static_cast<long>(index));
  HBX2::CThread::DeleteThread(stream);
}

void CRTVStreamPool::StopAllLocked() {
  for (CRTVStream* stream : streams_) stream->MarkRemove();
  while (!streams_.empty()) RemoveLocked(streams_.size() - 1);
}

void CRTVStreamPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  CRTVPlayPool* views = views_;
  for (size_t i = streams_.size(); i-- > 0;) {
    CRTVStream* stream = streams_[i];
    if (stream->session != session) continue;
    if (stream->pendingViews > 0 || (views != nullptr && views->CountByStream(stream) > 0)) {
      // Views of other sessions still read it, or a task (of any session) is about to
      // add one; the pool removes it once they are gone.
      stream->session = nullptr;
      continue;
    }
    RemoveLocked(i);
  }
}

void CRTVStreamPool::DeleteAll() {
  {
    HBX2::CAutoLock g(lock_);
    StopAllLocked();
  }
  Stop();
}

void CRTVStreamPool::OnStop() {
  HBX2::CAutoLock g(lock_);
  StopAllLocked();
}

void CRTVStreamPool::Run() {
  CClientInstance* instance = Instance();
  if (instance != nullptr && instance->IsStopping()) return;
  HBX2::Platform::Sleep(100);
  uint32_t now = HBX2::Platform::GetTickCount();
  if (now - lastDump_ > kDumpIntervalMs) {
    DumpStatus();
    lastDump_ = now;
  }
  Cleanup();
}

void CRTVStreamPool::Cleanup() {
  HBX2::CAutoLock g(lock_);
  CRTVPlayPool* views = views_;
  for (size_t i = 0; i < streams_.size(); ++i) {
    CRTVStream* stream = streams_[i];
    int state = stream->workState.load(std::memory_order_acquire);
    int used = views != nullptr ? views->CountByStream(stream) : 0;
    if (state == 2 && views != nullptr && used == 0 && stream->pendingViews == 0) {
      stream->MarkRemove();
      return;
    }
    if (state == 3 && used > 0) {
      HBX2::LogWrite(logName_.c_str(), "[" + std::to_string(reinterpret_cast<uintptr_t>(stream)) +
                                           "]StopRTVPlayByChannel hostId:" + stream->task->hostId);
      views->MarkByStream(stream, false);
      return;
    }
    if (state == 3 && used == 0 && stream->pendingViews == 0) {
      std::string line = "[" + std::to_string(reinterpret_cast<uintptr_t>(stream)) +
                         "] Destory Channel Oeject hostId:" + stream->task->hostId;
      RemoveLocked(i);
      HBX2::LogWrite(logName_.c_str(), line);
      return;
    }
  }
}

void CRTVStreamPool::DumpStatus() {
  HBX2::CAutoLock g(lock_);
  const char* name = logName_.c_str();
  HBX2::LogWrite(name, "打印开始-------------------------");
  HBX2::LogWrite(name, "通道个数=" + std::to_string(streams_.size()));
  for (size_t i = 0; i < streams_.size(); ++i) {
    const CRtvTask* t = streams_[i]->task;
    HBX2::LogWrite(name, "  通道序号=" + std::to_string(i) + "   hostId=" + t->hostId +
                             "   channelIndex=" + std::to_string(t->channelIndex) + "   streamSvrIp=" +
                             t->streamSvrIp + "   streamSvrPort=" + std::to_string(t->streamSvrPort) +
                             "   streamCode=" + std::to_string(t->streamCode) + "   WorkState=" +
                             std::to_string(streams_[i]->workState.load(std::memory_order_relaxed)));
  }
  HBX2::LogWrite(name, "打印结束-------------------------");
}

}  // namespace MX
