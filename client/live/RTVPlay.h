// CRTVPlay: a live view that feeds one player bound to a host window. The operations
// that the live-view exports reach; each answers false until the view runs a player.
#pragma once

#include <string>

namespace MX {

class CRTVPlay {
 public:
  virtual ~CRTVPlay() = default;
  virtual bool OpenAudio() { return false; }
  virtual bool CloseAudio() { return false; }
  virtual bool PTZControl(int command, int stop, int step) { return false; }
  // Writes a JPEG picture into the session's capture folder; `path` gets its full path.
  virtual bool Snapshot(std::string& path) { return false; }
  virtual bool SetYUVCallback(void* callback, int reserved, int user) { return false; }
};

}  // namespace MX
