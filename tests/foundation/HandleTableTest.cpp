/*
 * Tests CHandleTable, which maps int handles to stored values. Handles start at a configurable
 * positive value and rise. They are never reused, and the table returns 0 once they run out. Find
 * and Remove return an empty value for an unknown handle. With shared_ptr values, a Find result
 * keeps the object alive after Remove. The tests also cover FindHandle, All, RemoveAll and adding
 * and removing from four threads at once.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "foundation/HandleTable.h"

using namespace HBX2;

namespace {

struct Obj {
  int value;
};

TEST(HandleTableTest, HandlesArePositiveAndNeverReused) {
  CHandleTable<std::shared_ptr<Obj>> table;
  std::set<int> seen;
  for (int i = 0; i < 100; ++i) {
    int h = table.Add(std::make_shared<Obj>(Obj{i}));
    EXPECT_GT(h, 0);
    EXPECT_TRUE(seen.insert(h).second) << h;
    // Every third handle is removed as it is made. The final Add still gets an unseen value, so
    // freed handles are not issued again.
    if (i % 3 == 0) table.Remove(h);
  }
  int h = table.Add(std::make_shared<Obj>(Obj{7}));
  EXPECT_EQ(seen.count(h), 0u);
}

TEST(HandleTableTest, LookupIsTheValidation) {
  CHandleTable<std::shared_ptr<Obj>> table;
  int h = table.Add(std::make_shared<Obj>(Obj{42}));
  ASSERT_NE(table.Find(h), nullptr);
  EXPECT_EQ(table.Find(h)->value, 42);
  // The bad handles are zero, negatives, h + 1 (never issued) and INT_MAX. Each is rejected by the
  // same lookup.
  for (int bad : {0, -1, -2, -4, h + 1, INT_MAX}) EXPECT_EQ(table.Find(bad), nullptr) << bad;
  auto removed = table.Remove(h);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(table.Find(h), nullptr);
  // A second Remove of the same handle finds nothing and returns null.
  EXPECT_EQ(table.Remove(h), nullptr);
}

TEST(HandleTableTest, LookupPinsTheObjectAfterRemoval) {
  CHandleTable<std::shared_ptr<Obj>> table;
  int h = table.Add(std::make_shared<Obj>(Obj{5}));
  // Find gives a shared_ptr copy, so `held` keeps the object alive after Remove. Only held.reset()
  // expires `watch`.
  std::shared_ptr<Obj> held = table.Find(h);
  std::weak_ptr<Obj> watch = held;
  table.Remove(h);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(held->value, 5);
  held.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(HandleTableTest, FirstHandleAndExhaustion) {
  CHandleTable<Obj*> players(2);
  Obj o{1};
  EXPECT_EQ(players.Add(&o), 2);
  // A first handle of -5 is not used as given: the first Add returns 1.
  CHandleTable<Obj*> bad(-5);
  EXPECT_EQ(bad.Add(&o), 1);

  // Starting at INT_MAX - 2 gives two handles. The third Add returns 0 instead of wrapping, and
  // Count stays 2, so the failed Add stored nothing.
  CHandleTable<Obj*> nearEnd(INT_MAX - 2);
  EXPECT_EQ(nearEnd.Add(&o), INT_MAX - 2);
  EXPECT_EQ(nearEnd.Add(&o), INT_MAX - 1);
  EXPECT_EQ(nearEnd.Add(&o), 0) << "out of handles: no wrap to used values";
  EXPECT_EQ(nearEnd.Count(), 2u);
}

TEST(HandleTableTest, SearchesAndBulkRemoval) {
  CHandleTable<std::shared_ptr<Obj>> table;
  int a = table.Add(std::make_shared<Obj>(Obj{1}));
  int b = table.Add(std::make_shared<Obj>(Obj{2}));
  EXPECT_EQ(table.FindHandle([](const std::shared_ptr<Obj>& p) { return p->value == 2; }), b);
  // When no value matches, FindHandle returns 0, the value no valid handle has.
  EXPECT_EQ(table.FindHandle([](const std::shared_ptr<Obj>& p) { return p->value == 3; }), 0);
  EXPECT_EQ(table.All().size(), 2u);
  // RemoveAll hands back both values and leaves the table empty, so earlier handles no longer
  // resolve.
  auto all = table.RemoveAll();
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Find(a), nullptr);
}

TEST(HandleTableTest, ConcurrentAddFindRemove) {
  CHandleTable<std::shared_ptr<Obj>> table;
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> handles(4);
  for (int t = 0; t < 4; ++t) {
    // 4 threads add 1000 values each and remove those with odd i. All 4000 handles must differ,
    // and 2000 entries remain.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        int h = table.Add(std::make_shared<Obj>(Obj{i}));
        handles[t].push_back(h);
        auto p = table.Find(h);
        EXPECT_TRUE(p && p->value == i);
        if (i % 2) table.Remove(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (auto& v : handles) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(table.Count(), 2000u);
}

}  // namespace
