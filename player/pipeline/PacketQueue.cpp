/*
 * A bounded packet queue. Init allocates the slab and leaves the queue aborted. Start clears abort
 * and queues a flush packet that bumps the serial. Put copies data into a free slab region or its
 * own allocation, and Get hands out the front packet, waiting on the condition variable until a
 * packet, the timeout, abort or the hold flag. The consumer must Release each packet it took,
 * since its region stays taken until then.
 */
#include "player/pipeline/PacketQueue.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace VXA {

// Frees only queued packets; one the consumer holds stays its to Release.
CPacketQueue::~CPacketQueue() { Flush(); }

bool CPacketQueue::Init() {
  std::lock_guard<std::mutex> guard(lock);
  try {
    // 512000 bytes times 10 regions: 5,120,000 bytes.
    slab.assign(static_cast<size_t>(kRegionBytes) * kRegions, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Put is refused until Start clears abort.
  abort = true;
  regionCursor = 0;
  for (bool& taken : regionTaken) taken = false;
  return true;
}

void CPacketQueue::Start() {
  {
    std::lock_guard<std::mutex> guard(lock);
    abort = false;
  }
  PutFlush();
}

void CPacketQueue::Abort() {
  std::lock_guard<std::mutex> guard(lock);
  abort = true;
  wake.notify_all();
}

void CPacketQueue::Flush() {
  std::lock_guard<std::mutex> guard(lock);
  for (FFPacket& p : packets) {
    // A packet the consumer holds is not in the deque, so its region stays taken here.
    if (p.region >= 0) regionTaken[p.region] = false;
    std::free(p.owned);
  }
  packets.clear();
  bytes = 0;
  dataCount = 0;
}

int CPacketQueue::Put(const uint8_t* data, int size, int64_t pts, int64_t dts) {
  if (!data || size <= 0) return -1;
  std::lock_guard<std::mutex> guard(lock);
  if (abort || slab.empty()) return -1;
  // Only data packets count; flush packets never make the queue full.
  if (dataCount >= kMaxPackets) return -10;
  FFPacket p;
  p.size = size;
  p.pts = pts;
  p.dts = dts;
  p.serial = serial.load(std::memory_order_relaxed);
  int region = -1;
  if (size <= kRegionBytes) {
    // The search starts at the cursor and wraps: cursor 8 with region 8 taken and 9 free picks 9,
    // and the cursor becomes 0.
    for (int i = 0; i < kRegions && region < 0; ++i) {
      const int candidate = (regionCursor + i) % kRegions;
      if (!regionTaken[candidate]) region = candidate;
    }
  }
  if (region >= 0) {
    uint8_t* start = slab.data() + static_cast<size_t>(region) * kRegionBytes;
    std::memcpy(start, data, static_cast<size_t>(size));
    p.data = start;
    p.region = region;
    regionTaken[region] = true;
    regionCursor = (region + 1) % kRegions;
  } else {
    // Reached when the packet exceeds kRegionBytes or every region is taken.
    p.owned = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!p.owned) return -1;
    std::memcpy(p.owned, data, static_cast<size_t>(size));
    p.data = p.owned;
  }
  packets.push_back(p);
  ++dataCount;
  // A 1000-byte packet adds 1088 to bytes.
  bytes += size + kNodeBytes;
  wake.notify_one();
  return 0;
}

void CPacketQueue::PutFlush() {
  std::lock_guard<std::mutex> guard(lock);
  FFPacket p;
  p.flush = true;
  // The flush packet carries the new serial (3 becomes 4), marking where the current data begins.
  p.serial = serial.fetch_add(1, std::memory_order_acq_rel) + 1;
  packets.push_back(p);
  bytes += kNodeBytes;
  wake.notify_one();
}

int CPacketQueue::Get(FFPacket* out, int timeoutMs, const std::atomic<bool>* hold) {
  std::unique_lock<std::mutex> guard(lock);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (abort) return -1;
    // Checked before the packets, so a held consumer takes nothing even when packets are queued.
    if (hold && hold->load(std::memory_order_acquire)) return 0;
    if (!packets.empty()) {
      *out = packets.front();
      packets.pop_front();
      // A flush packet has size 0, so only its kNodeBytes come off, matching PutFlush.
      bytes -= out->size + kNodeBytes;
      if (!out->flush) --dataCount;
      return 1;
    }
    // With a zero timeout an empty queue returns at once; a packet that arrives as the wait times
    // out is still taken on the next pass.
    if (timeoutMs <= 0 || wake.wait_until(guard, until) == std::cv_status::timeout) {
      if (abort) return -1;
      if (packets.empty()) return 0;
    }
  }
}

void CPacketQueue::Wake() {
  std::lock_guard<std::mutex> guard(lock);
  wake.notify_all();
}

void CPacketQueue::Release(FFPacket* packet) {
  // The lock guards only the region table; the owned copy belongs to the consumer alone.
  if (packet->region >= 0) {
    std::lock_guard<std::mutex> guard(lock);
    regionTaken[packet->region] = false;
    packet->region = -1;
  }
  std::free(packet->owned);
  packet->owned = nullptr;
  packet->data = nullptr;
}

int CPacketQueue::Count() const {
  std::lock_guard<std::mutex> guard(lock);
  return dataCount;
}

int CPacketQueue::Bytes() const {
  std::lock_guard<std::mutex> guard(lock);
  return bytes;
}

bool CPacketQueue::Aborted() const {
  std::lock_guard<std::mutex> guard(lock);
  return abort;
}

}  // namespace VXA
