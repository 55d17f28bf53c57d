// The live media server: "/kbox/video/getrealstream.htm" answers with the stream
// parameters and then sends the channel's media frames at their own pace until the
// client goes; "/kbox/video/ptzcontrol.htm" is acknowledged. A channel's configuration
// can make it refuse, stall (never answer) or drop the connection after some frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "SimRole.h"

namespace MXSIM {

class CMediaSource;
struct SimPacket;

// Live media frame: byte 1 media type (signed), bytes 4..7 payload length N (int32
// little-endian), bytes 8..11 send time in ms (uint32 little-endian, not read by
// clients), then N payload bytes.
constexpr size_t kLiveFrameHeaderBytes = 12;
constexpr int kMediaTypeKeyVideo = 0;
constexpr int kMediaTypeVideo = 1;
constexpr int kMediaTypeAudio = 10;
constexpr int kMediaTypeAmrAudio = 13;

void BuildLiveFrame(std::vector<uint8_t>& out, int mediaType, uint32_t timeMs, const uint8_t* payload,
                    size_t length);

class CLiveRole : public CSimRole {
 public:
  using CSimRole::CSimRole;

  const char* Name() const override { return "live"; }
  bool Serves(const std::string& api) const override;
  Next Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) override;

 private:
  // Sends frames until the client goes, the server stops or the channel's drop count.
  // audio: the channel's separate audio file, or null.
  void Stream(CSimConnection& connection, CMediaSource& source, CMediaSource* audio, const SimChannel& channel,
              int audioType) const;
  // Reads and logs what the client sends until `due`; false when the client went or the
  // server stops first.
  bool WaitUntil(CSimConnection& connection, std::chrono::steady_clock::time_point due, std::string& body) const;
};

}  // namespace MXSIM
