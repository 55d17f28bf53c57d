// The playback media server: "/kbox/video/getreplaystream.htm" answers with the stream
// parameters and sends one recording (the channel's playback media, played once) with its
// position, as fast as the client reads, and keeps the connection after the last frame
// (logged as "recording-end") until the client closes it; "/kbox/video/replaycontrol.htm", which arrives on a
// connection of its own and gets no answer, pauses (1), resumes (2) or repositions (3,
// "progresscode" in thousandths) the playback of the same task, device and channel, whose
// frames then carry the new "controlFlag".
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "SimRole.h"

namespace MXSIM {

struct SimPacket;

// Playback media frame: bytes 4..7 N = payload length + 12 (int32 little-endian), 12..15
// control flag, 16..19 zero, 20..23 time stamp (ms), 24..27 media type, then the payload,
// then the position in thousandths of the recording (int32); N + 20 bytes in all.
constexpr size_t kPlaybackFrameOverhead = 32;

void BuildPlaybackFrame(std::vector<uint8_t>& out, int controlFlag, uint32_t timeMs, int mediaType,
                        const uint8_t* payload, size_t length, int position);

class CPlaybackRole : public CSimRole {
 public:
  // Recordings are held in memory while they play; larger media files are refused.
  static constexpr size_t kMaxRecordingBytes = 256u << 20;

  using CSimRole::CSimRole;

  const char* Name() const override { return "playback"; }
  bool Serves(const std::string& api) const override;
  Next Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) override;

 private:
  struct Command {
    int kind;
    int progress;
    int controlFlag;
  };
  // One running playback; commands are queued by control connections and taken by the
  // playback's own connection thread.
  struct Session {
    std::mutex lock;
    std::deque<Command> commands;  // guarded by lock
  };

  Next Replay(const std::string& api, const Json::Value& request, const SimChannel& channel,
              CSimConnection& connection);
  void Play(CSimConnection& connection, Session& session, const std::vector<SimPacket>& packets,
            int64_t durationMs, int audioType, const SimChannel& channel) const;
  static std::string SessionKey(const Json::Value& request, const SimChannel& channel);

  std::mutex sessionsLock;
  std::multimap<std::string, std::shared_ptr<Session>> sessions;  // guarded by sessionsLock
};

}  // namespace MXSIM
