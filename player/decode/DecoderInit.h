// The decoder set-up that every new player runs once, inside the player list's Add and
// under its lock: chooses and opens the codec, creates the renderer, then calls the
// player's Init(). Its steps go to the library's debug log.
#pragma once

namespace VXA {

class CVXADecoder;

bool DecoderInit(CVXADecoder* player);

}  // namespace VXA
