#include "client/playback/VODPlay.h"

#include "client/playback/VODStream.h"
#include "client/tasks/Task.h"
#include "foundation/platform/Platform.h"

namespace MX {

CVODPlay::CVODPlay(CTask* task, CUserContext* session, std::shared_ptr<CVODStream> stream, CPlayerLibrary* library)
    : CThread(true), task(task), session(session), stream(std::move(stream)), library(library) {
  if (task != nullptr) task->AddRef();
  // Every pass waits on an event of its own.
  SetInterval(0);
}

CVODPlay::~CVODPlay() {
  if (task != nullptr) task->Release();
}

void CVODPlay::OnStart() {
  bool started = false;
  try {
    started = Start();
  } catch (...) {
  }
  // A view marked for removal while it started stays marked.
  int expected = kWorkCreated;
  if (started) workState.compare_exchange_strong(expected, kWorkRunning, std::memory_order_acq_rel);
}

void CVODPlay::OnStop() {
  try {
    // Deleting the player clears the window (the player library does, within its X
    // round trip's bound).
    Stop();
  } catch (...) {
  }
}

void CVODPlay::Run() {
  if (workState.load(std::memory_order_acquire) == kWorkRunning) {
    try {
      Feed();
    } catch (...) {
    }
  } else {
    // Not started (or marked for removal meanwhile): nothing to do until the stop.
    WaitAwake([] { return false; });
  }
}

void CVODPlay::WakeFeed() {
  { std::lock_guard<std::mutex> g(wakeLock); }
  wakeChanged.notify_all();
}

void CVODPlay::OnWakeForStop() {
  WakeFeed();
  if (stream != nullptr) {
    stream->WakeWaiters();
    stream->queue.Close();
  }
}

}  // namespace MX
