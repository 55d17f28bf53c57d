// The pipeline player's packet queue and clocks.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "player/pipeline/AVClock.h"
#include "player/pipeline/PacketQueue.h"

using VXA::CAVClock;
using VXA::CPacketQueue;
using VXA::FFPacket;

namespace {
std::vector<uint8_t> Fill(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }
}  // namespace

TEST(PacketQueue, TenthPacketIsRefusedAndNothingIsKept) {
  CPacketQueue queue;
  ASSERT_TRUE(queue.Init());
  // Start lets Put succeed and queues a flush packet ahead of any data, which the first Get takes.
  queue.Start();
  FFPacket p;
  ASSERT_EQ(queue.Get(&p, 0), 1);  // the start's flush packet
  EXPECT_TRUE(p.flush);
  for (int i = 0; i < 9; ++i) {
    const auto data = Fill(1000, static_cast<uint8_t>(i));
    // pts and dts are both set to i, so the later loop can match each packet by its pts and by its
    // fill value.
    ASSERT_EQ(queue.Put(data.data(), 1000, i, i), 0);
  }
  const auto extra = Fill(1000, 0xEE);
  // -10 is the full-queue result; Count and Bytes below show that no part of the refused packet
  // was kept.
  EXPECT_EQ(queue.Put(extra.data(), 1000, 9, 9), -10);
  EXPECT_EQ(queue.Count(), 9);
  // Each stored packet counts as its payload plus kNodeBytes, so nine 1000-byte packets give 9 *
  // (1000 + kNodeBytes).
  EXPECT_EQ(queue.Bytes(), 9 * (1000 + CPacketQueue::kNodeBytes));
  // The consumer holds packet 0 while the producer fills the queue again: the region of
  // the held packet is not reused.
  ASSERT_EQ(queue.Get(&p, 0), 1);
  const auto next = Fill(1000, 0x77);
  // Taking packet 0 freed one slot, so packet 10 fits and packet 11 is refused at nine again.
  ASSERT_EQ(queue.Put(next.data(), 1000, 10, 10), 0);
  EXPECT_EQ(queue.Put(next.data(), 1000, 11, 11), -10);
  // p still reads packet 0's zero fill even though 0x77 packets were written after it was taken.
  EXPECT_EQ(p.data[0], 0);
  EXPECT_EQ(p.data[999], 0);
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(queue.Get(&p, 0), 1);
    EXPECT_EQ(p.pts, i);
    EXPECT_EQ(p.data[500], i);
  }
  ASSERT_EQ(queue.Get(&p, 0), 1);
  EXPECT_EQ(p.data[0], 0x77);
  // With a timeout of 0, Get on an empty queue returns 0 at once instead of waiting.
  EXPECT_EQ(queue.Get(&p, 0), 0);

  // A flush while the consumer holds a packet: nine new packets leave it untouched.
  const auto held = Fill(1000, 0x42);
  ASSERT_EQ(queue.Put(held.data(), 1000, 20, 20), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(queue.Put(held.data(), 1000, 21, 21), 0);
  FFPacket holding;
  ASSERT_EQ(queue.Get(&holding, 0), 1);
  // Flush drops the eight packets still queued; the nine fresh packets then fill the queue while
  // holding keeps its 0x42 bytes.
  queue.Flush();
  const auto fresh = Fill(1000, 0x99);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(queue.Put(fresh.data(), 1000, 30, 30), 0);
  EXPECT_EQ(holding.data[0], 0x42);
  EXPECT_EQ(holding.data[999], 0x42);
  queue.Release(&holding);
}

