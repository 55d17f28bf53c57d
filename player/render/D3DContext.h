// CD3DContext: the library's display registry (one entry per monitor), the pools of
// drawing devices and the CD3DFactory thread that opens and closes them. One per player
// library, made by RenderStartup.
//
// Lock order: the factory's request lock, then `lock` (the registry connection), then an
// entry's lock. Every operation that may ask the factory takes the request lock first
// (a renderer's set-up already holds it; it is re-entrant).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/platform/CriticalSection.h"
#include "player/render/D3DRender.h"

namespace VXA {

class CD3DFactory;
class CRenderDevice;

// One monitor and its pool of reusable devices.
struct CDisplayEntry {
  struct PoolRecord {
    CRenderDevice* device = nullptr;
    WindowId window = 0;
    bool inUse = false;
  };
  static constexpr size_t kPoolLimit = 40;  // records kept before the last free one is reused

  // -- protected by lock
  std::vector<PoolRecord> pool;
  bool pooling = true;
  int x = 0, y = 0, width = 0, height = 0;  // root-window pixels
  std::string monitorName;
  std::string adapterName;  // the display's name
  int adapter = -1;
  HBX2::CCriticalSection lock;
};

class CD3DContext {
 public:
  CD3DContext();
  // Closes every pooled device and the registry connection, then stops the factory.
  ~CD3DContext();

  // Builds the registry once: >= 0. Without a display server one headless entry and no
  // device. Any thread.
  int Enumerate(bool hwDecodingAvailable);
  // A device for the monitor holding the window's centre, or null (window gone, no
  // display). pooled: reuse a released device of the same window where the entry pools.
  CRenderDevice* FindDevice(WindowId window, bool pooled);
  // Gives a device back: closes it, or marks its pool record free. Clears `device`.
  void ReleaseDevice(CRenderDevice*& device, bool pooled);
  // Repairs a device whose connection broke or whose window was lost. 1 or -1.
  int ResetDevice(CRenderDevice* device);
  // Clears the window so that its owner repaints it. False when it cannot be reached.
  bool ClearWindow(WindowId window);

  bool IsHeadless();
  size_t DisplayCount();
  CD3DFactory* Factory() { return factory; }

 private:
  // Opens the registry connection and reads the monitors. Holds `lock`.
  void RefreshLocked();
  CDisplayEntry* EntryForLocked(WindowId window);

  CD3DFactory* factory = nullptr;
  std::string displayName;  // $DISPLAY at start-up
  HBX2::CCriticalSection lock;
  // -- protected by lock
  CRenderDevice* registry = nullptr;  // the connection for monitor and window queries
  std::vector<std::unique_ptr<CDisplayEntry>> displays;
  bool initialised = false;
  bool headless = true;
  bool hwDecodingAvailable = false;
};

// The library's context, started on first use when RenderStartup was not called.
CD3DContext* RenderContext();

}  // namespace VXA
