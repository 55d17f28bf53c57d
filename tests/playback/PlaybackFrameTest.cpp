// The playback frame layout as the view reads it: which bodies are dropped, what the
// fields are, the verdict against the repositioning counter and the position reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/playback/PlaybackFrame.h"

namespace {

// Casting to unsigned first makes negative values shift without sign extension; byte i takes bits
// 8i to 8i+7, so 0x01020304 is stored as 04 03 02 01.
void PutLe32(std::vector<uint8_t>& body, size_t at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) body[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The defaults describe a plain frame: flag 0, media type 1, 5 payload bytes, time 40, position 0.
struct Fields {
  int flag = 0;
  uint32_t timeMs = 40;
  int mediaType = 1;
  int payloadBytes = 5;
  int position = 0;
};

// A well-formed body; `nDelta` is added to its media length N afterwards.
std::vector<uint8_t> Body(const Fields& f, int nDelta = 0) {
  // With payloadBytes 5, N is 17 and the body is 37 bytes: N at offset 4, flag at 12, time at 20,
  // media type at 24, payload at 28 to 32 and position at 33 to 36. The overhead outside the
  // payload is always 32 bytes (12 + 20).
  const int n = 12 + f.payloadBytes;
  std::vector<uint8_t> body(static_cast<size_t>(n) + 20, 0xA5);
  // nDelta changes only the stored N, not the body size, so the stored N and the real length
  // disagree by exactly nDelta.
  PutLe32(body, 4, n + nDelta);
  PutLe32(body, 12, f.flag);
  PutLe32(body, 20, static_cast<int32_t>(f.timeMs));
  PutLe32(body, 24, f.mediaType);
  for (int i = 0; i < f.payloadBytes; ++i) body[28 + i] = static_cast<uint8_t>(i);
  PutLe32(body, 16 + static_cast<size_t>(n), f.position);
  return body;
}

TEST(PlaybackFrame, LayoutTable) {
  struct Case {
    std::string name;
    std::vector<uint8_t> body;
    int length;  // bytes handed to the parser (may be fewer than the body holds)
    bool accepted;
    int frameType;
    int payloadBytes;
    int position;
  };
  auto full = [](const Fields& f, int nDelta = 0) {
    std::vector<uint8_t> b = Body(f, nDelta);
    return std::make_pair(b, static_cast<int>(b.size()));
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, std::pair<std::vector<uint8_t>, int> in, bool ok, int type = 0, int payload = 0,
                 int position = 0) {
    cases.push_back({std::move(name), std::move(in.first), in.second, ok, type, payload, position});
  };
  // The braces fill Fields in order: flag, timeMs, mediaType, payloadBytes, position. The cases
  // expect media type 0 to give frame type 0, 10 to give 2, 13 to give 3, and 1 or anything
  // unlisted to give 1.
  add("video frame", full({3, 1000, 1, 5, 250}), true, 1, 5, 250);
  add("key frame", full({0, 0, 0, 300, 999}), true, 0, 300, 999);
  add("audio frame", full({0, 0, 10, 164, 0}), true, 2, 164, 0);
  add("AMR frame", full({0, 0, 13, 32, 0}), true, 3, 32, 0);
  add("unknown media type plays as video", full({0, 0, 77, 8, 0}), true, 1, 8, 0);
  // With no payload, N is 12 and the body is 32 bytes, which equals the overhead.
  add("empty payload: 32 bytes, N = 12", full({0, 0, 1, 0, 7}), true, 1, 0, 7);
  add("position above 1000 is 1000", full({0, 0, 1, 4, 1500}), true, 1, 4, 1000);
  add("negative position is 0", full({0, 0, 1, 4, -3}), true, 1, 4, 0);
  // The two off-by-one cases show that the stored N plus 20 must match the length handed over
  // exactly.
  add("N one more than the body allows", full({0, 0, 1, 4, 0}, 1), false);
  add("N one less than the body needs", full({0, 0, 1, 4, 0}, -1), false);
  // The stored N becomes 16 + 0x7FFFFF00, just below the int maximum, so N + 20 does not fit in an
  // int; the case still expects refusal.
  add("N far beyond the body", full({0, 0, 1, 4, 0}, 0x7FFFFF00), false);
  // The stored N becomes 16 - 0x40000000, which is negative.
  add("N negative", full({0, 0, 1, 4, 0}, -0x40000000), false);
  {
    // N = 11 with a 31-byte body: consistent but shorter than the overhead.
    std::vector<uint8_t> b(31, 0);
    PutLe32(b, 4, 11);
    add("31 bytes", std::make_pair(b, 31), false);
  }
  {
    // A 32-byte body announcing N = 12 but handed over 1 byte short.
    std::vector<uint8_t> b = Body({0, 0, 1, 0, 0});
    // Body({0, 0, 1, 0, 0}) is 32 bytes with N = 12, but only 31 bytes are passed.
    add("body cut by one byte", std::make_pair(b, 31), false);
  }
  // A 1-byte vector gives a non-null pointer, so only the length is wrong.
  add("zero length", std::make_pair(std::vector<uint8_t>(1, 0), 0), false);
  add("negative length", std::make_pair(std::vector<uint8_t>(1, 0), -40), false);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MX::PlaybackFrame frame;
    // The sentinel -77 shows whether a refused parse wrote to the output anyway.
    frame.controlFlag = -77;
    ASSERT_EQ(MX::ParsePlaybackFrame(c.body.data(), c.length, &frame), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(frame.controlFlag, -77) << "a refused body leaves the output alone";
      continue;
    }
    EXPECT_EQ(frame.frameType, c.frameType);
    // The parser must point into the caller's buffer at offset 28, so this compares pointers, not
    // contents.
    EXPECT_EQ(frame.payload, c.body.data() + 28);
    EXPECT_EQ(frame.payloadLength, c.payloadBytes);
    EXPECT_EQ(frame.payloadLength, c.length - MX::kPlaybackFrameOverhead);
    EXPECT_EQ(frame.position, c.position);
    for (int i = 0; i < frame.payloadLength; ++i) ASSERT_EQ(frame.payload[i], static_cast<uint8_t>(i));
  }

  MX::PlaybackFrame frame;
  // A flag of -5 and a time of 0xFFFFFFF0 survive PutLe32's round trip through int32_t unchanged.
  std::vector<uint8_t> b = Body({-5, 0xFFFFFFF0u, 10, 2, 0});
  ASSERT_TRUE(MX::ParsePlaybackFrame(b.data(), static_cast<int>(b.size()), &frame));
  EXPECT_EQ(frame.controlFlag, -5);
  EXPECT_EQ(frame.timeMs, 0xFFFFFFF0u) << "time stamps are unsigned milliseconds";
  EXPECT_EQ(frame.mediaType, 10);
  EXPECT_FALSE(MX::ParsePlaybackFrame(nullptr, 40, &frame));
  EXPECT_FALSE(MX::ParsePlaybackFrame(b.data(), static_cast<int>(b.size()), nullptr));
}

// These cases expect kPlay only when the flag equals the counter; a flag that is lower or higher
// gives kStale. Media type 12 gives kSkipped only once the flag matches, because the stale check
// comes first.
TEST(PlaybackFrame, VerdictAgainstCounter) {
  struct Case {
    const char* name;
    int flag;
    int mediaType;
    int counter;
    MX::PlaybackVerdict verdict;
  };
  const Case cases[] = {
      {"current position, video", 2, 1, 2, MX::PlaybackVerdict::kPlay},
      {"current position, audio", 0, 10, 0, MX::PlaybackVerdict::kPlay},
      {"earlier position", 1, 1, 2, MX::PlaybackVerdict::kStale},
      {"flag ahead of the counter", 3, 1, 2, MX::PlaybackVerdict::kStale},
      {"media type 12", 2, 12, 2, MX::PlaybackVerdict::kSkipped},
      {"media type 12 of an earlier position is stale first", 1, 12, 2, MX::PlaybackVerdict::kStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MX::PlaybackFrame frame;
    std::vector<uint8_t> b = Body({c.flag, 0, c.mediaType, 4, 0});
    ASSERT_TRUE(MX::ParsePlaybackFrame(b.data(), static_cast<int>(b.size()), &frame));
    EXPECT_EQ(MX::JudgePlaybackFrame(frame, c.counter), c.verdict);
  }
}

TEST(PlaybackFrame, PositionReports) {
  // A sequence of frames and the report each one gives (-1: none).
  struct Step {
    int mediaType;
    int position;
    int report;
  };
  const Step steps[] = {
      {1, 0, -1},      // equal to the start value: nothing to tell
      {0, 300, 300},   // key frame
      {1, 300, -1},    // unchanged
      {10, 500, -1},   // audio never reports
      {13, 600, -1},   // AMR audio neither
      {1, 1500, 1000},  // clamped
      {1, 1200, -1},   // clamps to the same value
      {1, 0, 0},       // back to the start after a reposition
  };
  // The tracker starts at 0. It reports a frame's clamped position only for media types other than
  // 10 and 13, and only when that value differs from the last one; otherwise it returns -1.
  MX::CPlaybackPosition tracker;
  for (const Step& s : steps) {
    SCOPED_TRACE("media type " + std::to_string(s.mediaType) + " at " + std::to_string(s.position));
    MX::PlaybackFrame frame;
    std::vector<uint8_t> b = Body({0, 0, s.mediaType, 4, s.position});
    ASSERT_TRUE(MX::ParsePlaybackFrame(b.data(), static_cast<int>(b.size()), &frame));
    EXPECT_EQ(tracker.Update(frame), s.report);
  }
  // The last step reported 0, so Last() holds 0.
  EXPECT_EQ(tracker.Last(), 0);
}

}  // namespace
