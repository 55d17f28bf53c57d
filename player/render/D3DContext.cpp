/*
 * Keeps one process-wide display registry: a connection opened through the factory thread lists
 * the monitors and locates windows, and each renderer gets a new device opened on the display of
 * the monitor nearest its window's centre. RenderStartup or the first RenderContext call builds
 * the context under gContextLock, enumerates it once and publishes it with a release store.
 * RenderShutdown takes it out under the same lock and deletes it outside that lock. Every method
 * that may ask the factory takes its request lock before the context's lock, and an entry's lock
 * comes last. When no server answers, the registry holds a single headless entry and window
 * lookups return null while it stays headless.
 */
#include "player/render/D3DContext.h"

#include <climits>
#include <cstdlib>
#include <atomic>
#include <mutex>

#include "foundation/log/Logging.h"
#include "foundation/platform/Platform.h"
#include "player/render/D3DFactory.h"
#include "player/render/Render.h"
#include "player/render/x11/RenderDevice.h"

namespace VXA {

namespace {

// Orders the creation and removal of the context; RenderContext takes it only when its atomic load
// finds no context.
std::mutex gContextLock;
// Written under gContextLock; read without it once set, so that a renderer that holds
// its set-up lock (taken after gContextLock by the start-up) can still find the context.
std::atomic<CD3DContext*> gContext{nullptr};

// Squared distance (px^2) from (x, y) to the entry's rectangle; 0 inside.
long long DistanceSquared(const CDisplayEntry& e, int x, int y) {
  // Gap on each axis to the nearest edge pixel. For example, with e.x = 100 and width = 50 (pixels
  // 100..149), x = 160 gives dx = 160 - 149 = 11, and x = 120 gives 0.
  long long dx = x < e.x ? e.x - x : (x >= e.x + e.width ? x - (e.x + e.width - 1) : 0);
  long long dy = y < e.y ? e.y - y : (y >= e.y + e.height ? y - (e.y + e.height - 1) : 0);
  // long long keeps the squares of far-off coordinates from overflowing int.
  return dx * dx + dy * dy;
}

}  // namespace

// The device layer's global handlers are installed before the factory is resumed, so no device is
// opened on that thread before they are in place.
CD3DContext::CD3DContext() : displayName(HBX2::Platform::GetEnv("DISPLAY")) {
  RenderDeviceGlobalInit();
  factory = new CD3DFactory();
  factory->Resume();
}

CD3DContext::~CD3DContext() {
  {
    // Same lock order as every other operation. The registry connection is closed through the
    // factory while its thread still runs, before Stop ends it.
    HBX2::CAutoLock r(factory->RequestLock());
    HBX2::CAutoLock g(lock);
    if (registry) factory->ReleaseDevice(registry);
    registry = nullptr;
  }
  factory->Stop();
  HBX2::CThread::DeleteThread(factory);
  factory = nullptr;
  // The global handlers are removed only after the thread that opened and closed the devices has
  // been stopped and deleted.
  RenderDeviceGlobalDone();
}

void CD3DContext::RefreshLocked() {
  // A connection that fails its test is reset first; it is closed and reopened below only when the
  // reset fails.
  if (registry && TestRenderDevice(registry) != kRenderOk && factory->ResetDevice(registry) < 0) {
    factory->ReleaseDevice(registry);
    registry = nullptr;
  }
  // CreateDevice gives null when no server answers or the factory is stopped or busy; the
  // unreachable branch below then keeps the existing entries.
  if (!registry) registry = factory->CreateDevice(displayName);
  std::vector<MonitorInfo> monitors;
  bool reachable = registry && EnumerateMonitors(registry, monitors);
  if (!reachable) {
    // Keep the entries of a display that went away; only a context that never saw a
    // display is headless.
    if (displays.empty()) {
      auto entry = std::make_unique<CDisplayEntry>();
      entry->monitorName = "headless";
      displays.push_back(std::move(entry));
      HBX2::Platform::DebugPrintf("D3DRender: no display server (DISPLAY=%s): headless\n",
                                  displayName.c_str());
    }
    return;
  }
  // Leaving the headless state drops the placeholder entry, so only real monitors are searched.
  if (headless) displays.clear();
  headless = false;
  // Monitors are matched by name, so that an entry survives a change of layout.
  for (size_t i = 0; i < monitors.size(); i++) {
    const MonitorInfo& m = monitors[i];
    CDisplayEntry* entry = nullptr;
    for (auto& e : displays)
      if (e->monitorName == m.name) entry = e.get();
    if (!entry) {
      displays.push_back(std::make_unique<CDisplayEntry>());
      entry = displays.back().get();
      entry->monitorName = m.name;
      entry->adapterName = displayName;
      // The adapter index is recorded only when the entry is first made; a later change of monitor
      // order does not update it.
      entry->adapter = static_cast<int>(i);
      HBX2::Platform::DebugPrintf("D3DRender: display %zu,hMonitor =%zu,szMonitorName = %s,szAdapterName = %s\n",
                                  i, i, m.name.c_str(), displayName.c_str());
    }
    // The geometry is written under the entry's lock because EntryForLocked reads it under that
    // same lock.
    HBX2::CAutoLock e(entry->lock);
    entry->x = m.x;
    entry->y = m.y;
    entry->width = m.width;
    entry->height = m.height;
  }
}

// Only the first call reads the server. After that, the registry changes only through the
// refreshes done by EntryForLocked and ClearWindow.
int CD3DContext::Enumerate() {
  HBX2::CAutoLock r(factory->RequestLock());
  HBX2::CAutoLock g(lock);
  if (initialised) return 0;
  RefreshLocked();
  initialised = true;
  return 0;
}

bool CD3DContext::IsHeadless() {
  HBX2::CAutoLock g(lock);
  return headless;
}

size_t CD3DContext::DisplayCount() {
  HBX2::CAutoLock g(lock);
  return displays.size();
}

// The caller holds `lock` and the request lock, since RefreshLocked may ask the factory. It
// refreshes first when the registry is headless or its connection fails the test, so a display
// server that appears later is found on the next lookup.
CDisplayEntry* CD3DContext::EntryForLocked(WindowId window) {
  if (headless || !registry || TestRenderDevice(registry) != kRenderOk) RefreshLocked();
  if (headless) return nullptr;
  int x = 0, y = 0;
  if (!WindowCentre(registry, window, x, y)) {
    // The registry connection may have broken since; one retry on a fresh one.
    if (TestRenderDevice(registry) == kRenderOk) return nullptr;
    RefreshLocked();
    if (headless || !WindowCentre(registry, window, x, y)) return nullptr;
  }
  // The monitor holding the centre; a window whose centre is off every monitor draws
  // through the nearest one.
  CDisplayEntry* best = nullptr;
  // The smallest distance wins, and the strict comparison keeps the earlier entry on a tie. For
  // example, a centre at x = 2000 with monitors spanning 0..1919 and 1920..3839 (y inside both)
  // gives distances 81^2 and 0, so the second monitor is chosen.
  long long bestDistance = LLONG_MAX;
  for (auto& e : displays) {
    HBX2::CAutoLock el(e->lock);
    // Entries with an empty name or no width cannot be chosen.
    if (e->monitorName.empty() || e->width <= 0) continue;
    long long d = DistanceSquared(*e, x, y);
    if (d < bestDistance) {
      bestDistance = d;
      best = e.get();
    }
  }
  if (!best)
    HBX2::Platform::DebugPrintf("D3DRender: target is NULL, hmonitor = 0 left=%d, right=%d, bottom=%d, top=%d\n",
                                x, x, y, y);
  return best;
}

// Window 0 is rejected before any lock is taken. `lock` is released once the entry is found, but
// the request lock is held to the end. Every path that refreshes or destroys the registry takes
// that lock too, so the entry stays valid while the device is opened.
CRenderDevice* CD3DContext::FindDevice(WindowId window) {
  if (window == 0) {
    HBX2::Platform::DebugPrintf("D3DRender: Handle is NULL\n");
    return nullptr;
  }
  HBX2::CAutoLock r(factory->RequestLock());
  CDisplayEntry* entry = nullptr;
  {
    HBX2::CAutoLock g(lock);
    entry = EntryForLocked(window);
  }
  if (!entry) return nullptr;
  HBX2::CAutoLock e(entry->lock);
  HBX2::LogPrintf("D3DRender", "--------2.CreateDevice in 3: CreateDevice begin 2! window=%lu", window);
  // Each call opens a new connection; the entry supplies only the display name.
  CRenderDevice* device = factory->CreateDevice(entry->adapterName);
  if (!device) {
    HBX2::LogPrintf("D3DRender", "_Direct3DCreate9Device       FAILED! ");
    return nullptr;
  }
  HBX2::LogPrintf("D3DRender", "--------3.CreateDevice in 3: CreateDevice done 3!");
  return device;
}

// The caller's pointer is cleared even when the factory returns -1 because it is busy or stopped.
void CD3DContext::ReleaseDevice(CRenderDevice*& device) {
  if (!device) return;
  HBX2::CAutoLock r(factory->RequestLock());
  int count = factory->ReleaseDevice(device);
  HBX2::LogPrintf("D3DRender", "ReleaseDevice count = %d", count);
  device = nullptr;
}

int CD3DContext::ResetDevice(CRenderDevice* device) {
  HBX2::CAutoLock r(factory->RequestLock());
  return factory->ResetDevice(device);
}

bool CD3DContext::ClearWindow(WindowId window) {
  if (window == 0) return false;
  HBX2::CAutoLock r(factory->RequestLock());
  HBX2::CAutoLock g(lock);
  // Uses the same refresh rule as EntryForLocked.
  if (headless || !registry || TestRenderDevice(registry) != kRenderOk) RefreshLocked();
  if (headless || !registry) return false;
  return ClearWindowOn(registry, window);
}

// Double-checked start. The acquire load returns an already published context without locking.
// Under the mutex, the relaxed reload sees any context a racing starter stored. A new context is
// enumerated before the release store, so no reader sees it unenumerated.
CD3DContext* RenderContext() {
  CD3DContext* context = gContext.load(std::memory_order_acquire);
  if (context) return context;
  std::lock_guard<std::mutex> g(gContextLock);
  context = gContext.load(std::memory_order_relaxed);
  if (!context) {
    context = new CD3DContext();
    context->Enumerate();
    gContext.store(context, std::memory_order_release);
  }
  return context;
}

// Returns 0 when a context already exists, and otherwise Enumerate's result, which is 0.
int RenderStartup() {
  std::lock_guard<std::mutex> g(gContextLock);
  if (gContext.load(std::memory_order_relaxed)) return 0;
  CD3DContext* context = new CD3DContext();
  const int result = context->Enumerate();
  gContext.store(context, std::memory_order_release);
  return result;
}

// The context is deleted outside gContextLock, so its destruction, which waits on factory
// requests, does not block other callers of that lock. A later RenderContext or RenderStartup
// builds a new context.
void RenderShutdown() {
  CD3DContext* context;
  {
    std::lock_guard<std::mutex> g(gContextLock);
    context = gContext.exchange(nullptr, std::memory_order_acq_rel);
  }
  delete context;
}

// Window 0 is rejected before RenderContext is called, so it never starts a context.
bool ClearWindow(WindowId window) {
  if (window == 0) return false;
  return RenderContext()->ClearWindow(window);
}

}  // namespace VXA
