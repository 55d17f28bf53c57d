#include "LiveRole.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "MediaSource.h"
#include "SimReply.h"
#include "StreamParam.h"

namespace MXSIM {

namespace {

const char kRealStream[] = "/kbox/video/getrealstream.htm";
const char kPtzControl[] = "/kbox/video/ptzcontrol.htm";

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A channel's packets: the video file's, merged by their times with those of a separate
// audio file when there is one.
class CMergedPackets {
 public:
  CMergedPackets(CMediaSource& video, CMediaSource* audio) : video_(video), audio_(audio) {}

  // False at the video's end (`reason` says why); a failing audio file ends only the
  // sound.
  bool Next(SimPacket& out, std::string& reason) {
    if (!haveVideo_) {
      if (!video_.Next(nextVideo_, reason)) return false;
      haveVideo_ = true;
    }
    if (audio_ != nullptr && !haveAudio_) {
      std::string audioError;
      haveAudio_ = audio_->Next(nextAudio_, audioError);
      if (!haveAudio_) audio_ = nullptr;
    }
    bool takeAudio = haveAudio_ && nextAudio_.timeMs < nextVideo_.timeMs;
    out = std::move(takeAudio ? nextAudio_ : nextVideo_);
    (takeAudio ? haveAudio_ : haveVideo_) = false;
    return true;
  }

