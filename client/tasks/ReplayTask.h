// CReplayTask: the task behind mx_vod_play. Asks the platform server which media server
// holds a device's recordings and starts a playback view of the chosen recording. It
// sends nothing to the host itself; the playback view does.
#pragma once

#include <memory>

#include "client/tasks/Task.h"
#include "foundation/net/NetTcpClient.h"

namespace MX {

class CReplayTask : public CTask {
 public:
  CReplayTask();
  ~CReplayTask() override;

  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CReplayTask"; }

 private:
  bool RunSequence();

  // The platform connection; worker thread only.
  std::unique_ptr<HBX2::QV::CNetTcpClient> connection_;
};

}  // namespace MX
