/*
 * A fixed ring of owned frame copies. Push fills entries in order under the lock, and Step drains
 * them in the same order, decoding outside the lock and freeing the copy afterwards. An entry is
 * free only at length 0, so a full ring refuses new frames instead of overwriting unread ones.
 */
#include "player/audio/AudioRing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "player/common/Clock.h"

namespace VXA {

namespace {
// Storage-format sizes (speech bytes) by AMR-NB frame type; 31 is mode 12.2 kbit/s.
constexpr int kAmrSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
constexpr int kAmr122Size = 31;
}  // namespace

int CAudioRing::Push(const uint8_t* data, int length, int type) {
  HBX2::CAutoLock g(lock);
  if (writeIndex >= kEntries) writeIndex = 0;
  Entry& e = entries[writeIndex];
  // writeIndex stays put on refusal, so the next Push tries the same entry again and order is
  // kept.
  if (e.length != 0) return -10;
  uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
  if (copy == nullptr) return -10;
  std::memcpy(copy, data, static_cast<size_t>(length));
  e.data = copy;
  e.type = type;
  e.length = length;
  ++writeIndex;
  return 0;
}

void CAudioRing::Step(const DecodeFn& decode, IClock* clock, int emptySleepMs) {
  uint8_t* data = nullptr;
  int length = 0;
  int type = kFrameAudio;
  {
    HBX2::CAutoLock g(lock);
    if (readIndex >= kEntries) readIndex = 0;
    Entry& e = entries[readIndex];
    if (e.length != 0) {
      data = e.data;
      length = e.length;
      type = e.type;
    }
  }
  if (data == nullptr) {
    clock->SleepMs(emptySleepMs);
    return;
  }
  // The entry stays occupied (length != 0) while it is decoded: the producer skips it.
  if (type == kFrameAmr) {
    SplitAmr(data, length, decode);
  } else if (type == kFrameAudio) {
    decode(data, length);
  }
  // The lock is taken again to free the entry. readIndex has not moved while unlocked, because
  // only Step and Clear change it and Clear never runs during Step.
  HBX2::CAutoLock g(lock);
  Entry& e = entries[readIndex];
  delete[] e.data;
  e.data = nullptr;
  e.type = kFrameAudio;
  e.length = 0;
  ++readIndex;
}

void CAudioRing::SplitAmr(const uint8_t* data, int length,
                          const DecodeFn& decode) {
  int remaining = length;
  const uint8_t* p = data;
  // Each pass moves 32 bytes. For 70 bytes, frames start at 0, 32 and 64; the last one copies 6
  // bytes and leaves 26 bytes zero. remaining then drops to -26, which ends the loop.
  while (remaining >= 1 && kAmrSizes[(p[0] >> 3) & 15] == kAmr122Size) {
    uint8_t frame[kAmrFrameBytes] = {};
    // A short last frame is padded with zeros rather than read past the data.
    std::memcpy(frame, p, static_cast<size_t>(std::min(remaining, kAmrFrameBytes)));
    p += kAmrFrameBytes;
    remaining -= kAmrFrameBytes;
    decode(frame, kAmrFrameBytes);
  }
}

void CAudioRing::Clear() {
  HBX2::CAutoLock g(lock);
  for (Entry& e : entries) {
    delete[] e.data;
    e.data = nullptr;
    e.length = 0;
    e.type = kFrameAudio;
  }
  writeIndex = 0;
  readIndex = 0;
}

}  // namespace VXA
