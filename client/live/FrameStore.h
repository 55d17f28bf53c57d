// CFrameStore: the recent media frames of one live receiver, in a fixed data area of
// 3 MiB (plus a spare) and an index of 300 slots that both start again from the front
// when full. One writer (the receiver's thread) publishes frames; any number of readers
// (view threads) read copies of them without a lock.
//
// Every published frame gets the next number of a 64-bit sequence, kept in its slot. A
// slot is a seqlock: the writer clears its sequence, stores the fields and publishes the
// sequence last. The bytes are covered by a second guard, the writer's cycle through the
// area and how far into it the current write reaches, published before any byte is
// written. A reader copies the fields and the bytes and then checks both again: a frame
// whose slot or bytes were overwritten meanwhile is never handed out. A reader that the
// writer lapped starts again at the last key frame (media type 0), or at the newest
// frame when that is gone too. Bytes move with relaxed atomic word accesses, so readers
// racing the writer are well defined (release stores and acquire loads, no fences).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace MX {

class CFrameStore {
 public:
  static constexpr int kSlotCount = 300;
  static constexpr uint32_t kStoreBytes = 0x300000;  // one cycle of the area, 3 MiB
  static constexpr uint32_t kSpareBytes = 102400;    // room for a frame larger than a cycle
  static constexpr uint32_t kAreaBytes = kStoreBytes + kSpareBytes;
  static constexpr int kNoWrap = 10000;              // WrapIndex(): no wrap pending

  // Where a reader stands: the slot and the sequence number of the next frame it reads.
  struct Cursor {
    int index = 0;
    uint64_t seq = 1;
  };

  enum ReadResult {
    kNothing = 0,  // no new frame yet
    kFrame = 1,    // `bytes` and `type` hold the next frame; the cursor moved past it
  };

  CFrameStore();
  ~CFrameStore();
  CFrameStore(const CFrameStore&) = delete;
  CFrameStore& operator=(const CFrameStore&) = delete;

  // Writer: appends one frame of media type `type` with the server's time stamp
  // `mediaMs`. False (nothing written) when the area could not be allocated or the frame
  // is empty or larger than the area.
  bool Publish(int type, const void* data, int length, uint32_t mediaMs = 0);

  // Readers, any thread. A new reader starts at the last key frame, else at the newest
  // frame, else at the first frame to come.
  Cursor Start() const;
  // Copies the frame at `cursor` into `bytes` (resized; its memory is reused), its media
  // type into `type` and, when `tick` is given, the time it was published (ms of
  // GetTickCount) into `*tick`, its time stamp into `*media`. A lapped reader is moved to
  // the last key frame (or the newest frame) first. The frame's number is cursor.seq - 1
  // afterwards.
  ReadResult Read(Cursor& cursor, std::vector<uint8_t>& bytes, int& type, uint32_t* tick = nullptr,
                  uint32_t* media = nullptr) const;
  // Where the last key frame stands (seq 0 before the first).
  Cursor LastKey() const;
  // Sequence number of the newest frame, 0 before the first.
  uint64_t Published() const { return Unpack(newest_.load(std::memory_order_acquire)).seq; }
  // Time stamp of the newest frame that had one (not 0), 0 before the first.
  uint32_t NewestMedia() const { return newestMedia_.load(std::memory_order_acquire); }

  // Readers' wake-ups, any thread: sleeps until a frame newer than `seen` (a Published()
  // value) is published, `done()` holds, or `timeoutMs` passed. Whoever changes what
  // `done` reads (a view's state) calls Wake() afterwards.
  template <class Done>
  void WaitForPublish(uint64_t seen, Done done, int timeoutMs) const {
    std::unique_lock<std::mutex> g(waitLock_);
    published_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return Published() != seen || done(); });
  }
  void Wake() const;

  // The index bookkeeping (reports, tests): the next slot to write (0 to 300), the slot
  // written last before the store started again at slot 0 (kNoWrap once the writer passed
  // it again), and the slot of the last key frame (-1 before the first).
  int FrameCount() const { return frameCount_.load(std::memory_order_acquire); }
  int WrapIndex() const { return wrapIndex_.load(std::memory_order_acquire); }
  int LastKeyIndex() const;
  // Byte offset in the area of the frame in `slot` (tests: where frames go).
  uint32_t OffsetOf(int slot) const { return slots_[slot].offset.load(std::memory_order_acquire); }

 private:
  struct Slot {
    std::atomic<uint64_t> seq{0};  // 0 while being written
    std::atomic<uint64_t> cycle{0};
    std::atomic<uint32_t> offset{0};
    std::atomic<int> length{0};
    std::atomic<int> type{0};
    std::atomic<uint32_t> tick{0};  // when it was published
    std::atomic<uint32_t> media{0};  // the server's time stamp
  };
  struct Position {
    int index;
    uint64_t seq;
  };
  static uint64_t Pack(int index, uint64_t seq) { return seq << 16 | static_cast<uint32_t>(index); }
  static Position Unpack(uint64_t v) { return {static_cast<int>(v & 0xffff), v >> 16}; }
  // (cycle, end of the write in progress) in one word.
  static uint64_t Guard(uint64_t cycle, uint32_t end) { return cycle << 24 | end; }

  // Copies the frame `at.seq` from slot `at.index`; false when it is not (or no longer)
  // there.
  bool TryRead(const Position& at, std::vector<uint8_t>& bytes, int& type, uint32_t* tick, uint32_t* media) const;

  uint64_t* words_ = nullptr;  // the area, kAreaBytes rounded up to whole words

  Slot slots_[kSlotCount];
  std::atomic<uint64_t> guard_{0};
  std::atomic<uint64_t> newest_{0};   // Pack(slot, seq) of the newest frame
  std::atomic<uint64_t> lastKey_{0};  // Pack(slot, seq) of the last key frame
  std::atomic<uint32_t> newestMedia_{0};
  std::atomic<int> frameCount_{0};
  std::atomic<int> wrapIndex_{kNoWrap};

  // Orders the readers' checks in WaitForPublish with Wake (guards no data).
  mutable std::mutex waitLock_;
  mutable std::condition_variable published_;

  // -- writer only
  uint64_t seq_ = 0;
  uint64_t cycle_ = 0;
  uint32_t writePos_ = 0;
};

}  // namespace MX
