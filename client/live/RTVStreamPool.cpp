/*
 * Keeps the shared list of live receivers and hands them to views. GetStream finds a receiver that
 * is not ended and matches by SameChannel, or creates one, and puts a claim on it under the pool's
 * lock; the caller drops the claim with ReleaseClaim once its view exists. The pool's thread runs
 * Run on its interval: it writes a status report, applies one step of Cleanup and sweeps the
 * retiring set. A receiver always leaves streams_ under lock_ but is stopped after the lock is
 * released, through retiring_. TakeAll sets closed_, so every GetStream after it returns null.
 */
#include "client/live/RTVStreamPool.h"

#include "client/ClientInstance.h"
#include "client/live/RTVPlayPool.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr uint32_t kDumpIntervalMs = 60000;

// Requests by channel id ("playMode" 1) often carry no device id or channel index, so
// their channel ids must match as well: else every such request on one media server
// would show the first one's channel.
bool SameChannel(const CRtvTask* a, const CRtvTask* b) {
  // Checked first: if either request is by channel id, two requests with different channel ids
  // never share a receiver, whatever their other fields hold.
  if ((a->Request().playMode == 1 || b->Request().playMode == 1) && a->Request().channelId != b->Request().channelId) return false;
  // Otherwise all five fields must be equal: device, channel index, stream code, server address
  // and port.
  return a->Request().hostId == b->Request().hostId && a->Request().channelIndex == b->Request().channelIndex && a->Request().streamCode == b->Request().streamCode &&
         a->Route().streamSvrIp == b->Route().streamSvrIp && a->Route().streamSvrPort == b->Route().streamSvrPort;
}
}  // namespace

// Stops whatever is still listed; after DeleteAll or OnStop, TakeAll returns an empty list, so
// this stops nothing.
CRTVStreamPool::~CRTVStreamPool() { retiring_.Stop(TakeAll(), logName_.c_str()); }

CClientInstance* CRTVStreamPool::Instance() const { return CClientInstance::Current(); }

CRTVStreamPool::StreamPtr CRTVStreamPool::GetStream(CRtvTask* task, CUserContext* session) {
  StreamPtr created;
  {
    HBX2::CAutoLock g(lock_);
    // mx_destory abandons the task before it takes the session's receivers.
    if (closed_ || (task != nullptr && task->IsAbandoned())) return nullptr;
    // A receiver marked for removal is not shared: a view on it would fail at once.
    for (const StreamPtr& stream : streams_) {
      // An ended receiver is passed over, so a matching request gets a new receiver, and both stay
      // listed until Cleanup removes the ended one.
      if (stream->workState.load(std::memory_order_acquire) != kWorkEnded && SameChannel(stream->task, task)) {
        // The claim is taken under lock_, so Cleanup cannot remove the receiver between this
        // return and the moment the task's view is added.
        stream->ClaimLocked();
        return stream;
      }
    }
    // The new receiver is listed and claimed under the lock; its thread is started only after the
    // lock is released.
    created = StreamPtr(new CRTVStream(task, session, Instance()), CThreadDeleter());
    created->ClaimLocked();
    streams_.push_back(created);
  }
  created->Resume();
  return created;
}

