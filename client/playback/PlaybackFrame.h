// One playback media frame as the view reads it from its receiver's queue: the body of a
// platform frame, little-endian 32-bit integers:
//
//   offset  0  4 bytes  not read
//   offset  4  4 bytes  N: bytes of the media header and the payload together
//   offset  8  4 bytes  not read
//   offset 12  4 bytes  control flag: the repositioning counter the server echoes
//   offset 16 12 bytes  media header: word 0 not read, word 1 time stamp (ms), word 2 media type
//   offset 28  N - 12   payload: one compressed frame
//   offset 16 + N  4    playback position, thousandths of the recording
//
// so the body is N + 20 bytes and the payload 32 bytes shorter than the body. Pure
// functions and a small value type: no allocation, no lock, any thread.
#pragma once

#include <cstdint>

namespace MX {

struct PlaybackFrame {
  int controlFlag = 0;
  uint32_t timeMs = 0;   // passed to the pacing player as the frame's time stamp
  int mediaType = 0;     // as sent: 0 key frame, 10 audio, 12 skipped, 13 AMR audio, ...
  int frameType = 0;     // the player's frame type for mediaType (0, 1 video; 2, 3 audio)
  const uint8_t* payload = nullptr;  // inside the parsed body, never beyond it
  int payloadLength = 0;             // 0 or more
  int position = 0;                  // thousandths, clamped to 0..1000
};

// Bytes around the payload of a body.
constexpr int kPlaybackFrameOverhead = 32;
// Media type of frames the view drops without playing them.
constexpr int kPlaybackMediaSkipped = 12;

// Reads one body of `length` bytes. False (and *out untouched) when the body is shorter
// than 32 bytes or its media length N is below 12 or not `length` - 20: the view drops
// such a frame.
bool ParsePlaybackFrame(const uint8_t* data, int length, PlaybackFrame* out);

// What the view does with a parsed frame while its repositioning counter is `seekCount`.
enum class PlaybackVerdict {
  kStale,    // sent for an earlier position (flag differs from the counter): dropped
  kSkipped,  // media type 12: dropped
  kPlay,     // to the player
};
PlaybackVerdict JudgePlaybackFrame(const PlaybackFrame& frame, int seekCount);

// The position the host last heard of. Only video frames carry a position; a repeated
// value is reported once. View thread only.
class CPlaybackPosition {
 public:
  // The new position (0..1000) when `frame` changes it, else -1.
  int Update(const PlaybackFrame& frame);
  int Last() const { return last; }

 private:
  int last = 0;  // thousandths; the host assumes 0 before the first report
};

}  // namespace MX
