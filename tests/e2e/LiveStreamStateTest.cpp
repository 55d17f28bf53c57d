// What a live view tells its host about its stream's flow, end to end against mxsim:
// a channel that pauses for 5 s (no frame, the connection open) gives "stalled" and then
// "resumed", to every view of it with its own taskId; a channel whose connection drops
// gives "reconnecting" at once and "resumed" with the first frame after it, never
// "stalled". The recording stand-in player; no X server.
#include "tests/e2e/LiveFixture.h"

namespace {

using namespace mxe2e;

// A live request that carries `taskId`.
std::string NamedRequest(const std::string& taskId, int channelIndex, unsigned long window) {
  return "{\"taskId\":\"" + taskId + "\"," + LiveRequest("D1", channelIndex, window).substr(1);
}

TEST_F(LiveE2E, ViewsOfAStallingChannelTellStalledThenResumedEachWithItsTaskId) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  // Channel 6 sends 50 frames (2 s), then nothing for 5 s on the open connection, then on.
  ASSERT_GT(client->rtv_play(session, NamedRequest("T-a", 6, 61).c_str()), 0);
  ASSERT_GT(client->rtv_play(session, NamedRequest("T-b", 6, 62).c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return StreamStatesOf("T-a").size() >= 2 && StreamStatesOf("T-b").size() >= 2; }, 20000))
      << "stalled then resumed for both views";
  for (const char* taskId : {"T-a", "T-b"}) {
    SCOPED_TRACE(taskId);
    std::vector<Json::Value> states = StreamStatesOf(taskId);
    EXPECT_EQ(StateNames(states), (std::vector<std::string>{"stalled", "resumed"}));
    // Seen by a view that looks at least once a second while no frame comes.
    const int stalledMs = states[0]["silentMs"].asInt(), gapMs = states[1]["silentMs"].asInt();
    std::printf("%s: stalled after %d ms without a frame, frames again after %d ms\n", taskId, stalledMs, gapMs);
    EXPECT_GE(stalledMs, 3000);
    EXPECT_LT(stalledMs, 4500);
    EXPECT_GE(gapMs, 4500);
  }
  // The state messages follow the view's start message, and come once per view.
  std::vector<Json::Value> all = Messages();
  size_t started = 0, firstState = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]["api"].asString() == kRealStream) started = i;
    if (all[i]["api"].asString() == kStreamState && firstState == all.size()) firstState = i;
  }
  EXPECT_LT(started, firstState);
  EXPECT_EQ(MessagesOf(kStreamState).size(), 4u);
  EXPECT_EQ(sim->CountEvents("stream-start", 6), 1) << "one receiver for both views";
  EXPECT_EQ(sim->CountEvents("pause", 6), 1);
}

TEST_F(LiveE2E, DroppedConnectionsTellReconnectingThenResumedAndNeverStalled) {
  unsetenv("DISPLAY");
  setenv("MX_TEST_RECONNECT_PERCENT", "10", 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  // Channel 7 drops every connection after 40 frames (1.6 s); the receiver connects again.
  ASSERT_GT(client->rtv_play(session, NamedRequest("T-drop", 7, 71).c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return StreamStatesOf("T-drop").size() >= 4; }, 20000)) << "two reconnections";
  std::vector<Json::Value> states = StreamStatesOf("T-drop");
  states.resize(4);
  EXPECT_EQ(StateNames(states), (std::vector<std::string>{"reconnecting", "resumed", "reconnecting", "resumed"}));
  EXPECT_GE(sim->CountEvents("stream-start", 7), 3);
  unsetenv("MX_TEST_RECONNECT_PERCENT");
}

TEST_F(LiveE2E, ServerThatGoesAwayIsToldAsReconnectingAtOnceNotAtTheViewsNextLook) {
  unsetenv("DISPLAY");
  int port = nettest::UnusedPort();
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER, port));
  ASSERT_GT(client->rtv_play(session, NamedRequest("T-gone", 1, 81).c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(81) > 0; }, 5000));
  ASSERT_TRUE(WaitFrames(HandleOf(81), 10, 5000));
  sim->Stop();
  ASSERT_TRUE(WaitFor([] { return !StreamStatesOf("T-gone").empty(); }, 5000));
  // A view waiting for frames looks again a second after the last one; the receiver
  // wakes it as it starts to reconnect.
  const Json::Value reconnecting = StreamStatesOf("T-gone")[0];
  EXPECT_EQ(reconnecting["state"].asString(), "reconnecting");
  std::printf("reconnecting %d ms after the last frame\n", reconnecting["silentMs"].asInt());
  EXPECT_LT(reconnecting["silentMs"].asInt(), 500);
  sim->Start();
  ASSERT_EQ(sim->Port("main"), port);
  // The receiver retries about every 10 s.
  ASSERT_TRUE(WaitFor([] { return StreamStatesOf("T-gone").size() >= 2; }, 15000));
  EXPECT_EQ(StateNames(StreamStatesOf("T-gone")), (std::vector<std::string>{"reconnecting", "resumed"}))
      << "no stall while it reconnects";
}

}  // namespace
