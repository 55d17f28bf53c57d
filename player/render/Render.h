// Start-up and shutdown of the drawing side of the player library.
#pragma once

#include "player/render/D3DRender.h"

namespace VXA {

// Library start-up (VXAPlayer_Init, after the configuration is read): builds the display
// registry from $DISPLAY and starts the CD3DFactory thread. Idempotent; never fails the
// start-up: without a display server the registry is headless and renderers with a
// window fail their set-up. Returns >= 0.
int RenderStartup();

// Library shutdown (VXAPlayer_DeInit), after every player is deleted: closes every
// connection, stops the factory thread and removes our Xlib error handlers. Bounded
// (about 5 s at most). A later RenderStartup starts afresh.
void RenderShutdown();

// Clears `window` so that it repaints (exposures generated), on the display registry's
// connection. No player calls it (a renderer clears its own window on its own connection
// when it is deleted); the render tests use it to check the registry's connection. Any
// thread; one round trip to the server, bounded (2 s). False for window 0, a window that
// does not exist or no display.
bool ClearWindow(WindowId window);

}  // namespace VXA
