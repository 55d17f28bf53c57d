// The stream parameter block of a live stream answer ("streamAVParam"): 848 bytes, sent
// in Base64. Receivers read the picture width (int32 little-endian at offset 292), the
// height (offset 296) and the audio codec name (NUL-terminated text at offset 572).
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MXSIM {

constexpr size_t kStreamParamBytes = 848;
constexpr size_t kStreamParamWidthAt = 292;
constexpr size_t kStreamParamHeightAt = 296;
constexpr size_t kStreamParamAudioCodecAt = 572;
constexpr size_t kStreamParamAudioCodecBytes = 16;  // name and its terminator

std::vector<uint8_t> BuildStreamParam(int width, int height, const std::string& audioCodec);
// Standard alphabet with '=' padding, no line breaks.
std::string Base64Encode(const uint8_t* data, size_t length);

class CMediaSource;
struct SimChannel;

// Picture size and audio codec of a channel's stream: the channel's settings, else the
// media file's ("none" as audio codec: no audio).
struct SimStreamInfo {
  int width = 0;
  int height = 0;
  std::string audioCodec;
  int audioMediaType = 10;  // media type of its audio frames
};
// audio: the channel's separate audio file, when it has one.
SimStreamInfo StreamInfo(const SimChannel& channel, const CMediaSource& source, const CMediaSource* audio = nullptr);

// Successful stream answer: params.data[0] "streamAVParam" (the block in Base64),
// "videoSocket" and "bufFill" true.
Json::Value StreamAnswer(const std::string& api, const SimStreamInfo& info, int videoSocket);

}  // namespace MXSIM
