// The platform server: where a device's or channel's media is served
// ("getDeviceById", "getChannelById") and which server searches a product's devices
// ("getServerByProductId").
#pragma once

#include "SimRole.h"

namespace MXSIM {

class CPlatformRole : public CSimRole {
 public:
  using CSimRole::CSimRole;

  const char* Name() const override { return "platform"; }
  bool Serves(const std::string& api) const override;
  Next Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) override;

 private:
  Json::Value DeviceReply(const std::string& api, const SimDevice& device) const;
  Json::Value ProductReply(const std::string& api, const SimProduct& product) const;
};

}  // namespace MXSIM
