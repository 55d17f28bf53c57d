// Lock order: sessionsLock, then a session's lock (a control request reaches every
// session of its recording); a streaming connection takes its session's lock alone.
#include "PlaybackRole.h"

#include <algorithm>

#include "LiveRole.h"
#include "MediaSource.h"
#include "SimReply.h"
#include "StreamParam.h"

namespace MXSIM {

namespace {

// Serves matches the request's api exactly against these two paths.
const char kReplayStream[] = "/kbox/video/getreplaystream.htm";
const char kReplayControl[] = "/kbox/video/replaycontrol.htm";
// Values of "controlkind"; Play queues any other kind but ignores it.
constexpr int kControlPause = 1;
constexpr int kControlResume = 2;
constexpr int kControlReposition = 3;

// Writes v little-endian, lowest byte first: 0x01020304 becomes 04 03 02 01. `out` must already
// hold at least at + 4 bytes.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Only the last path component goes into errors and log events: "/data/clips/a.mp4" gives "a.mp4".
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void BuildPlaybackFrame(std::vector<uint8_t>& out, int controlFlag, uint32_t timeMs, int mediaType,
                        const uint8_t* payload, size_t length, int position) {
  // assign zero-fills every byte, so the fields this function never writes (bytes 0..3, 8..11 and
  // 16..19) go out as zero.
  out.assign(length + kPlaybackFrameOverhead, 0);
  const uint32_t n = static_cast<uint32_t>(length + 12);
  PutLe32(out, 4, n);
  PutLe32(out, 12, static_cast<uint32_t>(controlFlag));
  PutLe32(out, 20, timeMs);
  PutLe32(out, 24, static_cast<uint32_t>(mediaType));
  if (length) std::copy(payload, payload + length, out.begin() + 28);
  // The position follows the payload at 16 + N = length + 28, the last four bytes. A 100-byte
  // payload gives N = 112, the position at 128, and 132 bytes in all.
  PutLe32(out, 16 + n, static_cast<uint32_t>(position));
}

bool CPlaybackRole::Serves(const std::string& api) const { return api == kReplayStream || api == kReplayControl; }

std::string CPlaybackRole::SessionKey(const Json::Value& request, const SimChannel& channel) {
  // Playback and control requests meet on this key: taskId "t1" on device "d9" channel 2 gives
  // "t1|d9|2". Two playbacks with the same key both receive every command.
  return TextOf(RequestData0(request)["taskId"]) + "|" + channel.deviceId + "|" + std::to_string(channel.channelIndex);
}

CSimRole::Next CPlaybackRole::Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) {
  std::string error;
  int failure = 0;
  // The channel is looked up for both apis; for a control request the failure reason only goes to
  // the log.
  const SimChannel* channel = FindRequestChannel(context.config, request, error, failure);
  if (api == kReplayControl) {
    // No answer: the client sends the command and closes.
    Json::Value event(Json::objectValue);
    event["event"] = "control";
    if (!channel) {
      event["matched"] = 0;
      event["reason"] = error;
      context.Log(connection, event);
      // A control request is logged and the connection is left open either way; the client is the
      // side that closes.
      return Next::Continue;
    }
    const Json::Value& d0 = RequestData0(request);
    Command command{IntOf(d0["controlkind"]), IntOf(d0["progresscode"]), IntOf(d0["controlFlag"])};
    int matched = 0;
    {
      std::lock_guard<std::mutex> guard(sessionsLock);
      auto range = sessions.equal_range(SessionKey(request, *channel));
      // Each command is appended under that session's own lock, so the playing thread only ever
      // sees whole commands. A key with no running session leaves matched at 0.
      for (auto it = range.first; it != range.second; ++it) {
        std::lock_guard<std::mutex> sessionGuard(it->second->lock);
        it->second->commands.push_back(command);
        ++matched;
      }
    }
    event["matched"] = matched;
    context.Log(connection, event);
    return Next::Continue;
  }
  if (!channel) return SendJson(connection, FailureReply(api, failure, error, true)) ? Next::Continue : Next::Close;
  return Replay(api, request, *channel, connection);
}

CSimRole::Next CPlaybackRole::Replay(const std::string& api, const Json::Value& request, const SimChannel& channel,
                                     CSimConnection& connection) {
  // A configured refusal is checked before anything else, even before the media is opened.
  if (!channel.refuse.empty())
    return SendJson(connection, FailureReply(api, kFailRefused, channel.refuse, true)) ? Next::Continue : Next::Close;
  if (channel.stall) {
    // A stalled channel never gets an answer; the connection closes once StallConnection returns.
    StallConnection(context, connection);
    return Next::Close;
  }
  // The playback media takes precedence; otherwise the file for stream code 0 is used, with
  // MediaFor's fallbacks.
  const std::string* media = channel.playbackMedia.empty() ? channel.MediaFor(0) : &channel.playbackMedia;
  CMediaSource source;
  std::vector<SimPacket> packets;
  std::string error;
  // The whole recording is read into memory up front, at most kMaxRecordingBytes of payload, so a
  // reposition can jump to any packet. An open or read error is prefixed with the file's base
  // name.
  if (!media) error = "channel has no media";
  else if (!source.Open(*media, channel.fps, error) || !source.ReadAll(packets, kMaxRecordingBytes, error))
    error = "cannot read media " + BaseName(*media) + ": " + error;
  if (!error.empty()) return SendJson(connection, FailureReply(api, kFailMedia, error, true)) ? Next::Continue : Next::Close;

  const SimStreamInfo info = StreamInfo(channel, source);
  const Json::Value reply = StreamAnswer(api, info, connection.Id());

  // The duration runs to the end of the last packet: a last time of 9960 ms with 40 ms frames
  // gives 10000 ms. The floor of 1 keeps the divisions in Play away from zero.
  const int64_t durationMs = std::max<int64_t>(1, packets.back().timeMs + source.FrameMs());
  auto session = std::make_shared<Session>();
  const std::string key = SessionKey(request, channel);
  {
    // The session is registered before the answer is sent, so a control request that follows the
    // answer finds it.
    std::lock_guard<std::mutex> guard(sessionsLock);
    sessions.emplace(key, session);
  }
  if (SendJson(connection, reply)) {
    Json::Value event(Json::objectValue);
    event["event"] = "playback-start";
    event["deviceId"] = channel.deviceId;
    event["channelIndex"] = channel.channelIndex;
    event["media"] = BaseName(*media);
    event["fileName"] = TextOf(RequestData0(request)["fileName"]);
    event["durationMs"] = static_cast<Json::Int64>(durationMs);
    context.Log(connection, event);
    Play(connection, *session, packets, durationMs, info.audioMediaType, channel);
  }
  // The multimap can hold other sessions under the same key, so only the entry holding this
  // session's pointer is removed. The connection closes after playback in every case.
  std::lock_guard<std::mutex> guard(sessionsLock);
  for (auto it = sessions.lower_bound(key); it != sessions.end() && it->first == key; ++it) {
    if (it->second == session) {
      sessions.erase(it);
      break;
    }
  }
  return Next::Close;
}

void CPlaybackRole::Play(CSimConnection& connection, Session& session, const std::vector<SimPacket>& packets,
                         int64_t durationMs, int audioType, const SimChannel& channel) const {
  // Playback state lives on this thread only; other threads reach it only through
  // session.commands.
  bool paused = false;
  bool endLogged = false;
  int controlFlag = 0;
  size_t index = 0;
  int frames = 0;
  std::vector<uint8_t> frame;
  std::string body;
  std::string reason;
  for (;;) {
    std::deque<Command> commands;
    {
      std::lock_guard<std::mutex> guard(session.lock);
      // Swapping empties the shared queue in one step, so the lock is held only for the swap and
      // never while sending.
      commands.swap(session.commands);
    }
    for (const Command& c : commands) {
      if (c.kind == kControlPause) {
        paused = true;
      } else if (c.kind == kControlResume) {
        paused = false;
      } else if (c.kind == kControlReposition) {
        // Start again at the last key frame at or before the asked position.
        int64_t target = std::clamp(c.progress, 0, 1000) * durationMs / 1000;
        // progress is in thousandths: 500 on a 10000 ms recording gives a target of 5000 ms.
        // Values outside 0..1000 are clamped first.
        size_t start = 0;
        // The scan stops at the first packet past the target, so start becomes the last key frame
        // up to the target, or packet 0 when there is none.
        for (size_t i = 0; i < packets.size() && packets[i].timeMs <= target; ++i)
          if (packets[i].key) start = i;
        index = start;
        controlFlag = c.controlFlag;
        // A reposition re-arms the end event, so that reaching the end again is logged again.
        endLogged = false;
      }
    }
    if (index >= packets.size() && !endLogged) {
      // The connection stays: a reposition plays the recording again.
      Json::Value event(Json::objectValue);
      event["event"] = "recording-end";
      event["frames"] = frames;
      context.Log(connection, event);
      endLogged = true;
    }
    // While paused or past the end, nothing is sent. Each pass waits one kPollSliceMs slice
    // through Listen and then checks the commands again; a false return from Listen ends the
    // playback.
    if (paused || index >= packets.size()) {
      if (!context.Listen(connection, CSimConnection::kPollSliceMs, body)) {
        reason = connection.Stopping() ? "server stopping" : "client closed";
        break;
      }
      continue;
    }
    const SimPacket& p = packets[index];
    // Audio frames carry the channel's audio media type; video frames are marked as key or
    // non-key.
    int type = !p.video ? audioType : p.key ? kMediaTypeKeyVideo : kMediaTypeVideo;
    // The position is in thousandths of the duration and is capped at 1000 before positionOffset
    // is added: 2500 ms of 10000 ms gives 250.
    int position = static_cast<int>(std::min<int64_t>(1000, p.timeMs * 1000 / durationMs)) + channel.positionOffset;
    BuildPlaybackFrame(frame, controlFlag, static_cast<uint32_t>(p.timeMs), type, p.data.data(), p.data.size(),
                       position);
    // As fast as the client reads: a client that stops reading holds the server here for
    // as long as it stays connected; the receiving player paces by the time stamps.
    if (!connection.SendFrame(frame.data(), frame.size(), 0)) {
      reason = connection.Stopping() ? "server stopping" : "send failed";
      break;
    }
    ++index;
    ++frames;
    // A negative dropAfterFrames never drops. A value of 0 drops after the first frame, because
    // the check follows the send.
    if (channel.dropAfterFrames >= 0 && frames >= channel.dropAfterFrames) {
      reason = "dropped by configuration";
      break;
    }
    // The equality test pauses once, when the count first reaches pauseAfterFrames, and only with
    // a positive pauseMs. frames keeps counting across repositions, so the pause does not fire
    // again.
    if (frames == channel.pauseAfterFrames && channel.pauseMs > 0 &&
        !PauseConnection(context, connection, channel, frames)) {
      reason = connection.Stopping() ? "server stopping" : "client closed";
      break;
    }
  }
  Json::Value event(Json::objectValue);
  event["event"] = "playback-end";
  event["frames"] = frames;
  event["reason"] = reason;
  context.Log(connection, event);
}

}  // namespace MXSIM