// Matched by address; a receiver that is no longer listed is ignored, and a count already at zero
// stays at zero.
void CRTVStreamPool::ReleaseClaim(const CRTVStream* stream) {
  HBX2::CAutoLock g(lock_);
  for (const StreamPtr& s : streams_) {
    if (s.get() == stream) s->ReleaseClaimLocked();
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

// Moving the vector out leaves streams_ empty, and closed_ stops GetStream from adding new
// receivers.
std::vector<CRTVStreamPool::StreamPtr> CRTVStreamPool::TakeAll() {
  HBX2::CAutoLock g(lock_);
  closed_ = true;
  for (const StreamPtr& stream : streams_) stream->MarkRemove();
  return std::move(streams_);
}

std::vector<CRTVStreamPool::StreamPtr> CRTVStreamPool::TakeBySession(const CUserContext* session) {
  std::vector<StreamPtr> taken;
  HBX2::CAutoLock g(lock_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    StreamPtr& stream = *it;
    if (stream->SessionLocked() != session) {
      ++it;
      continue;
    }
    // Kept without a session: Cleanup removes it once no view uses it and no claim is left.
    if (stream->ClaimedLocked() || (views_ != nullptr && views_->CountByStream(stream.get()) > 0)) {
      // Views of other sessions read it, or a task is about to add one: Cleanup removes
      // it once nobody uses it.
      stream->OrphanLocked();
      ++it;
      continue;
    }
    // Marked and woken here, under the lock, but stopped by the caller (StopTogether) outside it.
    stream->MarkRemove();
    stream->RequestStopAndWake();
    taken.push_back(std::move(stream));
    // erase returns the next element, so the loop does not advance it again.
    it = streams_.erase(it);
  }
  return taken;
}

// Receivers first, then the pool's own thread; OnStop then finds the list already empty.
void CRTVStreamPool::DeleteAll() {
  retiring_.Stop(TakeAll(), logName_.c_str());
  Stop();
}

void CRTVStreamPool::OnStop() { retiring_.Stop(TakeAll(), logName_.c_str()); }

void CRTVStreamPool::Run() {
  CClientInstance* instance = Instance();
  // No report and no cleanup while the instance is stopping.
  if (instance != nullptr && instance->IsStopping()) return;
  uint32_t now = HBX2::Platform::GetTickCount();
  // Unsigned difference, so a tick count that wraps still yields the elapsed time. With lastDump_
  // at 0, the first report comes once the tick count passes 60000.
  if (now - lastDump_ > kDumpIntervalMs) {
    DumpStatus();
    lastDump_ = now;
  }
  Cleanup();
  retiring_.Sweep();
}

// Applies at most one action per call: the first receiver that needs one is marked, has its views
// marked or is removed, and the rest wait for later calls.
void CRTVStreamPool::Cleanup() {
  StreamPtr removed;
  std::string line;
  {
    HBX2::CAutoLock g(lock_);
    CRTVPlayPool* views = views_;
    for (size_t i = 0; i < streams_.size(); ++i) {
      const StreamPtr& stream = streams_[i];
      int state = stream->workState.load(std::memory_order_acquire);
      int used = views != nullptr ? views->CountByStream(stream.get()) : 0;
      // A running receiver that has no view and no claim is marked for removal; a later call
      // erases it once its state is kWorkEnded. While views_ is null, no running receiver is
      // marked.
      if (state == kWorkRunning && views != nullptr && used == 0 && !stream->ClaimedLocked()) {
        stream->MarkRemove();
        return;
      }
      // The receiver ended but views still read it: those views are marked, and the receiver stays
      // listed until the count drops to zero. views is not null here, because used > 0 requires
      // it.
      if (state == kWorkEnded && used > 0) {
        HBX2::LogWrite(logName_.c_str(), "[" + std::to_string(reinterpret_cast<uintptr_t>(stream.get())) +
                                             "]StopRTVPlayByChannel hostId:" + stream->task->Request().hostId);
        views->MarkByStream(stream.get());
        return;
      }
      // Ended, unused and unclaimed: taken out of the list here and stopped at the end of the
      // call, after the lock is released.
      if (state == kWorkEnded && used == 0 && !stream->ClaimedLocked()) {
        line = "[" + std::to_string(reinterpret_cast<uintptr_t>(stream.get())) +
               "] Destory Channel Oeject hostId:" + stream->task->Request().hostId;
        removed = stream;
        streams_.erase(streams_.begin() + static_cast<long>(i));
        break;
      }
    }
  }
  if (removed == nullptr) return;
  retiring_.Stop({removed}, logName_.c_str());
  HBX2::LogWrite(logName_.c_str(), line);
}

// Runs under lock_, so the list cannot change while the report is written.
void CRTVStreamPool::DumpStatus() {
  HBX2::CAutoLock g(lock_);
  const char* name = logName_.c_str();
  HBX2::LogWrite(name, "打印开始-------------------------");
  HBX2::LogWrite(name, "通道个数=" + std::to_string(streams_.size()));
  for (size_t i = 0; i < streams_.size(); ++i) {
    const CRtvTask* t = streams_[i]->task;
    HBX2::LogWrite(name, "  通道序号=" + std::to_string(i) + "   hostId=" + t->Request().hostId +
                             "   channelIndex=" + std::to_string(t->Request().channelIndex) + "   streamSvrIp=" +
                             t->Route().streamSvrIp + "   streamSvrPort=" + std::to_string(t->Route().streamSvrPort) +
                             "   streamCode=" + std::to_string(t->Request().streamCode) + "   WorkState=" +
                             std::to_string(streams_[i]->workState.load(std::memory_order_relaxed)));
  }
  HBX2::LogWrite(name, "打印结束-------------------------");
}

}  // namespace MX
