/*
 * Tests CMapEntity and CVectorEntity, the containers of CEntity objects. Each test builds Item
 * entities whose destructor bumps g_deleted, so the count shows which container calls delete what
 * they hold. The containers delete on Remove, on Clear and on their own destruction. The tests
 * also cover how a map finds entities by their key, how a vector compares pointers, and what holds
 * when four threads share the containers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Entity.h"

using namespace HBX2;

namespace {

// Counts Item destructions across the process. The fixture's SetUp zeroes it, so each test sees
// only the deletions it causes.
std::atomic<int> g_deleted{0};

class Item : public CEntity {
 public:
  // Sets the inherited key field, which is the key that the map files the entity under and that
  // Find matches.
  explicit Item(const std::string& k = "") { key = k; }
  ~Item() override { ++g_deleted; }
};

class EntityTest : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted = 0; }
};

TEST_F(EntityTest, MapFindAddRemove) {
  CMapEntity map;
  EXPECT_EQ(map.Find("never"), nullptr);
  auto* a = new Item("a");
  map.Add(a);
  EXPECT_EQ(map.Find("a"), a);
  map.Remove(a);
  EXPECT_EQ(g_deleted.load(), 1);
  EXPECT_EQ(map.Find("a"), nullptr);
  EXPECT_EQ(map.Count(), 0);
}

TEST_F(EntityTest, MapKeepsTheFirstEntityOfAKey) {
  CMapEntity map;
  auto* first = new Item("k");
  auto* second = new Item("k");
  map.Add(first);
  // A second Add under a key already held does not replace the first entity. The map keeps
  // pointing at `first`.
  map.Add(second);
  EXPECT_EQ(map.Find("k"), first);
  // Removing the entity that was not inserted touches neither of them.
  map.Remove(second);
  EXPECT_EQ(g_deleted.load(), 0);
  EXPECT_EQ(map.Find("k"), first);
  // The map never took `second`, and removing it deleted nothing, so the test frees it itself.
  delete second;
}

TEST_F(EntityTest, MapKeysCompareBytewise) {
  CMapEntity map;
  map.Add(new Item("abc"));
  map.Add(new Item("ABC"));
  // A three-byte key with an embedded NUL is a key of its own. Find("a") returning null shows that
  // keys are not cut at the NUL.
  map.Add(new Item(std::string("a\0b", 3)));
  EXPECT_EQ(map.Count(), 3);
  EXPECT_NE(map.Find(std::string("a\0b", 3)), nullptr);
  EXPECT_EQ(map.Find("a"), nullptr);
}

TEST_F(EntityTest, VectorContainsComparesPointersOnly) {
  CVectorEntity vec;
  auto* a = new Item;
  // A null entry is stored, yet Contains(nullptr) still answers false.
  vec.Add(nullptr);
  vec.Add(a);
  EXPECT_FALSE(vec.Contains(nullptr));
  EXPECT_FALSE(vec.Contains(0));
  EXPECT_TRUE(vec.Contains(a));
  // A made-up handle is compared, never dereferenced.
  EXPECT_FALSE(vec.Contains(reinterpret_cast<const void*>(static_cast<uintptr_t>(0x1234))));
  // Clear deleted one entity: only `a` is a real Item, and the null entry adds nothing to the
  // count.
  vec.Clear();
  EXPECT_EQ(g_deleted.load(), 1);
  EXPECT_EQ(vec.Count(), 0);
}

TEST_F(EntityTest, DestroyingAContainerDeletesItsEntities) {
  {
    CMapEntity map;
    map.Add(new Item("1"));
    map.Add(new Item("2"));
    map.Add(new Item("3"));
  }
  EXPECT_EQ(g_deleted.load(), 3);
  {
    CVectorEntity vec;
    vec.Add(new Item);
    vec.Add(new Item);
    vec.Add(new Item);
  }
  EXPECT_EQ(g_deleted.load(), 6);
}

TEST_F(EntityTest, ConcurrentUseFromManyThreads) {
  CMapEntity map;
  CVectorEntity vec;
  std::vector<std::thread> threads;
  // Each of the 4 threads adds 500 keyed items and removes the 250 with even i. That leaves 4*250
  // in the map and 4*250 deletions. The vector keeps all 4*500.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::string key = std::to_string(t) + ":" + std::to_string(i);
        auto* e = new Item(key);
        map.Add(e);
        EXPECT_EQ(map.Find(key), e);
        if (i % 2 == 0) map.Remove(e);
        auto* v = new Item;
        vec.Add(v);
        EXPECT_TRUE(vec.Contains(v));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(map.Count(), 4 * 250);
  EXPECT_EQ(vec.Count(), 4 * 500);
  EXPECT_EQ(g_deleted.load(), 4 * 250);
}

}  // namespace
