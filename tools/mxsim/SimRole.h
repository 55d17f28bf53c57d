// A role is one set of commands a simulated server answers (platform, live media,
// searches, playback). The server picks the role by the request's "api" among the roles
// that the listening socket is configured with and runs it on the connection's thread.
#pragma once

#include <json/json.h>

#include <map>
#include <string>

#include "RequestLog.h"
#include "SimConfig.h"
#include "SimConnection.h"

namespace MXSIM {

// Addresses of the bound servers and the configuration; read-only while connections run.
class CSimContext {
 public:
  CSimContext(const CSimConfig& config, CRequestLog& log) : config(config), log(log) {}

  // Called by the server after binding, before any connection thread starts.
  void SetEndpoint(const std::string& name, const std::string& host, int port) {
    endpoints[name] = {host, port};
  }
  // A server name or a literal "host:port"; false for an empty or unknown reference.
  bool Resolve(const std::string& reference, std::string& host, int& port) const;
  // One log line about `connection`: "conn", "listener" and "peer" are added to `entry`.
  void Log(const CSimConnection& connection, Json::Value entry) const;
  // Reads one frame that arrived on `connection` while a role holds it (streaming) and
  // logs it like any request. False when the connection is to be closed.
  bool ReadAndLogFrame(CSimConnection& connection, std::string& body) const;
  // Waits up to `ms` on `connection` while a role holds it, reading and logging a frame
  // the client sends meanwhile. False when the client went, the server stops or a frame
  // could not be read.
  bool Listen(CSimConnection& connection, int ms, std::string& body) const;

  const CSimConfig& config;
  CRequestLog& log;

 private:
  struct Endpoint {
    std::string host;
    int port;
  };
  std::map<std::string, Endpoint> endpoints;
};

class CSimRole {
 public:
  enum class Next { Continue, Close };

  explicit CSimRole(const CSimContext& context) : context(context) {}
  virtual ~CSimRole() = default;

  // The role's name in the configuration ("platform", "live", ...).
  virtual const char* Name() const = 0;
  virtual bool Serves(const std::string& api) const = 0;
  // Runs on the connection's thread; sends the reply (or, for streams, the frames) and
  // says whether the connection stays open for the next request.
  virtual Next Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) = 0;

 protected:
  const CSimContext& context;
};

}  // namespace MXSIM

namespace MXSIM {

// The channel a media server request names: params.data[0] "deviceId" (or "hostId") with
// "channelIndex", else "deviceChannelId". Null with `error` when it names none.
const SimChannel* FindRequestChannel(const CSimConfig& config, const Json::Value& request,
                                     std::string& error, int& failureCode);

// A stream request of a channel configured to stall: never answered; frames that still
// arrive are logged. Returns when the client goes or the server stops.
void StallConnection(const CSimContext& context, CSimConnection& connection);

// A stream of `channel` that goes silent for its pauseMs after `frames` frames (a network
// that stalls without dropping), logged as a "pause" event; requests that arrive
// meanwhile are logged. False when the client went or the server stops during the pause.
bool PauseConnection(const CSimContext& context, CSimConnection& connection, const SimChannel& channel, int frames);

}  // namespace MXSIM
