// CPacketQueue: one packet queue of the pipeline player (kind 2). One producer (the input
// caller) and one consumer (the decode thread, or the sound output's thread for audio).
//
// Packets up to kRegionBytes are copied into the queue's slab of kRegions regions, used
// in turn; larger packets get an allocation of their own. A region stays taken while its
// packet is queued or held by the consumer (until Release), so a flush never lets the
// producer overwrite the packet the consumer is reading. A queue holds at most
// kMaxPackets data packets: with the one the consumer holds, a region is always free. A flush packet increments the serial: packets and
// pictures of an older serial belong to data that was thrown away.
//
// All members are guarded by `lock`; Get waits on `wake` with the lock released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace VXA {

struct FFPacket {
  const uint8_t* data = nullptr;  // slab region, `owned`, or null for a flush packet
  int size = 0;                   // bytes
  int64_t pts = 0;                // presentation time, ms as given by the host
  int64_t dts = 0;
  int serial = 0;
  bool flush = false;
  uint8_t* owned = nullptr;  // own copy of a packet above kRegionBytes; freed by Release
  int region = -1;           // slab region holding the data, or -1
};

class CPacketQueue {
 public:
  static constexpr int kMaxPackets = 9;
  static constexpr int kRegionBytes = 512000;
  static constexpr int kRegions = 10;
  static constexpr int kNodeBytes = 88;  // accounted per queued packet besides its data

  CPacketQueue() = default;
  ~CPacketQueue();
  CPacketQueue(const CPacketQueue&) = delete;
  CPacketQueue& operator=(const CPacketQueue&) = delete;

  // Allocates the slab; the queue starts aborted. false without memory.
  bool Init();
  // Clears abort and puts a flush packet.
  void Start();
  // Sets abort and wakes a waiting consumer.
  void Abort();
  // Drops every queued packet.
  void Flush();
  // 0 queued; -10 full (kMaxPackets queued, nothing kept); -1 aborted or no memory or bad
  // size.
  int Put(const uint8_t* data, int size, int64_t pts, int64_t dts);
  // Increments the serial and queues a flush packet carrying it. Never refused.
  void PutFlush();
  // < 0 aborted, 0 no packet (after timeoutMs, or at once when timeoutMs is 0), > 0 a
  // packet in *out. The packet's data stays valid until Release. While *hold is true
  // (a paused consumer) no packet is taken and the call returns 0.
  int Get(FFPacket* out, int timeoutMs, const std::atomic<bool>* hold = nullptr);
  // Wakes a waiting consumer so that it looks at its hold flag again.
  void Wake();
  // The consumer is done with a packet: its region is free again, its own allocation
  // freed.
  void Release(FFPacket* packet);

  // Data packets queued (flush packets not counted).
  int Count() const;
  int Bytes() const;
  int Serial() const { return serial.load(std::memory_order_acquire); }
  // For the clocks that follow this queue.
  const std::atomic<int>* SerialRef() const { return &serial; }
  bool Aborted() const;

 private:
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<FFPacket> packets;
  int dataCount = 0;  // packets without the flush packets
  int bytes = 0;
  bool abort = true;
  std::atomic<int> serial{0};  // written under lock, read by the clocks without it
  std::vector<uint8_t> slab;
  int regionCursor = 0;  // next region to try
  bool regionTaken[kRegions] = {};
};

}  // namespace VXA
