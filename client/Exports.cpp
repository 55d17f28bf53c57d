// The 24 C exports and the library's load and unload hooks. Each export is thin: check
// the instance, look the handle up (the lookup pins the object for the call), call one
// operation, answer a code. Nothing thrown inside reaches the host.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "client/ClientInstance.h"
#include "client/UserContextList.h"
#include "client/live/RTVPlayPool.h"
#include "client/playback/VODPlayPool.h"
#include "client/tasks/ReplayTask.h"
#include "client/tasks/RtvTask.h"
#include "client/tasks/SearchDeviceTask.h"
#include "client/tasks/SearchFileTask.h"
#include "client/tasks/TaskList.h"
#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"
#include "mx_video.h"

using MX::CClientInstance;
using MX::CRef;
using MX::CTask;

namespace {

// Load and unload reasons, as the debugger lines report them.
constexpr int kReasonAttach = 1;
constexpr int kReasonDetach = 0;

// Serialises the creation of the instance (a host may call mx_create from two threads).
std::mutex& CreateLock() {
  // A function-local static is constructed on its first call, and C++ makes that construction
  // thread-safe, so two first calls of mx_create on different threads still share one mutex.
  static std::mutex lock;
  return lock;
}

// Runs `fn` and turns any exception into `failure`, so nothing thrown crosses the C boundary into
// the host; each export picks the failure code its callers expect (-1, -2, -4 or 0).
template <class Fn>
int Guard(int failure, Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return failure;
  }
}

// Returns the current instance, or builds one under CreateLock: logging is set up first, then the
// instance is initialised and published only on success. On failure the partial instance is shut
// down and deleted and null is returned, so a later mx_create tries again from scratch.
CClientInstance* EnsureInstance() {
  std::lock_guard<std::mutex> g(CreateLock());
  CClientInstance* instance = CClientInstance::Current();
  if (instance != nullptr) return instance;
  HBX2::LogCreate();
  HBX2::LogSetFlushAtStop(true);
  HBX2::LogEnable(true);
  HBX2::LogSetCleanup(true);
  HBX2::LogSetPrefix("Video_");
  HBX2::LogSetKeepDays(30);
  // The address of this function lies inside the client library, which is all the constructor
  // needs to find the player library.
  instance = new CClientInstance(reinterpret_cast<const void*>(&EnsureInstance));
  if (!instance->Initialize()) {
    // Initialize may have made some objects before failing; Shutdown releases them before the
    // delete.
    instance->Shutdown();
    delete instance;
    return nullptr;
  }
  // Published only after Initialize succeeded, so no other export can reach a half-built instance
  // through Current().
  CClientInstance::SetCurrent(instance);
  return instance;
}

// Copies a snapshot path into the host's buffer of MX_SNAPSHOT_PATH_SIZE bytes; false
// when it would not fit.
bool CopyPath(const std::string& path, char* fileName) {
  // A null buffer means the host does not want the path back, which still counts as success.
  if (fileName == nullptr) return true;
  // The terminating NUL needs a byte too: a path whose length equals MX_SNAPSHOT_PATH_SIZE is
  // refused, one byte shorter fits.
  if (path.size() + 1 > MX_SNAPSHOT_PATH_SIZE) return false;
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return true;
}

// The live view id a task keeps (0 while it has none).
int LiveViewId(const CTask& task) {
  int id = task.View();
  // Negative ids are clamped to 0 before they reach the live pools.
  return id > 0 ? id : 0;
}

// Live-view exports: 0 for a handle that is not a task, -2 without running view. The
// view is pinned for the call.
template <class Op>
int OnLiveView(int task, int noView, Op&& op) {
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr) return -1;
  CRef<CTask> found = instance->Tasks()->Find(task);
  if (!found) return 0;
  MX::CRTVPlayPool::ViewPtr view = instance->LiveViews()->FindRunning(LiveViewId(*found.get()));
  if (view == nullptr) return noView;
  // The found view is held in `view` until the return, so it stays alive while `op` runs; the op's
  // bool becomes 1 or -4.
  return op(view.get()) ? 1 : -4;
}

