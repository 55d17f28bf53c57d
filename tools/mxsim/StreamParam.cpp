/*
 * Builds the answer to a live stream request. StreamInfo combines a channel's settings with its
 * media file's properties; BuildStreamParam writes the width, height and audio codec name into a
 * zero-filled block; StreamAnswer encodes that block in Base64 and adds it to a media reply along
 * with the video socket.
 */
#include "StreamParam.h"

#include <algorithm>

#include "LiveRole.h"
#include "MediaSource.h"
#include "SimConfig.h"
#include "SimReply.h"

namespace MXSIM {

namespace {

// Least significant byte first; the cast to uint32_t writes a negative value as two's complement.
// For example, 1920 (0x780) is written as 80 07 00 00.
void PutLe32(std::vector<uint8_t>& block, size_t at, int value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> BuildStreamParam(int width, int height, const std::string& audioCodec) {
  std::vector<uint8_t> block(kStreamParamBytes, 0);
  PutLe32(block, kStreamParamWidthAt, width);
  PutLe32(block, kStreamParamHeightAt, height);
  // At most 15 bytes are copied, so the last byte of the field stays zero; the zero fill also
  // terminates shorter names.
  size_t n = std::min(audioCodec.size(), kStreamParamAudioCodecBytes - 1);
  for (size_t i = 0; i < n; ++i) block[kStreamParamAudioCodecAt + i] = static_cast<uint8_t>(audioCodec[i]);
  return block;
}

// Every 3 input bytes become 4 characters, and a short final group is padded with '='. For
// example, 4 bytes give 8 characters: 6 encoded and "==".
std::string Base64Encode(const uint8_t* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < length) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// A channel value wins when set (width or height above 0, a non-empty codec, a media type of 0 or
// more); otherwise the value comes from the media file. Audio values come from the separate audio
// file when one is given. For example, a channel width of 0 with a 1280-wide file gives 1280.
SimStreamInfo StreamInfo(const SimChannel& channel, const CMediaSource& source, const CMediaSource* audio) {
  SimStreamInfo info;
  const CMediaSource& sound = audio != nullptr ? *audio : source;
  info.width = channel.width > 0 ? channel.width : source.Width();
  info.height = channel.height > 0 ? channel.height : source.Height();
  info.audioCodec = channel.audioCodec.empty() ? sound.AudioCodecName() : channel.audioCodec;
  // "none" means no audio, whether it came from the channel or from the file.
  if (info.audioCodec == "none") info.audioCodec.clear();
  info.audioMediaType = channel.audioMediaType >= 0 ? channel.audioMediaType
                        : sound.AudioIsAmr()        ? kMediaTypeAmrAudio
                                                    : kMediaTypeAudio;
  return info;
}

Json::Value StreamAnswer(const std::string& api, const SimStreamInfo& info, int videoSocket) {
  std::vector<uint8_t> block = BuildStreamParam(info.width, info.height, info.audioCodec);
  Json::Value reply = MediaReply(api);
  Json::Value data0(Json::objectValue);
  data0["streamAVParam"] = Base64Encode(block.data(), block.size());
  data0["videoSocket"] = videoSocket;
  data0["bufFill"] = true;
  // The entry is appended to params.data of the reply that MediaReply creates.
  reply["params"]["data"].append(data0);
  return reply;
}

}  // namespace MXSIM
