// CAudioRing: the audio frames of a push player (kinds 0 and 1), queued by the input
// caller and decoded by the player's thread. 100 entries; an entry is free while its
// length is 0.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/platform/CriticalSection.h"

namespace VXA {

class IClock;

// Frame type codes of the input calls: any other value is video.
constexpr int kFrameAudio = 2;
constexpr int kFrameAmr = 3;

class CAudioRing {
 public:
  // Decodes one audio frame (data, length).
  using DecodeFn = std::function<void(const uint8_t* frame, int length)>;

  static constexpr int kEntries = 100;
  // Bytes of one AMR-NB 12.2 kbit/s frame in storage format (mode byte + 31 bytes).
  static constexpr int kAmrFrameBytes = 32;

  CAudioRing() = default;
  ~CAudioRing() { Clear(); }
  CAudioRing(const CAudioRing&) = delete;
  CAudioRing& operator=(const CAudioRing&) = delete;

  // Input caller: copies the frame into the next entry. 0 taken, -10 entry still
  // occupied or the copy could not be allocated.
  int Push(const uint8_t* data, int length, int type);
  // Player thread: decodes the oldest entry through `decode` (AMR frames are split
  // first) and frees it; sleeps emptySleepMs on `clock` when there is none. The entry
  // stays occupied while it is decoded, outside the ring's lock.
  void Step(const DecodeFn& decode, IClock* clock, int emptySleepMs);
  // Frees every entry and resets both indexes. Never concurrent with Step.
  void Clear();

  // Splits a type 3 frame into 32-byte AMR-NB 12.2 kbit/s frames, each handed to
  // `decode` in a zeroed 32-byte buffer; stops at the first frame of another mode (the
  // rest is dropped) or at the end of the data.
  static void SplitAmr(const uint8_t* data, int length, const DecodeFn& decode);

 private:
  struct Entry {
    uint8_t* data = nullptr;
    int length = 0;
    int type = 2;
  };

  // -- protected by lock
  HBX2::CCriticalSection lock;
  Entry entries[kEntries];
  int writeIndex = 0;
  int readIndex = 0;
};

}  // namespace VXA
