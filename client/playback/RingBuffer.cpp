/*
 * Bounded queue of copied entries between one producer and one consumer, guarded by one mutex with
 * two condition variables. Each entry is copied into a heap block owned by its slot. A null entry
 * is a marker that raises the generation; Pop drops markers and any entry of an older generation,
 * so a Reset discards everything queued before it. One slot always stays free, so the queue holds
 * at most slotCount - 1 entries.
 */
#include "client/playback/RingBuffer.h"

#include <chrono>
#include <cstring>
#include <new>

namespace MX {

CRingBuffer::CRingBuffer(int slotCount, int blockSize) : slotCount(slotCount), blockSize(blockSize) {}

CRingBuffer::~CRingBuffer() = default;

int CRingBuffer::Init() {
  std::lock_guard<std::mutex> g(lock);
  // Two slots at least, because one always stays free.
  if (slotCount < 2 || blockSize <= 0) return -1;
  try {
    slots.clear();
    slots.resize(static_cast<size_t>(slotCount));
  } catch (...) {
    slots.clear();
    return -1;
  }
  count = readIndex = writeIndex = generation = 0;
  closed = false;
  // The initial marker fills one slot until a Pop skips it.
  PutLocked(nullptr, 0);
  return 1;
}

int CRingBuffer::Next(int index) { return ++index < slotCount ? index : 0; }

bool CRingBuffer::PutLocked(const void* data, int length) {
  RingSlot& slot = slots[static_cast<size_t>(writeIndex)];
  slot.bytes.reset();
  if (data == nullptr) {
    ++generation;
    slot.isMarker = true;
    length = 0;
  } else {
    if (length > 0) {
      // Not zero-filled: every byte is written at once.
      slot.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length)]);
      // On allocation failure, count and writeIndex are unchanged, and Push returns -1.
      if (slot.bytes == nullptr) return false;
      std::memcpy(slot.bytes.get(), data, static_cast<size_t>(length));
    }
    slot.isMarker = false;
  }
  slot.length = length;
  slot.generation = generation;
  ++count;
  writeIndex = Next(writeIndex);
  dataReady.notify_one();
  return true;
}

int CRingBuffer::Push(const void* data, int length, bool wait) {
  if (data == nullptr || length < 0) return -1;
  std::unique_lock<std::mutex> g(lock);
  // An entry that can never fit is refused at once, also when the queue is full.
  if (closed || slots.empty() || length > MaxEntry()) return -1;
  // Full at slotCount - 1 entries: with 8 slots, the eighth Push waits, or returns 0 when it may
  // not wait.
  while (count >= slotCount - 1) {
    if (!wait) return 0;
    spaceReady.wait(g);
    if (closed) return -1;
  }
  // Returns the number of entries after the put, so at least 1.
  return PutLocked(data, length) ? count : -1;
}

int CRingBuffer::Pop(uint8_t* out, int capacity, bool wait) {
  std::unique_lock<std::mutex> g(lock);
  for (;;) {
    if (closed || slots.empty()) return -1;
    if (count <= 0) {
      if (!wait) return -2;
      dataReady.wait(g);
      continue;
    }
    RingSlot& slot = slots[static_cast<size_t>(readIndex)];
    --count;
    readIndex = Next(readIndex);
    spaceReady.notify_one();
    // The slot's room goes with its entry, whatever the outcome.
    std::unique_ptr<uint8_t[]> bytes = std::move(slot.bytes);
    // The entry is consumed even when it is skipped, and the loop goes on to the next one.
    if (slot.isMarker || slot.generation != generation) continue;
    // -3 still consumes the entry, and its bytes are freed. The other codes: -1 closed, -2 empty
    // without waiting.
    if (slot.length > capacity || out == nullptr) return -3;
    if (slot.length > 0) std::memcpy(out, bytes.get(), static_cast<size_t>(slot.length));
    return slot.length;
  }
}

int CRingBuffer::WaitEntry(int timeoutMs) {
  std::unique_lock<std::mutex> g(lock);
  // Finish wakes a waiter too; it then gets 0 when nothing is queued, as it does on time-out.
  const auto ready = [this] { return closed || slots.empty() || count > 0 || finished; };
  if (timeoutMs < 0) {
    dataReady.wait(g, ready);
  } else {
    dataReady.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (closed || slots.empty()) return -1;
  return count > 0 ? 1 : 0;
}

void CRingBuffer::Finish() {
  {
    std::lock_guard<std::mutex> g(lock);
    finished = true;
  }
  dataReady.notify_all();
}

void CRingBuffer::Reset() {
  std::lock_guard<std::mutex> g(lock);
  if (closed || slots.empty()) return;
  count = 0;
  for (RingSlot& slot : slots) slot.bytes.reset();
  // Both indices move to the slot after readIndex, every block is freed, and the new marker raises
  // the generation, so the entries a Pop was about to read are dropped.
  readIndex = writeIndex = Next(readIndex);
  PutLocked(nullptr, 0);
  spaceReady.notify_all();
}

// Wakes all waiters; from now on Push, Pop and WaitEntry return -1.
void CRingBuffer::Close() {
  {
    std::lock_guard<std::mutex> g(lock);
    closed = true;
  }
  dataReady.notify_all();
  spaceReady.notify_all();
}

int CRingBuffer::Count() {
  std::lock_guard<std::mutex> g(lock);
  return count;
}

}  // namespace MX