TEST(PacketQueue, LargePacketIsCopiedToItsOwnBuffer) {
  CPacketQueue queue;
  ASSERT_TRUE(queue.Init());
  queue.Start();
  FFPacket p;
  ASSERT_EQ(queue.Get(&p, 0), 1);
  {
    auto big = Fill(600000, 0x5A);
    big.back() = 0x11;
    ASSERT_EQ(queue.Put(big.data(), 600000, 1, 1), 0);
  }  // the caller's buffer is gone
  // The source vector was destroyed in the block above, so the packet must carry its own copy.
  ASSERT_EQ(queue.Get(&p, 0), 1);
  ASSERT_NE(p.owned, nullptr);
  EXPECT_EQ(p.size, 600000);
  EXPECT_EQ(p.data[0], 0x5A);
  EXPECT_EQ(p.data[599999], 0x11);
  queue.Release(&p);
  // Release frees the packet's own buffer and clears owned, so releasing it twice finds nothing to
  // free.
  EXPECT_EQ(p.owned, nullptr);
}

TEST(PacketQueue, FlushRaisesSerialAndAbortWakesConsumer) {
  CPacketQueue queue;
  ASSERT_TRUE(queue.Init());
  const auto data = Fill(10, 1);
  EXPECT_EQ(queue.Put(data.data(), 10, 0, 0), -1);  // aborted until started
  queue.Start();
  const int first = queue.Serial();
  ASSERT_EQ(queue.Put(data.data(), 10, 0, 0), 0);
  queue.Flush();
  queue.PutFlush();
  // Flush raised the serial by one, and PutFlush queued a flush packet that carries the new
  // serial.
  EXPECT_EQ(queue.Serial(), first + 1);
  FFPacket p;
  ASSERT_EQ(queue.Get(&p, 0), 1);  // Flush dropped the start's flush packet too
  EXPECT_TRUE(p.flush);
  EXPECT_EQ(p.serial, first + 1);
  EXPECT_EQ(queue.Count(), 0);

  // The consumer blocks on the empty queue with a long timeout, and Abort must wake it with -1.
  std::thread consumer([&] { EXPECT_EQ(queue.Get(&p, 10000), -1); });
  queue.Abort();
  consumer.join();
}

TEST(PacketQueue, WaitingConsumerWakesOnPut) {
  CPacketQueue queue;
  ASSERT_TRUE(queue.Init());
  queue.Start();
  FFPacket p;
  ASSERT_EQ(queue.Get(&p, 0), 1);
  int result = 0;
  // Get blocks until the Put below wakes it with the packet whose pts is 42.
  std::thread consumer([&] { result = queue.Get(&p, 10000); });
  const auto data = Fill(10, 3);
  ASSERT_EQ(queue.Put(data.data(), 10, 42, 42), 0);
  consumer.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(p.pts, 42);
}

TEST(AVClock, RunsPausesResumesAndFollowsSerial) {
  std::atomic<int> serial{1};
  CAVClock clock(&serial);
  // Before any Set, Get returns NaN.
  EXPECT_TRUE(std::isnan(clock.Get(0.0)));
  clock.Set(5.0, 1, 10.0);
  // The clock set to 5.0 at time 10.0 reads 5 + (12 - 10) = 7 at time 12.
  EXPECT_DOUBLE_EQ(clock.Get(12.0), 7.0);
  clock.SetPaused(true, 12.0);
  EXPECT_DOUBLE_EQ(clock.Get(20.0), 7.0);
  clock.SetPaused(false, 20.0);
  EXPECT_DOUBLE_EQ(clock.Get(21.0), 8.0);  // the paused time is not counted
  clock.SetSpeed(2.0, 21.0);
  // At speed 2 from time 21, where the clock reads 8, time 22 gives 8 + 2 * 1 = 10.
  EXPECT_DOUBLE_EQ(clock.Get(22.0), 10.0);
  serial = 2;  // a flush: the clock's time belongs to thrown-away data
  EXPECT_TRUE(std::isnan(clock.Get(22.0)));
  // A Set whose serial matches the shared value of 2 makes the clock valid again.
  clock.Set(0.5, 2, 23.0);
  EXPECT_DOUBLE_EQ(clock.Get(23.0), 0.5);
}