// Playback exports reaching the view that the task started (by its handle, pinned for
// the call): -2 for an unknown task or when the task has no view.
template <class Op>
int OnPlaybackView(int task, Op&& op) {
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr) return -1;
  CRef<CTask> found = instance->Tasks()->Find(task);
  if (!found) return -2;
  // Unlike the live path, the task's view id is passed as it is, without clamping.
  std::shared_ptr<MX::CVODPlay> view = instance->PlaybackViews()->Find(found->View());
  if (!view) return -2;
  return op(view.get()) ? 1 : -4;
}

template <class TaskClass>
int StartTask(int session, const char* request) {
  CClientInstance* instance = CClientInstance::Current();
  if (instance == nullptr) return -1;
  // The new task goes to the instance, which owns it from here on even when it answers -2; if the
  // allocation throws, Guard answers -2.
  return instance->StartTask(session, new TaskClass(), request);
}

__attribute__((constructor)) void OnLibraryLoad() {
  HBX2::Platform::DebugPrintf("ul_reason_for_call: %d", kReasonAttach);
}

// Current is cleared before Shutdown so exports that start afterwards find no instance; everything
// is caught because an exception must not escape the unload hook.
__attribute__((destructor)) void OnLibraryUnload() {
  try {
    CClientInstance* instance = CClientInstance::Current();
    if (instance != nullptr) {
      CClientInstance::SetCurrent(nullptr);
      instance->Shutdown();
      delete instance;
    }
    HBX2::LogDestroy();
  } catch (...) {
  }
  HBX2::Platform::DebugPrintf("ul_reason_for_call: %d", kReasonDetach);
}

}  // namespace

extern "C" {

MX_API int mx_create(const char* serverIp, int serverPort, const char* keyA, const char* keyB) {
  return Guard(-1, [&] {
    // Null arguments are refused before any instance is built, so a bad first call does not start
    // the pools.
    if (serverIp == nullptr || keyA == nullptr || keyB == nullptr) return -1;
    CClientInstance* instance = EnsureInstance();
    if (instance == nullptr) return -1;
    return instance->CreateSession(serverIp, serverPort, keyA, keyB);
  });
}

MX_API int mx_destory(int session) {
  return Guard(-1, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    // DestroySession returns silently for an unknown handle, so this export answers 1 for any
    // handle while an instance exists.
    instance->DestroySession(session);
    return 1;
  });
}

MX_API int mx_device_search(int session, const char* request) {
  return Guard(-2, [&] { return StartTask<MX::CSearchDeviceTask>(session, request); });
}

MX_API int mx_file_search(int session, const char* request) {
  return Guard(-2, [&] { return StartTask<MX::CSearchFileTask>(session, request); });
}

MX_API int mx_msg_callback(int session, MX_MessageCallback callback, int user) {
  return Guard(-2, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    CRef<MX::CUserContext> found = instance->Sessions()->FindByHandle(session);
    if (!found) return -2;
    found->SetCallback(callback, user);
    return 1;
  });
}

MX_API int mx_rtv_closeauddio(int task) {
  return Guard(-4, [&] { return OnLiveView(task, -2, [](MX::CRTVPlay* v) { return v->CloseAudio(); }); });
}

MX_API int mx_rtv_openaudio(int task) {
  return Guard(-4, [&] { return OnLiveView(task, -2, [](MX::CRTVPlay* v) { return v->OpenAudio(); }); });
}

MX_API int mx_rtv_pause(int task) {
  (void)task;
  // Pause and resume of a live view do nothing; they only report whether an instance exists.
  return CClientInstance::Current() == nullptr ? -1 : 1;
}

MX_API int mx_rtv_play(int session, const char* request) {
  return Guard(-2, [&] { return StartTask<MX::CRtvTask>(session, request); });
}

MX_API int mx_rtv_ptzControl(int task, int command, int stop, int step) {
  return Guard(-4, [&] {
    return OnLiveView(task, -2, [&](MX::CRTVPlay* v) { return v->PTZControl(command, stop, step); });
  });
}

MX_API int mx_rtv_resume(int task) {
  (void)task;
  return CClientInstance::Current() == nullptr ? -1 : 1;
}

