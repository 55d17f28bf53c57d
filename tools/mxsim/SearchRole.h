// The two searches: a product's devices ("/kbox/video/devicesearch.htm", answered by the
// product's server) and a channel's recordings in a time range
// ("/kbox/video/retrieverecord.htm", answered by the playback media server).
#pragma once

#include "SimRole.h"

namespace MXSIM {

class CSearchRole : public CSimRole {
 public:
  using CSimRole::CSimRole;

  const char* Name() const override { return "search"; }
  bool Serves(const std::string& api) const override;
  Next Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) override;
};

}  // namespace MXSIM
