// The simulator's configuration, read once from a JSON file before any thread starts and
// read-only afterwards (shared by all connection threads without a lock).
#pragma once

#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace MXSIM {

// One listening socket and the roles (sets of commands) it answers.
struct SimServerDef {
  std::string name;
  std::string host = "127.0.0.1";  // bind address
  std::string advertise;           // address put into replies; host, or 127.0.0.1 for 0.0.0.0
  int port = 0;                    // 0: ephemeral
  std::set<std::string> roles;     // "platform", "live", "search", "playback"
};

struct SimChannel {
  std::string channelId;
  int channelIndex = 0;
  std::string deviceId;
  std::map<int, std::string> media;  // stream code -> media file (absolute path)
  std::string playbackMedia;         // file played for its recordings; "": stream code 0's
  std::string audio;                 // audio file sent in place of the media file's audio
                                     // (raw G.711 .alaw/.ulaw, ADTS .aac, .amr); "": none
  double fps = 0;                    // frame rate for raw elementary streams; 0: the file's
  int width = 0, height = 0;         // 0: from the file
  std::string audioCodec;            // name in the parameter block; "": from the file
  int audioMediaType = -1;           // -1: 13 for AMR audio, 10 otherwise
  std::string refuse;                // non-empty: stream requests are refused with this text
  bool stall = false;                // stream requests are accepted and never answered
  int dropAfterFrames = -1;          // >= 0: the connection is dropped after that many frames
  int holdAfterFrames = -1;          // >= 0: nothing more is sent after that many frames
  int pauseAfterFrames = -1;         // >= 0: after that many frames the stream pauses
  int pauseMs = 0;                   //   for this long (ms), once per connection, then goes on
  int phaseMs = 0;                   // > 0: the camera runs this long already (see LiveRole)
  int positionOffset = 0;            // added to the playback positions (a server that overshoots)
  Json::Value records = Json::Value(Json::arrayValue);  // answers of the record search

  // Media file for `streamCode`: its own, else the one of code 0, else the first.
  const std::string* MediaFor(int streamCode) const;
};

struct SimDevice {
  std::string deviceId;
  std::string liveServer;      // server reference: a server name or "host:port"
  std::string playbackServer;  // server reference
  std::string turnServer;      // server reference for "turnAddress"
  std::string kboxMessage;     // non-empty: clients use "turnAddress"
  Json::Value reply = Json::Value(Json::objectValue);  // extra root members of its replies (null removes)
  std::vector<SimChannel> channels;
};

struct SimProduct {
  std::string productId;
  std::string server;     // reference for "tcpIp"/"tcpPort"
  std::string outServer;  // reference for "outIp"/"outPort"
  Json::Value reply = Json::Value(Json::objectValue);    // extra members of params.data[0]
  Json::Value replyRoot = Json::Value(Json::objectValue);  // extra root members ("code": 5)
  Json::Value devices = Json::Value(Json::arrayValue);   // answer of the device search
};

class CSimConfig {
 public:
  // Requests larger than this are answered with a failure and the connection closed.
  static constexpr size_t kDefaultMaxFrameBytes = 1 << 20;
  static constexpr int kDefaultMaxConnections = 256;

  bool Load(const std::string& path, std::string& error);
  bool LoadText(const std::string& text, const std::string& folder, std::string& error);

  const std::vector<SimServerDef>& Servers() const { return servers; }
  const std::vector<SimDevice>& Devices() const { return devices; }
  const SimDevice* FindDevice(const std::string& deviceId) const;
  const SimChannel* FindChannel(const std::string& deviceId, int channelIndex) const;
  const SimChannel* FindChannelById(const std::string& channelId) const;
  const SimProduct* FindProduct(const std::string& productId) const;
  // First server with `role`, or "" when none has it.
  std::string FirstServerWithRole(const std::string& role) const;

  size_t maxFrameBytes = kDefaultMaxFrameBytes;
  int maxConnections = kDefaultMaxConnections;

 private:
  // The steps of LoadText, in this order (references name servers loaded before).
  bool LoadServers(const Json::Value& list, std::string& error);
  bool LoadDevices(const Json::Value& list, const std::string& folder, std::string& error);
  bool LoadProducts(const Json::Value& list, std::string& error);
  // True for "" (none), "host:port" and the name of a loaded server.
  bool CheckReference(const std::string& ref, std::string& error, const std::string& where) const;

  std::vector<SimServerDef> servers;
  std::vector<SimDevice> devices;
  std::vector<SimProduct> products;
};

// Splits a server reference "host:port" (port after the last ':'); false for a name.
bool SplitHostPort(const std::string& reference, std::string& host, int& port);

}  // namespace MXSIM
