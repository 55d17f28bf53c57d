// CD3DContext: the library's display registry (one entry per monitor) and the
// CD3DFactory thread that opens and closes the drawing devices (one X connection per
// renderer). One per player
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

// One monitor.
struct CDisplayEntry {
  // -- protected by lock
  int x = 0, y = 0, width = 0, height = 0;  // root-window pixels
  std::string monitorName;
  std::string adapterName;  // the display's name
  int adapter = -1;
  HBX2::CCriticalSection lock;
};

class CD3DContext {
 public:
  CD3DContext();
  // Closes the registry connection, then stops the factory.
  ~CD3DContext();

  // Builds the registry once: >= 0. Without a display server one headless entry and no
  // device. Any thread.
  int Enumerate();
  // A new device for the monitor holding the window's centre, or null (window gone, no
  // display).
  CRenderDevice* FindDevice(WindowId window);
  // Closes a device FindDevice gave. Clears `device`.
  void ReleaseDevice(CRenderDevice*& device);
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
};

// The library's context, started on first use when RenderStartup was not called.
CD3DContext* RenderContext();

}  // namespace VXA
