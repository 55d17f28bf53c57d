// The playback view's side of a recording: frame bodies through the receiver's queue,
// the layout parser, the verdict against the repositioning counter and the position
// reports. The first byte is the counter to start with (signed); the rest is frames
// (2-byte big-endian length each). An empty frame stands for a reposition: the queue is
// reset and the counter goes up, as the view's control does. A break of the layout's
// rules (a body accepted against its length field, a payload outside the body, a
// position outside 0..1000, a report from a sound frame) aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/playback/PlaybackFrame.h"
#include "client/playback/RingBuffer.h"
#include "foundation/ByteOrder.h"
#include "tests/fuzz/FuzzFrames.h"

namespace {

// A few slots of 32 KiB: every record (at most 65,535 bytes) fits once its slot grows.
constexpr int kSlots = 4;
constexpr int kBlockBytes = 32768;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ViewOne(const uint8_t* frame, int length, int counter, MX::CPlaybackPosition& position) {
  MX::PlaybackFrame parsed;
  const bool fits = length >= MX::kPlaybackFrameOverhead && HBX2::ReadLe32(frame + 4) == length - 20;
  const bool accepted = MX::ParsePlaybackFrame(frame, length, &parsed);
  Check(accepted == fits);
  if (!accepted) return;
  Check(parsed.payload == frame + 28);
  Check(parsed.payloadLength == length - MX::kPlaybackFrameOverhead);
  Check(parsed.payload + parsed.payloadLength + 4 == frame + length);
  Check(parsed.position >= 0 && parsed.position <= 1000);
  Check(parsed.frameType >= 0 && parsed.frameType <= 3);
  // Every payload byte is read, as the player will.
  volatile uint8_t sum = 0;
  for (int i = 0; i < parsed.payloadLength; ++i) sum = static_cast<uint8_t>(sum + parsed.payload[i]);
  const MX::PlaybackVerdict verdict = MX::JudgePlaybackFrame(parsed, counter);
  Check((verdict == MX::PlaybackVerdict::kStale) == (parsed.controlFlag != counter));
  if (verdict != MX::PlaybackVerdict::kPlay) return;
  const int before = position.Last();
  const int report = position.Update(parsed);
  if (report >= 0) {
    Check(parsed.frameType != 2 && parsed.frameType != 3);
    Check(report == parsed.position && report != before);
  }
  Check(position.Last() >= 0 && position.Last() <= 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Per input: nothing of an earlier input is left in the queue or the position.
  MX::CRingBuffer queue(kSlots, kBlockBytes);
  if (queue.Init() != 1) std::abort();
  MX::CPlaybackPosition position;
  static std::vector<uint8_t> frameBuffer(1048576);  // the view's frame buffer
  int counter = static_cast<int8_t>(data[0]);
  ForEachFrame(data + 1, size - 1, [&](const uint8_t* frame, size_t n) {
    if (n == 0) {
      queue.Reset();
      ++counter;
      return;
    }
    Check(queue.Push(frame, static_cast<int>(n), false) > 0);
    const int length = queue.Pop(frameBuffer.data(), static_cast<int>(frameBuffer.size()), false);
    Check(length == static_cast<int>(n));
    ViewOne(frameBuffer.data(), length, counter, position);
  });
  return 0;
}
