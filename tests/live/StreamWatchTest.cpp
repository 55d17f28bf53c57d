// The state changes of a view's stream watch, driven with made-up tick counts: what a
// view tells its host when its stream stalls, reconnects, ends and flows again.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "client/live/StreamWatch.h"

namespace {

using MX::CStreamWatch;
using Change = CStreamWatch::Change;

// One look: at `now`, with the receiver's facts, and the changes it gives, in order.
struct Step {
  // Tick count at which this look happens; silences in the cases are measured against it, e.g. a
  // look at 4000 after a last frame at 1000 is 3000 ms of silence.
  uint32_t now;
  // Tick of the receiver's newest frame; a value later than the previous step's means a frame
  // arrived in between.
  uint32_t frameTick;
  // Receiver's reconnection counter as these cases use it: an odd count is a reconnection under
  // way and the next even count is its end, so a jump from 0 to 2 between two looks is a whole
  // episode.
  uint32_t reconnects;
  bool ended;
  std::vector<Change> changes;
  uint32_t silentMs = 0;  // of the last change, when there is one
};

// One scenario: a watch started with its own facts and then driven through its steps in order.
struct Case {
  const char* name;
  uint32_t start;  // the watch starts here
  uint32_t startFrameTick;
  // A start count of 1 puts the watch in the middle of a reconnection, which its first look must
  // report.
  uint32_t startReconnects;
  std::vector<Step> steps;
};

// Collects every change that one look yields, since a single look can report several, such as
// reconnecting then resumed.
std::vector<Change> LookAll(CStreamWatch& watch, const Step& s) {
  CStreamWatch::Facts facts;
  facts.frameTick = s.frameTick;
  facts.reconnects = s.reconnects;
  facts.ended = s.ended;
  std::vector<Change> out;
  // Keeps at most four changes, so a watch that never returns kNone cannot hang the test; the
  // surplus then shows as a mismatch in the comparison.
  for (Change c; (c = watch.Look(s.now, facts)) != CStreamWatch::kNone && out.size() < 4;) out.push_back(c);
  return out;
}

// Short names for the case table below.
constexpr Change kStalled = CStreamWatch::kStalled;
constexpr Change kReconnecting = CStreamWatch::kReconnecting;
constexpr Change kResumed = CStreamWatch::kResumed;
constexpr Change kEnded = CStreamWatch::kEnded;

TEST(StreamWatch, StateChangesOfTheFlow) {
  const uint32_t wrapStart = 0xFFFFF000u;  // the tick count wraps 4096 ms later
  // The wrap case runs 4096 ms before the counter wraps, so its resumed step at wrapStart + 5000
  // and its frame at wrapStart + 4500 both lie past zero while the expected silence stays 4500.
  const std::vector<Case> cases = {
      {"frames flowing: nothing", 1000, 1000, 0,
       {{1040, 1040, 0, false, {}}, {1080, 1080, 0, false, {}}, {3900, 3900, 0, false, {}}, {6000, 5990, 0, false, {}}}},
      {"silent 2.9 s: nothing; 3 s: stalled, once per silence", 1000, 1000, 0,
       {{1000, 1000, 0, false, {}}, {3900, 1000, 0, false, {}}, {4000, 1000, 0, false, {kStalled}, 3000},
        {4500, 1000, 0, false, {}}, {60000, 1000, 0, false, {}}}},
      {"a frame after a stall: resumed with the silence's length; a new silence stalls again", 1000, 1000, 0,
       {{4100, 1000, 0, false, {kStalled}, 3100}, {5500, 5500, 0, false, {kResumed}, 4500},
        {8400, 5500, 0, false, {}}, {8500, 5500, 0, false, {kStalled}, 3000}}},
      {"silence counts from the start, not from a frame older than the view", 10000, 2000, 0,
       {{10000, 2000, 0, false, {}}, {12900, 2000, 0, false, {}}, {13000, 2000, 0, false, {kStalled}, 3000}}},
      {"reconnect: reconnecting at once, no stall while it lasts, resumed with its first frame", 1000, 1000, 0,
       {{2000, 2000, 0, false, {}}, {2100, 2000, 1, false, {kReconnecting}, 100}, {9000, 2000, 1, false, {}},
        {9500, 9400, 2, false, {kResumed}, 7400}, {9540, 9540, 2, false, {}}}},
      {"a whole reconnection between two looks: reconnecting, then resumed", 1000, 1000, 0,
       {{1500, 1500, 0, false, {}}, {1900, 1880, 2, false, {kReconnecting, kResumed}, 380}}},
      {"a stall that ends in a reconnection: stalled, reconnecting, resumed", 1000, 1000, 0,
       {{1000, 1000, 0, false, {}}, {4000, 1000, 0, false, {kStalled}}, {31000, 1000, 1, false, {kReconnecting}},
        {31500, 31400, 2, false, {kResumed}, 30400}}},
      {"failures within one episode: one reconnecting; a later episode: another", 1000, 1000, 0,
       {{1200, 1200, 1, false, {kReconnecting}}, {5000, 1200, 1, false, {}}, {6000, 5900, 2, false, {kResumed}},
        {7000, 6960, 3, false, {kReconnecting}}, {7100, 7050, 4, false, {kResumed}}}},
      {"started during a reconnection: the first look reports it", 1000, 500, 1,
       {{1000, 500, 1, false, {kReconnecting}}, {1200, 1150, 2, false, {kResumed}}}},
      {"ended: once, no stall after it; a frame after it: resumed", 1000, 1000, 0,
       {{1500, 1500, 0, false, {}}, {1600, 1500, 0, true, {kEnded}, 100}, {9000, 1500, 0, true, {}},
        {9100, 9100, 0, false, {kResumed}, 7600}}},
      {"a silence that ends the stream: stalled, then ended", 1000, 1000, 0,
       {{4000, 1000, 0, false, {kStalled}}, {5000, 1000, 0, true, {kEnded}, 4000}}},
      {"the tick count wraps during a silence", wrapStart, wrapStart, 0,
       {{wrapStart + 2900, wrapStart, 0, false, {}}, {wrapStart + 3000, wrapStart, 0, false, {kStalled}, 3000},
        {wrapStart + 5000, wrapStart + 4500, 0, false, {kResumed}, 4500}}},
  };
  // Each case gets a fresh watch, started with the case's own first facts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CStreamWatch watch;
    CStreamWatch::Facts first;
    first.frameTick = c.startFrameTick;
    first.reconnects = c.startReconnects;
    watch.Start(c.start, first);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Unsigned subtraction gives the offset across the wrap too: (wrapStart + 3000) - wrapStart
      // is 3000.
      SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.now - c.start) + " ms");
      EXPECT_EQ(LookAll(watch, s), s.changes);
      // SilentMs is checked only after a step that yields changes and names a silence.
      if (!s.changes.empty() && s.silentMs != 0) {
        EXPECT_EQ(watch.SilentMs(), s.silentMs);
      }
    }
  }
}

