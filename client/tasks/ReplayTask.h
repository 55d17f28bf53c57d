// CReplayTask: the task behind mx_vod_play. Asks the platform server which media server
// holds a device's recordings and starts a playback view of the chosen recording.
#pragma once

#include "client/tasks/Task.h"

namespace MX {

class CReplayTask : public CTask {
 public:
  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CReplayTask"; }
};

}  // namespace MX
