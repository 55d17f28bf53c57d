// Start-up and shutdown of the drawing side of the player library, and a window repaint
// through the display registry's connection.
#pragma once

#include "player/render/D3DRender.h"

namespace VXA {

// Library start-up (VXAPlayer_Init, after the configuration is read): builds the display
// registry from $DISPLAY and starts the CD3DFactory thread. hwDecodingAvailable: the
// hardware decoding library was loaded (pooled devices are then not pooled). Idempotent;
// never fails the start-up: without a display server the registry is headless and
// renderers with a window fail their set-up. Returns >= 0.
int RenderStartup(bool hwDecodingAvailable = false);

// Library shutdown (VXAPlayer_DeInit), after every player is deleted: closes every
// connection, stops the factory thread and removes our Xlib error handlers. Bounded
// (about 5 s at most). A later RenderStartup starts afresh.
void RenderShutdown();

// Clears `window` so that it repaints (exposures generated), as a player does for its own
// window when it is deleted. Any thread; one round trip to the server, bounded (2 s). False
// for window 0, a window that does not exist or no display.
bool ClearWindow(WindowId window);

}  // namespace VXA