TEST(StreamWatch, HowLongAViewMayWaitAndWhatEndsItsWait) {
  CStreamWatch watch;
  CStreamWatch::Facts facts;
  facts.frameTick = 1000;
  watch.Start(1000, facts);
  // Flowing: a wait lasts until the stall is due (and a millisecond for rounding).
  EXPECT_EQ(watch.WaitMs(1000), 3001);
  EXPECT_EQ(watch.WaitMs(3500), 501);
  // At 5000 the stall is overdue, yet the wait stays 1 ms rather than zero or negative.
  EXPECT_EQ(watch.WaitMs(5000), 1);
  EXPECT_EQ(watch.Look(5000, facts), CStreamWatch::kStalled);
  // Stalled: only a frame or the receiver changes anything.
  EXPECT_EQ(watch.WaitMs(6000), -1);
  EXPECT_FALSE(watch.ReconnectionBegan(0));
  EXPECT_TRUE(watch.ReconnectionBegan(1));
  facts.reconnects = 1;
  EXPECT_EQ(watch.Look(6000, facts), CStreamWatch::kReconnecting);
  EXPECT_FALSE(watch.ReconnectionBegan(1));
  // 1 to 2 is the end of the episode, while 3 starts a new one.
  EXPECT_FALSE(watch.ReconnectionBegan(2)) << "the end of an episode is no new one";
  EXPECT_TRUE(watch.ReconnectionBegan(3));
  // Paused: the silence before a rest does not count.
  facts.reconnects = 2;
  facts.frameTick = 7000;
  EXPECT_EQ(watch.Look(7000, facts), CStreamWatch::kResumed);
  // The rest restarts the silence at 20000, so the next stall falls due at 23000 and a wait from
  // 21000 is 2000 + 1 ms.
  watch.Rest(20000);
  EXPECT_EQ(watch.Look(20000, facts), CStreamWatch::kNone);
  EXPECT_EQ(watch.WaitMs(21000), 2001);
  EXPECT_EQ(watch.Look(23000, facts), CStreamWatch::kStalled);
}

// Message must be JSON that JsonCpp parses, with the api, code 1 and one data entry holding the
// task id, the state word and the silence.
TEST(StreamWatch, MessageInTheStyleOfTheOthers) {
  const struct {
    Change change;
    const char* state;
  } table[] = {{kStalled, "stalled"}, {kReconnecting, "reconnecting"}, {kResumed, "resumed"}, {kEnded, "ended"}};
  // Each change is checked against its own state word, with the same task id and a silence of 3120
  // ms.
  for (const auto& row : table) {
    const std::string text = CStreamWatch::Message("T-7", row.change, 3120);
    Json::Value m;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &m, nullptr)) << text;
    EXPECT_EQ(m["api"].asString(), "/tbox/video/streamstate.htm");
    EXPECT_EQ(m["params"]["code"].asInt(), 1) << text;
    const Json::Value& d0 = m["params"]["data"][0];
    EXPECT_EQ(d0["taskId"].asString(), "T-7");
    EXPECT_EQ(d0["state"].asString(), row.state);
    EXPECT_EQ(d0["silentMs"].asInt(), 3120);
  }
}

}  // namespace
