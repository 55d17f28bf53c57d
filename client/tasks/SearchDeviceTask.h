// CSearchDeviceTask: the task behind mx_device_search. For each product of the host's
// list, finds its server through the platform server and passes that server's device
// search answer to the host, one message per product in list order. Never refuses its
// request: a text that does not parse searches nothing.
#pragma once

#include <memory>

#include "client/tasks/Task.h"
#include "foundation/net/NetTcpClient.h"

namespace MX {

class CSearchDeviceTask : public CTask {
 public:
  CSearchDeviceTask();
  ~CSearchDeviceTask() override;

  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CSearchDeviceTask"; }

  Json::Value deviceRequest;  // the host's request; null when it did not parse

 private:
  bool RunSequence();
  // Asks the platform for the product's server and that server for its devices. False
  // ends the task (platform unreachable or the product refused); a server that cannot be
  // reached only skips the product.
  bool SearchProduct(const std::string& productId);

  // The platform connection; worker thread only.
  std::unique_ptr<HBX2::QV::CNetTcpClient> connection_;
};

}  // namespace MX
