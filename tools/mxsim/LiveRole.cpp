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
  const Clock::time_point start = Clock::now() - std::chrono::milliseconds(std::max(0, channel.phaseMs));
  std::vector<uint8_t> frame;
  std::string body;
  std::string reason;
  int frames = 0;
  // With a separate audio file, its frames and the video's leave merged by their times.
  SimPacket nextVideo, nextAudio;
  bool haveVideo = false, haveAudio = false;
  auto next = [&](SimPacket& out) {
    if (!haveVideo) {
      if (!source.Next(nextVideo, reason)) return false;
      haveVideo = true;
    }
    if (audio != nullptr && !haveAudio) {
      std::string audioError;
      haveAudio = audio->Next(nextAudio, audioError);
      if (!haveAudio) audio = nullptr;  // the video goes on alone
    }
    bool takeAudio = haveAudio && nextAudio.timeMs < nextVideo.timeMs;
    out = std::move(takeAudio ? nextAudio : nextVideo);
    (takeAudio ? haveAudio : haveVideo) = false;
    return true;
  };
  std::deque<SimPacket> caught;  // from the last key frame before the phase
  if (channel.phaseMs > 0) {
    SimPacket packet;
    while (next(packet)) {
      const bool past = packet.timeMs > channel.phaseMs;
      if (!past && packet.video && packet.key) caught.clear();
      caught.push_back(std::move(packet));
      if (past) break;
    }
  }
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
    SimPacket packet;
    if (!caught.empty()) {
      packet = std::move(caught.front());
      caught.pop_front();
    } else if (!next(packet)) {
      break;
    }
    // Real pace: each frame leaves at its time after the first one.
    bool gone = false;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      start + std::chrono::milliseconds(packet.timeMs) - Clock::now())
                      .count();
      if (left <= 0) break;
      CSimConnection::Wait w = connection.WaitInput(static_cast<int>(left));
      if (w == CSimConnection::Wait::Gone ||
          (w == CSimConnection::Wait::Input && !context.ReadAndLogFrame(connection, body))) {
        gone = true;
        break;
      }
    }
    if (gone) {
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

}  // namespace MXSIM
