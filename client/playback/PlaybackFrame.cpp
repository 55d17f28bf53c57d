/*
 * Reads one playback body by the layout in its header, judges it against the view's repositioning
 * counter and tracks the position reported to the host.
 */
#include "client/playback/PlaybackFrame.h"

#include <algorithm>

#include "client/live/RTVPlay.h"
#include "foundation/ByteOrder.h"

namespace MX {

using HBX2::ReadLe32;

bool ParsePlaybackFrame(const uint8_t* data, int length, PlaybackFrame* out) {
  if (data == nullptr || out == nullptr || length < kPlaybackFrameOverhead) return false;
  // N counts the 12-byte media header and the payload; 20 more bytes surround them.
  const int n = ReadLe32(data + 4);
  // Example: a 132-byte body must carry N = 112, which leaves a payload of 100 bytes.
  if (n < 12 || n != length - 20) return false;
  out->controlFlag = ReadLe32(data + 12);
  out->timeMs = static_cast<uint32_t>(ReadLe32(data + 20));
  out->mediaType = ReadLe32(data + 24);
  out->frameType = CRTVPlay::PlayerFrameType(out->mediaType);
  out->payload = data + 28;
  out->payloadLength = length - kPlaybackFrameOverhead;
  // 16 + N equals length - 4: the body's last word.
  out->position = std::clamp(ReadLe32(data + 16 + n), 0, 1000);
  return true;
}

PlaybackVerdict JudgePlaybackFrame(const PlaybackFrame& frame, int seekCount) {
  // Checked before the media type, so a stale frame of type 12 counts as stale.
  if (frame.controlFlag != seekCount) return PlaybackVerdict::kStale;
  if (frame.mediaType == kPlaybackMediaSkipped) return PlaybackVerdict::kSkipped;
  return PlaybackVerdict::kPlay;
}

int CPlaybackPosition::Update(const PlaybackFrame& frame) {
  // Sound frames carry no meaningful position.
  if (frame.frameType == 2 || frame.frameType == 3) return -1;
  if (frame.position == last) return -1;
  last = frame.position;
  return last;
}

}  // namespace MX
