/*
 * Lists the live receivers under lock_. Take moves the ones matching a predicate out of the list
 * under the lock, then kills them and asks them to stop with no lock held; callers join them and
 * hand stragglers to Keep. The pool's thread logs the count each pass and sweeps retiring_,
 * letting go of given-up receivers whose threads returned. OnStop and the destructor take every
 * receiver still listed and stop them through retiring_.
 */
#include "client/playback/VODStreamPool.h"

#include "client/ClientInstance.h"
#include "client/playback/VODStream.h"
#include "client/tasks/Task.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"

namespace MX {

CVODStreamPool::CVODStreamPool() : CThread(true) { SetInterval(kPassMs); }

CVODStreamPool::~CVODStreamPool() {
  retiring_.Stop(Take([](const CVODStream&) { return true; }), logName_.c_str());
}

CVODStreamPool::StreamPtr CVODStreamPool::Create(CTask* task, CUserContext* session) {
  StreamPtr stream;
  try {
    // An exception from construction or from the list insert gives null. A receiver made but not
    // listed is released when `stream` goes out of scope.
    stream = StreamPtr(new CVODStream(task, session, CClientInstance::Current()), CThreadDeleter());
    HBX2::CAutoLock g(lock_);
    streams_.push_back(stream);
  } catch (...) {
    return nullptr;
  }
  return stream;
}

int CVODStreamPool::Count() {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(streams_.size());
}

std::vector<CVODStreamPool::StreamPtr> CVODStreamPool::Take(const std::function<bool(const CVODStream&)>& pred) {
  std::vector<StreamPtr> taken;
  {
    HBX2::CAutoLock g(lock_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (pred(**it)) {
        taken.push_back(std::move(*it));
        // erase returns the next element, so the loop neither skips nor revisits one.
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Logging and waking run after lock_ is released, so no receiver thread is woken with the list
  // locked.
  for (const StreamPtr& s : taken) {
    const CTask* t = s->Task();
    // A receiver without a task logs empty ids and index 0.
    HBX2::LogPrintf(logName_.c_str(), "SetStopFlag taskId=%s, hostId=%s, channelIndex=%d", t ? t->Request().taskId.c_str() : "",
                    t ? t->Request().hostId.c_str() : "", t ? t->Request().channelIndex : 0);
    s->KillChannel();
    s->RequestStopAndWake();
  }
  return taken;
}

std::vector<CVODStreamPool::StreamPtr> CVODStreamPool::TakeBySession(const CUserContext* session) {
  return Take([session](const CVODStream& s) { return s.session == session; });
}

void CVODStreamPool::OnStop() {
  retiring_.Stop(Take([](const CVODStream&) { return true; }), logName_.c_str());
}

void CVODStreamPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  // No report or sweep while the instance stops.
  if (instance != nullptr && instance->IsStopping()) return;
  int count = Count();
  HBX2::LogPrintf(logName_.c_str(), "CVODStreamPool::Run\tCount=%d", count);
  HBX2::Platform::DebugPrintf("\n VODStreamPool::Run\t\tCount=%d \n", count);
  retiring_.Sweep();
}

}  // namespace MX
