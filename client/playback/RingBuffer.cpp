#include "client/playback/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace MX {

CRingBuffer::CRingBuffer(int slotCount, int blockSize)
    : slotCount(slotCount), blockSize(blockSize), largest(blockSize) {}

CRingBuffer::~CRingBuffer() = default;

int CRingBuffer::Init() {
  std::lock_guard<std::mutex> g(lock);
  if (slotCount < 2 || blockSize <= 0) return -1;
  try {
    slots.assign(static_cast<size_t>(slotCount), RingSlot());
    for (RingSlot& s : slots) s.buffer.assign(static_cast<size_t>(blockSize), 0);
  } catch (...) {
    slots.clear();
    return -1;
  }
  count = wraps = readIndex = writeIndex = generation = 0;
  largest = blockSize;
  closed = false;
  PutLocked(nullptr, 0);
  return 1;
}

int CRingBuffer::Next(int index) {
  if (++index < slotCount) return index;
  ++wraps;
  return 0;
}

bool CRingBuffer::PutLocked(const void* data, int length) {
  RingSlot& slot = slots[static_cast<size_t>(writeIndex)];
  if (data == nullptr) {
    ++generation;
    slot.isMarker = true;
    length = 0;
  } else {
    if (static_cast<int>(slot.buffer.size()) < length) {
      largest = std::max(largest, length);
      try {
        slot.buffer.assign(static_cast<size_t>(largest), 0);
      } catch (...) {
        return false;
      }
    }
    if (length > 0) std::memcpy(slot.buffer.data(), data, static_cast<size_t>(length));
    slot.isMarker = false;
  }
  slot.length = length;
  slot.generation = generation;
  slot.wraps = wraps;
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
  while (count >= slotCount - 1) {
    if (!wait) return 0;
    spaceReady.wait(g);
    if (closed) return -1;
  }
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
    if (slot.isMarker || slot.generation != generation) continue;
    if (slot.length > capacity || out == nullptr) return -3;
    if (slot.length > 0) std::memcpy(out, slot.buffer.data(), static_cast<size_t>(slot.length));
    return slot.length;
  }
}

void CRingBuffer::Reset() {
  std::lock_guard<std::mutex> g(lock);
  if (closed || slots.empty()) return;
  count = 0;
  readIndex = writeIndex = Next(readIndex);
  PutLocked(nullptr, 0);
  spaceReady.notify_all();
}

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
