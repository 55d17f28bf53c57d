// CVODPlay: a playback view with position, pause and speed control. The operations that
// the playback exports reach; each answers false until the view runs a player.
#pragma once

namespace MX {

class CVODPlay {
 public:
  virtual ~CVODPlay() = default;
  // Playback control: code 3 pause, 4 resume, 12 position (value in thousandths), other
  // codes set the speed.
  virtual bool Control(int code, int value) { return false; }
  virtual bool OpenSound() { return false; }
  virtual bool CloseSound() { return false; }
};

}  // namespace MX
