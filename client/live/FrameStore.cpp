#include "client/live/FrameStore.h"

#include <sys/mman.h>

#include <cstring>

#include "foundation/platform/Platform.h"

namespace MX {

namespace {

constexpr uint32_t kWordBytes = 8;
constexpr uint32_t kAreaWords = (CFrameStore::kAreaBytes + kWordBytes - 1) / kWordBytes;

uint32_t AlignUp(uint32_t bytes) { return (bytes + kWordBytes - 1) & ~(kWordBytes - 1); }

// Byte copies into and out of the area, one atomic word at a time (release stores,
// acquire loads: a reader that sees any word of a new write also sees the guards the
// writer raised before it); `offset` is a whole number of words. The last word is
// written whole: the rest of it is padding.
void CopyIn(uint64_t* words, uint32_t offset, const uint8_t* src, uint32_t length) {
  uint64_t* out = words + offset / kWordBytes;
  for (uint32_t done = 0; done < length; done += kWordBytes, ++out) {
    uint64_t w = 0;
    std::memcpy(&w, src + done, length - done < kWordBytes ? length - done : kWordBytes);
    __atomic_store_n(out, w, __ATOMIC_RELEASE);
  }
}

void CopyOut(const uint64_t* words, uint32_t offset, uint8_t* dst, uint32_t length) {
  const uint64_t* in = words + offset / kWordBytes;
  for (uint32_t done = 0; done < length; done += kWordBytes, ++in) {
    uint64_t w = __atomic_load_n(in, __ATOMIC_ACQUIRE);
    std::memcpy(dst + done, &w, length - done < kWordBytes ? length - done : kWordBytes);
  }
}

}  // namespace

// Anonymous pages: zero, and each page is only backed once a frame reaches it, so that
// a wall of new receivers does not clear megabytes at start-up.
CFrameStore::CFrameStore() {
  void* area = mmap(nullptr, kAreaWords * kWordBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area != MAP_FAILED) words_ = static_cast<uint64_t*>(area);
}

CFrameStore::~CFrameStore() {
  if (words_ != nullptr) munmap(words_, kAreaWords * kWordBytes);
}

int CFrameStore::LastKeyIndex() const {
  uint64_t key = lastKey_.load(std::memory_order_acquire);
  return key == 0 ? -1 : Unpack(key).index;
}

void CFrameStore::Wake() const {
  // Taking the lock once orders this wake-up after a reader's check of its condition.
  { std::lock_guard<std::mutex> g(waitLock_); }
  published_.notify_all();
}

bool CFrameStore::Publish(int type, const void* data, int length, uint32_t mediaMs) {
  if (words_ == nullptr || length <= 0 || static_cast<uint32_t>(length) > kAreaBytes) return false;
  const uint32_t bytes = static_cast<uint32_t>(length);
  int count = frameCount_.load(std::memory_order_relaxed);
  uint32_t pos = writePos_;
  if (pos + bytes > kStoreBytes || count >= kSlotCount) {
    wrapIndex_.store(count - 1, std::memory_order_release);
    pos = 0;
    count = 0;
    ++cycle_;
    frameCount_.store(0, std::memory_order_release);
  }
  Slot& slot = slots_[count];
  const uint64_t seq = ++seq_;
  // Both guards go up before any field or byte changes; the release stores that follow
  // carry them to every reader that sees a changed field or byte.
  slot.seq.store(0, std::memory_order_relaxed);
  guard_.store(Guard(cycle_, pos + bytes), std::memory_order_relaxed);
  slot.cycle.store(cycle_, std::memory_order_release);
  slot.offset.store(pos, std::memory_order_release);
  slot.length.store(length, std::memory_order_release);
  slot.type.store(type, std::memory_order_release);
  slot.tick.store(HBX2::Platform::GetTickCount(), std::memory_order_release);
  slot.media.store(mediaMs, std::memory_order_release);
  CopyIn(words_, pos, static_cast<const uint8_t*>(data), bytes);
  slot.seq.store(seq, std::memory_order_release);
  writePos_ = AlignUp(pos + bytes);
  if (type == 0) lastKey_.store(Pack(count, seq), std::memory_order_release);
  if (mediaMs != 0) newestMedia_.store(mediaMs, std::memory_order_release);
  newest_.store(Pack(count, seq), std::memory_order_release);
  Wake();
  if (count == wrapIndex_.load(std::memory_order_relaxed)) wrapIndex_.store(kNoWrap, std::memory_order_release);
  frameCount_.store(count + 1, std::memory_order_release);
  return true;
}

CFrameStore::Cursor CFrameStore::Start() const {
  uint64_t key = lastKey_.load(std::memory_order_acquire);
  uint64_t newest = newest_.load(std::memory_order_acquire);
  uint64_t from = key != 0 ? key : newest;
  Cursor cursor;
  if (from == 0) return cursor;  // nothing yet: the first frame to come
  Position at = Unpack(from);
  cursor.index = at.index;
  cursor.seq = at.seq;
  return cursor;
}

bool CFrameStore::TryRead(const Position& at, std::vector<uint8_t>& bytes, int& type, uint32_t* tick,
                          uint32_t* media) const {
  if (at.index < 0 || at.index >= kSlotCount) return false;
  const Slot& slot = slots_[at.index];
  if (slot.seq.load(std::memory_order_acquire) != at.seq) return false;
  const uint64_t cycle = slot.cycle.load(std::memory_order_acquire);
  const uint32_t offset = slot.offset.load(std::memory_order_acquire);
  const int length = slot.length.load(std::memory_order_acquire);
  const int frameType = slot.type.load(std::memory_order_acquire);
  const uint32_t frameTick = slot.tick.load(std::memory_order_acquire);
  const uint32_t frameMedia = slot.media.load(std::memory_order_acquire);
  if (length <= 0 || offset + static_cast<uint32_t>(length) > kAreaBytes) return false;
  bytes.resize(static_cast<size_t>(length));
  CopyOut(words_, offset, bytes.data(), static_cast<uint32_t>(length));
  // A changed field or byte seen above makes the changed guards visible here.
  if (slot.seq.load(std::memory_order_relaxed) != at.seq) return false;
  const uint64_t guard = guard_.load(std::memory_order_relaxed);
  const uint64_t writerCycle = guard >> 24;
  const uint32_t writerEnd = static_cast<uint32_t>(guard & 0xffffff);
  // Same cycle: the writer is beyond the frame. Next cycle: it has not reached it yet.
  bool intact = writerCycle == cycle || (writerCycle == cycle + 1 && writerEnd <= offset);
  if (!intact) return false;
  type = frameType;
  if (tick != nullptr) *tick = frameTick;
  if (media != nullptr) *media = frameMedia;
  return true;
}

CFrameStore::Cursor CFrameStore::LastKey() const {
  Position key = Unpack(lastKey_.load(std::memory_order_acquire));
  Cursor cursor;
  cursor.index = key.index;
  cursor.seq = key.seq;
  return cursor;
}

CFrameStore::ReadResult CFrameStore::Read(Cursor& cursor, std::vector<uint8_t>& bytes, int& type,
                                          uint32_t* tick, uint32_t* media) const {
  Position newest = Unpack(newest_.load(std::memory_order_acquire));
  if (newest.seq < cursor.seq) return kNothing;
  // Published: the frame is where the cursor points or, after a wrap, in slot 0.
  for (int index : {cursor.index, 0}) {
    if (TryRead({index, cursor.seq}, bytes, type, tick, media)) {
      cursor.index = index + 1;
      cursor.seq += 1;
      return kFrame;
    }
  }
  // Lapped: on from the last key frame after the cursor, or from the newest frame.
  Position key = Unpack(lastKey_.load(std::memory_order_acquire));
  for (const Position& at : {key, newest}) {
    if (at.seq < cursor.seq) continue;
    if (TryRead(at, bytes, type, tick, media)) {
      cursor.index = at.index + 1;
      cursor.seq = at.seq + 1;
      return kFrame;
    }
  }
  // Overwritten again meanwhile: wait for the next frame.
  cursor.index = newest.index + 1;
  cursor.seq = newest.seq + 1;
  return kNothing;
}

}  // namespace MX
