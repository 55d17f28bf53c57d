// The live views' overload policy on tables of frame sequences: no store, no player, no
// clock (every time is given).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/live/FeedPolicy.h"

namespace {

using Policy = MX::CFeedPolicy;

// One frame read: its kind ('K' key, 'r' picture others refer to, 'd' one nothing refers
// to, 'a' audio), time stamp, the newest time stamp, lag, and what the store knows.
struct Row {
  char kind;
  uint32_t time, newest, lag;
  Policy::Action expected;
  bool newerKey = false;
  bool afterLoss = false;
};

Policy::Frame FrameOf(const Row& r) {
  Policy::Frame f;
  f.video = r.kind != 'a';
  f.key = r.kind == 'K';
  f.disposable = r.kind == 'd';
  f.newerKey = r.newerKey;
  f.afterLoss = r.afterLoss;
  f.time = r.time;
  f.newest = r.newest;
  f.lagMs = r.lag;
  return f;
}

// Two key frames 2 s apart, read on time: the interval is known from then on.
std::vector<Row> LearnTwoSecondGroups(uint32_t from) {
  return {{'K', from, from, 0, Policy::kFeed}, {'r', from + 40, from + 40, 0, Policy::kFeed},
          {'K', from + 2000, from + 2000, 0, Policy::kFeed}};
}

std::vector<Row> Join(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr auto kFeed = Policy::kFeed;
constexpr auto kSkip = Policy::kSkip;
constexpr auto kDrain = Policy::kDrain;
constexpr auto kCatchUp = Policy::kCatchUp;

struct Case {
  std::string name;
  std::vector<Row> rows;
};

TEST(LiveFeedPolicy, FrameSequencesOfOneView) {
  const std::vector<Case> cases = {
      {"a view that keeps up decodes everything, pictures nothing refers to included",
       {{'K', 0, 0, 0, kFeed}, {'r', 40, 40, 5, kFeed}, {'d', 80, 80, 30, kFeed}, {'a', 90, 90, 500, kFeed}}},
      {"a frame behind, pictures nothing refers to are left out, and only they",
       {{'K', 0, 0, 0, kFeed}, {'d', 40, 80, 50, kSkip}, {'r', 80, 120, 50, kFeed}, {'d', 120, 120, 10, kFeed}}},
      {"behind with the next key frame near: the tail is given up at once, the held pictures put out",
       Join(LearnTwoSecondGroups(0),
            {{'r', 3640, 3840, 200, kDrain}, {'d', 3680, 3880, 200, kSkip}, {'r', 3720, 3900, 180, kSkip},
             {'a', 3730, 3900, 170, kFeed}, {'K', 4000, 4000, 0, kFeed}, {'r', 4040, 4040, 0, kFeed}})},
      {"behind with the next key frame far: decodes on, without the pictures nothing refers to",
       Join(LearnTwoSecondGroups(0),
            {{'r', 2400, 2600, 200, kFeed}, {'d', 2440, 2640, 200, kSkip}, {'r', 3480, 3719, 200, kFeed},
             {'r', 3520, 3721, 201, kDrain}})},
      {"no tail before the key frame interval is known",
       {{'K', 0, 0, 0, kFeed}, {'r', 1640, 1840, 200, kFeed}, {'d', 1680, 1880, 200, kSkip}}},
      {"a key frame later than foreseen: the view waits for it all the same",
       Join(LearnTwoSecondGroups(0),
            {{'r', 3700, 3900, 200, kDrain}, {'r', 4040, 4100, 60, kSkip}, {'K', 4200, 4200, 0, kFeed}})},
      {"a newer key frame stored and a short lag: a tail that ends at once",
       Join(LearnTwoSecondGroups(0),
            {{'r', 2040, 2240, 200, kDrain, true}, {'r', 2080, 2240, 160, kSkip, true}, {'K', 2240, 2240, 0, kFeed}})},
      {"far behind with a newer key frame stored: catch-up; across a jump the interval only shortens",
       {{'K', 0, 0, 0, kFeed}, {'r', 40, 4040, 4000, kCatchUp, true}, {'K', 4000, 4040, 40, kFeed},
        {'K', 6000, 6000, 0, kFeed}, {'r', 6040, 10040, 4000, kCatchUp, true}, {'K', 10000, 10040, 40, kFeed},
        {'r', 11640, 11840, 200, kDrain}}},
      {"frames lost: video waits for a key frame, audio goes on",
       {{'K', 0, 0, 0, kFeed}, {'r', 400, 400, 0, kSkip, false, true}, {'d', 440, 440, 0, kSkip},
        {'a', 450, 450, 0, kFeed}, {'K', 2000, 2000, 0, kFeed}, {'d', 2040, 2040, 0, kFeed}}},
      {"time stamps that wrap",
       Join(LearnTwoSecondGroups(0xFFFFF000u),
            {{'r', 0xFFFFF000u + 3640, 0xFFFFF000u + 3840, 200, kDrain},
             {'K', 0xFFFFF000u + 4000, 0xFFFFF000u + 4000, 0, kFeed}})},
  };
  for (const Case& c : cases) {
    Policy policy;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(policy.Next(FrameOf(c.rows[i])), c.rows[i].expected) << c.name << ", frame " << i;
  }
}

TEST(LiveFeedPolicy, ViewsTakeTurnsToGiveUpTails) {
  // Nine views: two turns at a time. Each near its key frame and behind.
  auto arbiter = std::make_shared<MX::CFeedArbiter>();
  std::vector<std::unique_ptr<Policy>> views;
  for (int i = 0; i < 9; ++i) {
    views.push_back(std::make_unique<Policy>(arbiter));
    for (const Row& r : LearnTwoSecondGroups(0)) ASSERT_EQ(views.back()->Next(FrameOf(r)), r.expected);
  }
  const Row behind{'r', 3640, 3840, 200, kDrain};
  std::vector<Policy::Action> got;
  for (auto& v : views) got.push_back(v->Next(FrameOf(behind)));
  EXPECT_EQ(got, (std::vector<Policy::Action>{kDrain, kDrain, kFeed, kFeed, kFeed, kFeed, kFeed, kFeed, kFeed}));
  EXPECT_EQ(arbiter->Turns(), 2);
  // The first view's key frame came: its turn goes to the next view that asks.
  EXPECT_EQ(views[0]->Next(FrameOf({'K', 4000, 4000, 0, kFeed})), kFeed);
  EXPECT_EQ(views[2]->Next(FrameOf({'r', 3680, 3880, 200, kDrain})), kDrain);
  EXPECT_EQ(views[3]->Next(FrameOf({'r', 3680, 3880, 200, kFeed})), kFeed);
  // A view that goes holding a turn gives it back.
  views[1].reset();
  EXPECT_EQ(views[3]->Next(FrameOf({'r', 3720, 3920, 200, kDrain})), kDrain);
  EXPECT_EQ(arbiter->Turns(), 2);
}

}  // namespace
