// CRtvTask: the task behind mx_rtv_play. Asks the platform server where a channel's
// live media is served and starts a live view of it in the host's window.
#pragma once

#include "client/tasks/Task.h"

namespace MX {

class CRtvTask : public CTask {
 public:
  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CRtvTask"; }

  static constexpr int kPlatformTimeoutMs = 10000;
};

}  // namespace MX
