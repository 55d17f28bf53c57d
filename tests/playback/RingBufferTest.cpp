// CRingBuffer: capacity, reset, size limit and closing, with the receiver's real sizes
// (300 slots of 204,800 bytes).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "client/playback/RingBuffer.h"

namespace {

// These are the receiver's real sizes: 300 slots of 204,800 bytes.
constexpr int kSlots = 300;
constexpr int kBlock = 204800;

// Every byte equals the tag, so the first byte popped tells which entry came out.
std::vector<uint8_t> Entry(int tag, size_t size = 16) { return std::vector<uint8_t>(size, static_cast<uint8_t>(tag)); }

// Resident memory of this process, KiB.
long ResidentKiB() {
  // The second field of statm is resident pages; the code counts each page as 4 KiB.
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

// The tag of the next entry, -1 when none.
int PopTag(MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
  // This pop does not wait. Any result of 0 or below, including the -2 of an empty ring, becomes
  // -1.
  int n = ring.Pop(out.data(), static_cast<int>(out.size()), false);
  return n > 0 ? out[0] : -1;
}

TEST(RingBuffer, Table) {
  struct Case {
    const char* name;
    std::function<void(MX::CRingBuffer&, std::vector<uint8_t>&)> check;
  };
  const std::vector<Case> cases = {
      {"300 slots hold 299 entries (the start marker and 298 frames); the next push without waiting gets 0",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         int last = 0;
         // 298 pushes: the last returns 299, the marker plus 298 frames.
         for (int i = 0; i < kSlots - 2; ++i) last = ring.Push(Entry(i).data(), 16, false);
         EXPECT_EQ(last, kSlots - 1);
         EXPECT_EQ(ring.Push(Entry(1).data(), 16, false), 0);
         EXPECT_EQ(PopTag(ring, out), 0) << "the first frame; the marker is skipped";
         EXPECT_GT(ring.Push(Entry(7).data(), 16, false), 0) << "a pop makes room";
       }},
      {"after Reset the next pop is the first entry pushed after it",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         for (int i = 1; i <= 5; ++i) ring.Push(Entry(i).data(), 16, false);
         EXPECT_EQ(PopTag(ring, out), 1);
         // Reset drops the entries tagged 2 to 5 that were still queued.
         ring.Reset();
         EXPECT_EQ(PopTag(ring, out), -1);
         ring.Push(Entry(42).data(), 16, false);
         ring.Push(Entry(43).data(), 16, false);
         EXPECT_EQ(PopTag(ring, out), 42);
         EXPECT_EQ(PopTag(ring, out), 43);
         EXPECT_EQ(PopTag(ring, out), -1);
       }},
      {"entries up to twice the block size are queued whole; larger ones are refused with -1",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         // 2 * kBlock is 409,600 bytes; the 77 in the last byte proves the entry came back whole.
         std::vector<uint8_t> big = Entry(9, 2 * kBlock);
         big.back() = 77;
         EXPECT_GT(ring.Push(big.data(), static_cast<int>(big.size()), false), 0);
         EXPECT_EQ(ring.Push(big.data(), 2 * kBlock + 1, false), -1);
         ASSERT_EQ(ring.Pop(out.data(), static_cast<int>(out.size()), false), 2 * kBlock);
         EXPECT_EQ(out[2 * kBlock - 1], 77);
         // An empty ring answers a pop that does not wait with -2.
         EXPECT_EQ(ring.Pop(out.data(), static_cast<int>(out.size()), false), -2);
       }},
      {"memory follows what is queued: an empty ring and a ring full of small entries hold no frame room",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         // `ring` is the table's; a second one, made here, is measured from its start.
         long before = ResidentKiB();
         // A fresh ring is measured here. Its 300 slots of 204,800 bytes would come to about
         // 60,000 KiB if allocated up front, far over the 4096 KiB limit checked below.
         MX::CRingBuffer fresh(kSlots, kBlock);
         ASSERT_EQ(fresh.Init(), 1);
         long empty = ResidentKiB() - before;
         for (int i = 0; i < kSlots - 2; ++i) ASSERT_GT(fresh.Push(Entry(i, 1000).data(), 1000, false), 0);
         long full = ResidentKiB() - before;
         std::printf("resident growth: empty ring %ld KiB, 298 entries of 1000 bytes %ld KiB\n", empty, full);
         EXPECT_LT(empty, 4096);
         EXPECT_LT(full, 4096);
         EXPECT_EQ(fresh.Pop(out.data(), static_cast<int>(out.size()), false), 1000);
       }},
      {"a waiting pop ends when the buffer is closed, and so does a waiting push on a full buffer",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         // The pop waits on the empty ring and is still pending after 100 ms.
         auto pop = std::async(std::launch::async, [&] { return ring.Pop(out.data(), 16, true); });
         EXPECT_EQ(pop.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
         for (int i = 0; i < kSlots - 2; ++i) ring.Push(Entry(i).data(), 16, false);
         // The waiting pop took one frame (and the marker); fill the room again.
         ASSERT_EQ(pop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
         EXPECT_EQ(pop.get(), 16);
         // The loop refills until Push returns 0 for full, or -1.
         while (ring.Push(Entry(1).data(), 16, false) > 0) {
         }
         // This push waits on the full ring; only Close can end it.
         auto push = std::async(std::launch::async, [&] { return ring.Push(Entry(2).data(), 16, true); });
         EXPECT_EQ(push.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
         ring.Close();
         ASSERT_EQ(push.wait_for(std::chrono::seconds(5)), std::future_status::ready);
         EXPECT_EQ(push.get(), -1);
         // After Close, a pop that waits returns -1 at once, even with entries still queued.
         EXPECT_EQ(ring.Pop(out.data(), 16, true), -1);
       }},
      {"a wait for an entry ends with 0 at its time limit, with 1 at a push, and with 0 at once when the "
       "writer finished and all was popped; -1 once closed",
       [](MX::CRingBuffer& ring, std::vector<uint8_t>& out) {
         EXPECT_EQ(PopTag(ring, out), -1) << "the start marker goes";
         const auto start = std::chrono::steady_clock::now();
         // 50 ms with no entry returns 0; the 45 ms floor leaves slack for the timer.
         EXPECT_EQ(ring.WaitEntry(50), 0);
         EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
         auto wait = std::async(std::launch::async, [&] { return ring.WaitEntry(10000); });
         EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
         ring.Push(Entry(5).data(), 16, false);
         ASSERT_EQ(wait.wait_for(std::chrono::seconds(5)), std::future_status::ready);
         EXPECT_EQ(wait.get(), 1);
         // Finish marks the writer as done but keeps what is queued, so WaitEntry still sees the
         // entry tagged 5.
         ring.Finish();
         EXPECT_EQ(ring.WaitEntry(), 1) << "what was queued is still there";
         EXPECT_EQ(PopTag(ring, out), 5);
         // This wait runs on its own thread, so a hang fails after 5 s instead of blocking the
         // test.
         auto drained = std::async(std::launch::async, [&] { return ring.WaitEntry(); });
         ASSERT_EQ(drained.wait_for(std::chrono::seconds(5)), std::future_status::ready);
         EXPECT_EQ(drained.get(), 0);
         ring.Close();
         EXPECT_EQ(ring.WaitEntry(), -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a ring of its own, which Init reports ready with 1.
    MX::CRingBuffer ring(kSlots, kBlock);
    ASSERT_EQ(ring.Init(), 1);
    // The output buffer is sized for the largest entry the ring accepts, 2 * kBlock.
    std::vector<uint8_t> out(2 * kBlock);
    c.check(ring, out);
  }
}

}  // namespace