 private:
  CMediaSource& video_;
  CMediaSource* audio_;
  SimPacket nextVideo_, nextAudio_;
  bool haveVideo_ = false, haveAudio_ = false;
};

// The packets of the first `phaseMs` from the last key frame before it on, and the first
// one after it.
std::deque<SimPacket> CatchUp(CMergedPackets& packets, int phaseMs, std::string& reason) {
  std::deque<SimPacket> caught;
  SimPacket packet;
  while (phaseMs > 0 && packets.Next(packet, reason)) {
    const bool past = packet.timeMs > phaseMs;
    if (!past && packet.video && packet.key) caught.clear();
    caught.push_back(std::move(packet));
    if (past) break;
  }
  return caught;
}

}  // namespace

void BuildLiveFrame(std::vector<uint8_t>& out, int mediaType, uint32_t timeMs, const uint8_t* payload,
                    size_t length) {
  out.assign(kLiveFrameHeaderBytes + length, 0);
  out[1] = static_cast<uint8_t>(static_cast<int8_t>(mediaType));
  uint32_t n = static_cast<uint32_t>(length);
  for (int i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    out[8 + i] = static_cast<uint8_t>(timeMs >> (8 * i));
  }
  if (length) std::copy(payload, payload + length, out.begin() + kLiveFrameHeaderBytes);
}

bool CLiveRole::Serves(const std::string& api) const { return api == kRealStream || api == kPtzControl; }

CSimRole::Next CLiveRole::Handle(const std::string& api, const Json::Value& request, CSimConnection& connection) {
  std::string error;
  int failure = 0;
  const SimChannel* channel = FindRequestChannel(context.config, request, error, failure);
  if (!channel) return SendJson(connection, FailureReply(api, failure, error, true)) ? Next::Continue : Next::Close;

  if (api == kPtzControl) {
    Json::Value reply = MediaReply(api);
    reply["params"]["data"].append(Json::Value(Json::objectValue));
    return SendJson(connection, reply) ? Next::Continue : Next::Close;
  }

  if (!channel->refuse.empty())
    return SendJson(connection, FailureReply(api, kFailRefused, channel->refuse, true)) ? Next::Continue
                                                                                         : Next::Close;
  if (channel->stall) {
    StallConnection(context, connection);
    return Next::Close;
  }

  int streamCode = IntOf(RequestData0(request)["streamCode"]);
  const std::string* media = channel->MediaFor(streamCode);
  CMediaSource source;
  CMediaSource audio;
  const bool ownAudio = !channel->audio.empty();
  if (!media) {
    error = "channel has no media";
  } else if (!source.Open(*media, channel->fps, error,
                          ownAudio ? CMediaSource::Content::NoAudio : CMediaSource::Content::VideoAndAudio)) {
    error = "cannot read media " + BaseName(*media) + ": " + error;
  } else if (ownAudio && !audio.Open(channel->audio, 0, error, CMediaSource::Content::AudioOnly)) {
    error = "cannot read audio " + BaseName(channel->audio) + ": " + error;
  } else {
    error.clear();
  }
  if (!error.empty()) return SendJson(connection, FailureReply(api, kFailMedia, error, true)) ? Next::Continue : Next::Close;

  const SimStreamInfo info = StreamInfo(*channel, source, ownAudio ? &audio : nullptr);
  if (!SendJson(connection, StreamAnswer(api, info, connection.Id()))) return Next::Close;

  Json::Value event(Json::objectValue);
  event["event"] = "stream-start";
  event["deviceId"] = channel->deviceId;
  event["channelIndex"] = channel->channelIndex;
  event["streamCode"] = streamCode;
  event["media"] = BaseName(*media);
  event["width"] = info.width;
  event["height"] = info.height;
  event["audioCodec"] = info.audioCodec;
  context.Log(connection, event);
  Stream(connection, source, ownAudio ? &audio : nullptr, *channel, info.audioMediaType);
  // A stream connection carries nothing after its frames.
  return Next::Close;
}

void CLiveRole::Stream(CSimConnection& connection, CMediaSource& source, CMediaSource* audio,
                       const SimChannel& channel, int audioType) const {
  using Clock = std::chrono::steady_clock;
  // A camera that runs phaseMs already: the connection gets its frames from the last key
  // frame at once, as a media server that keeps the current group of pictures sends
  // them, and the rest at their times. Cameras of one wall then do not all send their key
  // frames at the same moment.
  Clock::time_point start = Clock::now() - std::chrono::milliseconds(std::max(0, channel.phaseMs));
  std::vector<uint8_t> frame;
  std::string body;
  std::string reason;
  int frames = 0;
  CMergedPackets packets(source, audio);
  std::deque<SimPacket> caught = CatchUp(packets, channel.phaseMs, reason);
  for (;;) {
    if (channel.dropAfterFrames >= 0 && frames >= channel.dropAfterFrames) {
      reason = "dropped by configuration";
      break;
    }
    if (channel.holdAfterFrames >= 0 && frames >= channel.holdAfterFrames) {
      // The connection stays open and silent: an idle camera.
      StallConnection(context, connection);
      reason = "held by configuration";
      break;
    }
    if (frames == channel.pauseAfterFrames && channel.pauseMs > 0) {
      if (!PauseConnection(context, connection, channel, frames)) {
        reason = connection.Stopping() ? "server stopping" : "client closed";
        break;
      }
      // The frames go on at their pace after the pause, none of them lost.
      start += std::chrono::milliseconds(channel.pauseMs);
    }
    SimPacket packet;
    if (!caught.empty()) {
      packet = std::move(caught.front());
      caught.pop_front();
    } else if (!packets.Next(packet, reason)) {
      break;
    }
    // Real pace: each frame leaves at its time after the first one.
    if (!WaitUntil(connection, start + std::chrono::milliseconds(packet.timeMs), body)) {
      reason = connection.Stopping() ? "server stopping" : "client closed";
      break;
    }
    int type = !packet.video ? audioType : packet.key ? kMediaTypeKeyVideo : kMediaTypeVideo;
    BuildLiveFrame(frame, type, static_cast<uint32_t>(packet.timeMs), packet.data.data(), packet.data.size());
    const long long sendUs = CRequestLog::FrameClockUs();
    if (!connection.SendFrame(frame.data(), frame.size())) {
      reason = connection.Stopping() ? "server stopping" : "send failed";
      break;
    }
    if (packet.video) context.log.WriteFrame(channel.channelId, packet.timeMs, sendUs);
    ++frames;
  }
  context.log.FlushFrames();
  Json::Value event(Json::objectValue);
  event["event"] = "stream-end";
  event["frames"] = frames;
  event["reason"] = reason;
  context.Log(connection, event);
}

bool CLiveRole::WaitUntil(CSimConnection& connection, std::chrono::steady_clock::time_point due,
                          std::string& body) const {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    if (!context.Listen(connection, static_cast<int>(left), body)) return false;
  }
}

}  // namespace MXSIM
