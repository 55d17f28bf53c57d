// CSearchDeviceTask: the task behind mx_device_search. For each product of the host's
// list, finds its server through the platform server and passes that server's device
// search answer to the host. Never refuses its request: a text that does not parse
// searches nothing.
#pragma once

#include "client/tasks/Task.h"
#include "foundation/json/Response.h"

namespace MX {

class CSearchDeviceTask : public CTask {
 public:
  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CSearchDeviceTask"; }
  // The host's request; empty when it did not parse. Written by LoadJson only.
  const HBX2::QV::CResponse& DeviceRequest() const { return deviceRequest_; }

 private:
  HBX2::QV::CResponse deviceRequest_;
};

}  // namespace MX
