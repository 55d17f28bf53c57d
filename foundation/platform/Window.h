// Window services of the client library (the only place it talks to the X server).
#pragma once

namespace HBX2 {
namespace Platform {

// Clears the whole window `window` (an X11 window id) with exposures, so that its owner
// repaints it without the last picture. Any thread; opens its own display connection on
// first use. No-op for window 0, without a display, or for a window that no longer
// exists (the error is absorbed).
void InvalidateWindow(unsigned long window);

// Closes the connection InvalidateWindow opened and gives the error handler back (library
// unload). A later InvalidateWindow opens a new one.
void CloseWindowServices();

}  // namespace Platform
}  // namespace HBX2
