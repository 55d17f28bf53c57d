/*
 * Carries out device requests on one dedicated thread. Execute stores a request under requestLock,
 * signals requestEvent and waits on doneEvent for at most kRequestWaitMs, while Run handles one
 * request per pass and then signals doneEvent. busy and givenUp, guarded by stateLock, decide who
 * owns a late result: a caller that times out sets givenUp, and Run then closes any device it
 * opened instead of signalling. Stop marks the factory stopped, wakes both events and ends the
 * thread; after that, Execute fails at once.
 */
#include "player/render/D3DFactory.h"

#include <sstream>
#include <thread>

#include "foundation/log/Logging.h"
#include "player/render/x11/RenderDevice.h"

namespace VXA {

CD3DFactory::CD3DFactory() : HBX2::CThread(true) {
  // Requests are served as soon as they come: no pause between passes.
  SetInterval(0);
  std::ostringstream id;
  id << std::this_thread::get_id();
  HBX2::LogPrintf("VXAPlayer_Threads", "ThreadID =%s NickName =%s", id.str().c_str(), "CD3DFactory");
}

CD3DFactory::~CD3DFactory() { Stop(); }

void CD3DFactory::Run() {
  // The wait has no time limit; Stop sets this event so the pass can end.
  requestEvent.Wait(-1);
  requestEvent.Reset();
  if (IsStopRequested()) return;
  switch (request) {
    case kCreate:
      resultDevice = OpenRenderDevice(argDisplay);
      result = resultDevice ? 1 : -1;
      break;
    case kRelease:
      result = argDevice ? CloseRenderDevice(argDevice) : -1;
      break;
    case kReset:
      result = argDevice ? ResetRenderDevice(argDevice) : -1;
      break;
    case kNone:
      break;
  }
  request = kNone;
  {
    std::lock_guard<std::mutex> g(stateLock);
    busy = false;
    // Checked under the same lock the timed-out caller used to set givenUp, so exactly one side
    // takes the result.
    if (givenUp) {
      // Nobody waits for this result any more: a device opened for it is closed here.
      givenUp = false;
      if (resultDevice != nullptr) CloseRenderDevice(resultDevice);
      resultDevice = nullptr;
      return;
    }
  }
  doneEvent.Set();
}

long CD3DFactory::Execute(Request code, CRenderDevice* device, const std::string& displayName,
                          CRenderDevice** created) {
  HBX2::CAutoLock lock(requestLock);
  if (stopped || HasExited()) return -1;
  {
    std::lock_guard<std::mutex> g(stateLock);
    if (busy) return -1;  // an earlier request is stuck
    busy = true;
  }
  request = code;
  argDevice = device;
  argDisplay = displayName;
  resultDevice = nullptr;
  result = 1;
  // doneEvent is cleared before the request is signalled, so an earlier set cannot end this wait
  // early.
  doneEvent.Reset();
  requestEvent.Set();
  // On a timeout, busy still being true means the thread is still working and the caller gives up.
  // If busy is already false, the result arrived just after the timeout and is taken as usual.
  if (!doneEvent.Wait(kRequestWaitMs)) {
    std::lock_guard<std::mutex> g(stateLock);
    if (busy) {
      givenUp = true;
      HBX2::LogPrintf("VXAPlayer_Threads", "CD3DFactory: request %d still running after %d ms: given up",
                      static_cast<int>(code), kRequestWaitMs);
      return -1;
    }
  }
  doneEvent.Reset();
  if (created) *created = resultDevice;
  return result;
}

CRenderDevice* CD3DFactory::CreateDevice(const std::string& displayName) {
  CRenderDevice* device = nullptr;
  Execute(kCreate, nullptr, displayName, &device);
  return device;
}

int CD3DFactory::ReleaseDevice(CRenderDevice* device) {
  if (!device) return -1;
  return static_cast<int>(Execute(kRelease, device, std::string(), nullptr));
}

int CD3DFactory::ResetDevice(CRenderDevice* device) {
  if (!device) return -1;
  return static_cast<int>(Execute(kReset, device, std::string(), nullptr));
}

// Taking requestLock makes Stop wait for a running Execute to return, which takes at most
// kRequestWaitMs. Both events are set so that a waiting Run wakes and sees the stop.
void CD3DFactory::Stop() {
  HBX2::CAutoLock lock(requestLock);
  if (stopped) return;
  stopped = true;
  request = kNone;
  RequestStop();
  requestEvent.Set();
  doneEvent.Set();
  HBX2::CThread::Stop();
}

}  // namespace VXA
