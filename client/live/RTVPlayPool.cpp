#include "client/live/RTVPlayPool.h"

#include <algorithm>

#include "client/ClientInstance.h"
#include "client/live/RTVStream.h"
#include "client/tasks/RtvTask.h"
#include "foundation/Log.h"
#include "foundation/platform/Platform.h"

namespace MX {

namespace {
constexpr uint32_t kDumpIntervalMs = 30000;

const char* StateWord(int state) {
  switch (state) {
    case 0:
      return "isclosed";
    case 2:
      return "isworking";
    case 3:
      return "istobeclosed";
    default:
      return "unknown";
  }
}
}  // namespace

CRTVPlayPool::CRTVPlayPool() : CThread(true), lastDump_(HBX2::Platform::GetTickCount()) {}

CRTVPlayPool::~CRTVPlayPool() {
  HBX2::CAutoLock g(lock_);
  while (!views_.empty()) StopAndDeleteLocked(views_.size() - 1);
}

CRTVPlay* CRTVPlayPool::AddPlay(CRtvTask* task, CUserContext* session, CRTVStream* stream, int window) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) {
    if (view->stream == stream && view->window == window &&
        stream->workState.load(std::memory_order_acquire) != 3 &&
        view->workState.load(std::memory_order_acquire) != 3) {
      return view;
    }
  }
  CClientInstance* instance = CClientInstance::Current();
  CRTVPlay* view = new CRTVPlay(task, session, stream, window,
                                instance != nullptr ? instance->playerLibrary : nullptr, instance);
  views_.push_back(view);
  view->Resume();
  return view;
}

bool CRTVPlayPool::StopView(intptr_t value) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) {
    if (reinterpret_cast<intptr_t>(view) == value) {
      view->MarkStop();
      return true;
    }
  }
  return false;
}

CRTVPlay* CRTVPlayPool::FindRunning(intptr_t value) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) {
    if (reinterpret_cast<intptr_t>(view) == value) {
      if (view->workState.load(std::memory_order_acquire) != 2) return nullptr;
      ++view->pins;
      return view;
    }
  }
  return nullptr;
}

void CRTVPlayPool::Release(CRTVPlay* view) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* v : views_) {
    if (v == view && v->pins > 0) --v->pins;
  }
}

int CRTVPlayPool::CountByStream(const CRTVStream* stream) {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(std::count_if(views_.begin(), views_.end(),
                                        [stream](const CRTVPlay* v) { return v->stream == stream; }));
}

void CRTVPlayPool::MarkByStream(const CRTVStream* stream, bool stop) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) {
    if (view->stream != stream) continue;
    view->MarkStop();
    if (stop) view->Stop();
  }
}

int CRTVPlayPool::Count() {
  HBX2::CAutoLock g(lock_);
  return static_cast<int>(views_.size());
}

void CRTVPlayPool::StopAndDeleteLocked(size_t index) {
  CRTVPlay* view = views_[index];
  view->MarkStop();
  view->Stop();
  views_.erase(views_.begin() + static_cast<long>(index));
  HBX2::CThread::DeleteThread(view);
}

void CRTVPlayPool::DeleteBySession(const CUserContext* session) {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) {
    if (view->session == session) view->MarkStop();
  }
  // A view that an export call still uses is left marked; Cleanup deletes it after.
  for (size_t i = views_.size(); i-- > 0;) {
    if (views_[i]->session == session && views_[i]->pins == 0) StopAndDeleteLocked(i);
  }
}

void CRTVPlayPool::DeleteAll() {
  {
    HBX2::CAutoLock g(lock_);
    for (CRTVPlay* view : views_) view->MarkStop();
    while (!views_.empty()) StopAndDeleteLocked(views_.size() - 1);
  }
  Stop();
}

void CRTVPlayPool::OnStop() {
  HBX2::CAutoLock g(lock_);
  for (CRTVPlay* view : views_) view->MarkStop();
  while (!views_.empty()) StopAndDeleteLocked(views_.size() - 1);
}

void CRTVPlayPool::Run() {
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr && instance->IsStopping()) return;
  HBX2::Platform::Sleep(10);
  uint32_t now = HBX2::Platform::GetTickCount();
  if (now - lastDump_ > kDumpIntervalMs) {
    DumpStatus();
    lastDump_ = now;
  }
  Cleanup();
}

void CRTVPlayPool::Cleanup() {
  HBX2::CAutoLock g(lock_);
  for (size_t i = views_.size(); i-- > 0;) {
    if (views_[i]->workState.load(std::memory_order_acquire) == 3 && views_[i]->pins == 0) StopAndDeleteLocked(i);
  }
}

void CRTVPlayPool::DumpStatus() {
  HBX2::CAutoLock g(lock_);
  std::string text = "RTVPlay个数=" + std::to_string(views_.size()) +
                     " Tick:" + std::to_string(HBX2::Platform::GetTickCount());
  HBX2::LogWrite(logName_.c_str(), text + "\r\n打印开始-------------------------\r\n");
  int i = 1;
  for (CRTVPlay* view : views_) {
    const CRtvTask* t = view->stream->Task();
    text += "\r\n " + std::to_string(i++) + "[" + std::to_string(view->window) + "]" +
            " HWND=" + std::to_string(view->window) + " LastRun=" + std::to_string(view->GetLastRun()) +
            " HANDLE=" + std::to_string(view->player.load(std::memory_order_relaxed));
    if (t != nullptr) {
      text += " IP=" + t->streamSvrIp + " PORT=" + std::to_string(t->streamSvrPort) + " HostId=" + t->hostId +
              " Channel=" + std::to_string(t->channelIndex) + " CodeType=" + std::to_string(t->streamCode);
    }
    text += std::string(" ") + StateWord(view->workState.load(std::memory_order_relaxed));
    text += " Fed=" + std::to_string(view->fedFrames.load(std::memory_order_relaxed)) +
            " Skipped=" + std::to_string(view->skippedFrames.load(std::memory_order_relaxed));
  }
  HBX2::LogWrite(logName_.c_str(), text + "\r\n打印结束-------------------------\r\n");
}

}  // namespace MX