MX_API int mx_rtv_snaphost(int task, char* fileName) {
  return Guard(-4, [&] {
    return OnLiveView(task, -2, [&](MX::CRTVPlay* v) {
      std::string path;
      // 1 only when the snapshot was taken and its path fits the host's buffer (or the buffer is
      // null); otherwise -4.
      return v->Snapshot(path) && CopyPath(path, fileName);
    });
  });
}

MX_API int mx_rtv_stop(int task) {
  // Answers 1 for any known task, also when its view id is 0 or no view runs; 0 for an unknown
  // task.
  return Guard(0, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    CRef<CTask> found = instance->Tasks()->Find(task);
    if (!found) return 0;
    instance->LiveViews()->StopView(LiveViewId(*found.get()));
    return 1;
  });
}

MX_API int mx_rtv_yuvcallback(int task, void* callback, int reserved, int user) {
  return Guard(-4, [&] {
    // Unlike the other live exports, a task without a running view answers 0 here rather than -2.
    return OnLiveView(task, 0, [&](MX::CRTVPlay* v) { return v->SetYUVCallback(callback, reserved, user); });
  });
}

MX_API int mx_setpath(int session, const char* path) {
  return Guard(-4, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    // A null or empty path answers 0 before the session is even looked up.
    if (path == nullptr || path[0] == '\0') return 0;
    CRef<MX::CUserContext> found = instance->Sessions()->FindByHandle(session);
    if (!found) return -2;
    std::string folder(path);
    // The folder must be 2 to 259 characters and exist: "/" alone (size 1) gets -4, while "/tmp"
    // passes and becomes "/tmp/" below.
    if (folder.size() < 2 || folder.size() > 259 || !HBX2::Platform::IsFolder(folder)) return -4;
    if (folder.back() != '/') folder.push_back('/');
    found->SetCapturePath(folder);
    return 1;
  });
}

MX_API int mx_vod_closeauddio(int task) {
  return Guard(-4, [&] { return OnPlaybackView(task, [](MX::CVODPlay* v) { return v->CloseAudio(); }); });
}

MX_API int mx_vod_openaudio(int task) {
  return Guard(-4, [&] { return OnPlaybackView(task, [](MX::CVODPlay* v) { return v->OpenAudio(); }); });
}

MX_API int mx_vod_pause(int task) {
  // The command numbers passed to Control here and below are the view's own codes, each given with
  // 0 or the export's argument as second value.
  return Guard(-4, [&] { return OnPlaybackView(task, [](MX::CVODPlay* v) { return v->Control(3, 0); }); });
}

MX_API int mx_vod_play(int session, const char* request) {
  return Guard(-2, [&] { return StartTask<MX::CReplayTask>(session, request); });
}

MX_API int mx_vod_resume(int task) {
  return Guard(-4, [&] { return OnPlaybackView(task, [](MX::CVODPlay* v) { return v->Control(4, 0); }); });
}

MX_API int mx_vod_setposition(int task, int position) {
  return Guard(-4, [&] { return OnPlaybackView(task, [&](MX::CVODPlay* v) { return v->Control(12, position); }); });
}

MX_API int mx_vod_setspeed(int task, int speed) {
  // The speed is passed as Control's first argument itself, with 0 as the second.
  return Guard(-4, [&] { return OnPlaybackView(task, [&](MX::CVODPlay* v) { return v->Control(speed, 0); }); });
}

MX_API int mx_vod_snaphost(int task, char* fileName) {
  return Guard(-4, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    CRef<CTask> found = instance->Tasks()->Find(task);
    if (!found) return -2;
    std::string path;
    // The snapshot goes through the pool by view id instead of a pinned view; -4 when it fails or
    // when the path does not fit.
    if (!instance->PlaybackViews()->SnapshotOf(found->View(), path)) return -4;
    return CopyPath(path, fileName) ? 1 : -4;
  });
}

MX_API int mx_vod_stop(int task) {
  return Guard(-2, [&] {
    CClientInstance* instance = CClientInstance::Current();
    if (instance == nullptr) return -1;
    CRef<CTask> found = instance->Tasks()->Find(task);
    if (!found) return -2;
    // Answers 1 for any known task, whether or not it has a view to stop; -2 for an unknown task.
    instance->PlaybackViews()->StopVODPlay(found->View());
    return 1;
  });
}

}  // extern "C"
