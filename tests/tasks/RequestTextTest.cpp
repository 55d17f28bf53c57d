// The request sequences in this process, byte for byte: each task runs on the test's
// thread against scripted loopback peers that record the exact request text and answer
// with chosen reply texts, so that member order, the fields the task keeps and the
// messages to the session can be checked exactly.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "client/UserContext.h"
#include "client/tasks/ReplayTask.h"
#include "client/tasks/SearchDeviceTask.h"
#include "client/tasks/SearchFileTask.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using nettest::CLoopbackPeer;

// A peer that reads one request frame and answers with `reply` (none when null).
struct CScriptedServer {
  // The peer's thread reads one request frame, stores its body under `lock` and answers with
  // `reply` when it is not null. The text behind `reply` must stay alive until that thread is
  // done; the tests pass literals or a `std::string` declared before the server.
  explicit CScriptedServer(const char* reply)
      : peer([this, reply](int fd) {
          std::string header, body;
          // When no whole frame arrives, `request` stays empty and nothing is answered.
          if (!nettest::ReadFrame(fd, &header, &body)) return;
          {
            std::lock_guard<std::mutex> g(lock);
            request = body;
          }
          // A null `reply` leaves the task with no answer to its request, the transport-failure
          // case.
          if (reply != nullptr) nettest::WriteAll(fd, nettest::Frame(reply));
        }) {}
  // Joining first means the returned text is final: whatever the peer read, or empty if no frame
  // came.
  std::string Request() {
    peer.Join();
    std::lock_guard<std::mutex> g(lock);
    return request;
  }
  std::mutex lock;
  std::string request;
  CLoopbackPeer peer;  // last: its thread uses the members above
};

// Serializes through `IJson::ToString` and parses the text back with JsonCpp. The parse result is
// ignored, so a text that does not parse yields a null value whose members read as null, 0 or "".
Json::Value TextToJson(const HBX2::IJson& document) {
  std::string text;
  Json::Value value;
  Json::Reader().parse(document.ToString(text), value);
  return value;
}

// Global because the callback is a plain function with no object to store into; `g_lock` guards
// `g_messages`.
std::mutex g_lock;
std::vector<std::string> g_messages;

// Copies exactly `length` bytes, so `text` need not end in a NUL.
void OnMessage(const char* text, int length, int /*user*/) {
  std::lock_guard<std::mutex> g(g_lock);
  g_messages.emplace_back(text, static_cast<size_t>(length));
}

class RequestTextTest : public ::testing::Test {
 protected:
  // Each test starts with no messages, since the vector outlives the fixture.
  void SetUp() override {
    std::lock_guard<std::mutex> g(g_lock);
    g_messages.clear();
  }
  // A session that reaches the platform at `port`.
  MX::CUserContext* Session(int port) {
    // Replacing the session destroys the previous one, so any task that referred to it must
    // already be gone; the loops declare their task inside each pass for this reason.
    session_ = std::make_unique<MX::CUserContext>("127.0.0.1", port);
    session_->SetCallback(&OnMessage, 1);
    return session_.get();
  }
  // Returns a copy, so callers can index it without holding the lock.
  static std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_messages;
  }
  static std::string Port(int port) { return std::to_string(port); }

  // Outlives the tasks, which hold a reference on it.
  std::unique_ptr<MX::CUserContext> session_;
};

// The exact device query every task here sends for "D1", trailing newline included; comparisons
// are byte for byte, so member order counts.
const char kDeviceRequest[] =
    "{\"version\":0,\"kind\":0,\"sessionId\":\"0\",\"api\":\"getDeviceById\",\"params\":{\"data\":[{\"deviceId\":"
    "\"D1\"}]}}\n";

// How the stream server is chosen: with an empty "kboxMessage" it is "mediaSvrIP"/"mediaSvrPort",
// otherwise "turnAddress" split into host and port. A text port keeps its leading digits ("81x"
// gives 81), and "nocolon" gives "" and 0.
TEST_F(RequestTextTest, PlaybackKeepsTheReplyWithItsOwnMembers) {
  struct Case {
    const char* reply;
    const char* ip;
    int port;
  } cases[] = {
      {R"({"code":0,"kboxMessage":"","mediaSvrIP":"10.0.0.5","mediaSvrPort":7000,"mediaSvrOutIP":"x","params":{"data":[{"deviceId":"D1"}]}})",
       "10.0.0.5", 7000},
      {R"({"kboxMessage":"k","turnAddress":"10.0.0.9:9000","mediaSvrIP":"10.0.0.5"})", "10.0.0.9", 9000},
      // Host before the first colon, port after the last.
      {R"({"code":"0","kboxMessage":"k","turnAddress":"h:1:7"})", "h", 7},
      {R"({"kboxMessage":"k","turnAddress":"nocolon"})", "", 0},
      {R"({"kboxMessage":"","mediaSvrIP":"10.0.0.5","mediaSvrPort":"81x"})", "10.0.0.5", 81},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    CScriptedServer platform(c.reply);
    MX::CReplayTask task;
    // "hWnd" is hex text: 0x1A2B is 6699.
    ASSERT_TRUE(task.LoadJson(R"({"taskId":"T9","hostId":"D1","channelIndex":4,"hWnd":"0x1A2B","data":[{"f":1}]})"));
    task.SetSession(Session(platform.peer.Port()));
    // Run ends at the hand-over to the playback views, which need the client instance.
    task.Run();
    EXPECT_EQ(platform.Request(), kDeviceRequest);
    EXPECT_EQ(task.Route().streamSvrIp, c.ip);
    EXPECT_EQ(task.Route().streamSvrPort, c.port);
    // Stays empty even where the reply's "kboxMessage" is "k".
    EXPECT_EQ(task.Route().kboxMessage, "");  // kept by the live-view task only
    EXPECT_EQ(task.Request().hWnd, 6699);
    // The reply, with "channelIndex" and "taskId" added, is the playback stream's base.
    Json::Value kept = TextToJson(task.Route().channelMessage);
    // This holds for replies without "params" too: the task builds params.data[0] itself to carry
    // "channelIndex" and "taskId".
    const Json::Value& d0 = kept["params"]["data"][0];
    EXPECT_EQ(d0["channelIndex"].asInt(), 4);
    EXPECT_EQ(d0["taskId"].asString(), "T9");
    // Every member the platform sent is kept.
    Json::Value sent;
    ASSERT_TRUE(Json::Reader().parse(c.reply, sent));
    // "params" is skipped because the task adds members to it; every other top-level member must
    // come through unchanged.
    for (const std::string& key : sent.getMemberNames()) {
      if (key != "params") {
        EXPECT_EQ(kept[key], sent[key]) << key;
      }
    }
    if (sent.isMember("params")) {
      EXPECT_EQ(d0["deviceId"].asString(), "D1");
    }
    // `hostRequest` holds the first element of the request's "data" array.
    EXPECT_EQ(TextToJson(task.Request().hostRequest)["f"].asInt(), 1);
    EXPECT_EQ(task.View(), -1);  // no playback view without the client instance
    EXPECT_TRUE(Messages().empty());  // the playback view reports, not the task
  }
}

TEST_F(RequestTextTest, PlatformFailuresEndEveryTaskSilently) {
  // Transport failures and a non-zero "code" (a text "3" reads 3).
  const char* replies[] = {R"({"code":3,"msg":"m","error":"e"})", R"({"code":"3"})", nullptr};
  // A null reply stands for a peer that takes the request and never answers.
  for (const char* reply : replies) {
    SCOPED_TRACE(reply == nullptr ? "closed" : reply);
    {
      CScriptedServer platform(reply);
      MX::CReplayTask task;
      ASSERT_TRUE(task.LoadJson(R"({"taskId":"T","hostId":"D1","data":[]})"));
      task.SetSession(Session(platform.peer.Port()));
      EXPECT_FALSE(task.Run());
      EXPECT_EQ(task.View(), -1);
      std::string text;
      // After a refused or failed query, only the envelope's base members remain.
      EXPECT_EQ(task.Route().channelMessage.ToString(text), R"({"version":0,"kind":0,"sessionId":"0"})");
    }
    {
      CScriptedServer platform(reply);
      MX::CSearchFileTask task;
      ASSERT_TRUE(task.LoadJson(R"({"taskId":"T","hostId":"D1"})"));
      task.SetSession(Session(platform.peer.Port()));
      EXPECT_FALSE(task.Run());
    }
    {
      CScriptedServer platform(reply);
      MX::CSearchDeviceTask task;
      ASSERT_TRUE(task.LoadJson(R"({"data":[{"productId":"P1"},{"productId":"P2"}]})"));
      task.SetSession(Session(platform.peer.Port()));
      EXPECT_FALSE(task.Run());
    }
  }
  // Platform unreachable.
  MX::CSearchFileTask task;
  ASSERT_TRUE(task.LoadJson(R"({"taskId":"T","hostId":"D1"})"));
  // Nothing listens on that port, so the connection itself fails.
  task.SetSession(Session(nettest::UnusedPort()));
  EXPECT_FALSE(task.Run());
  // None of these failures reaches the host; a search whose media server cannot be reached does
  // send one (see RecordSearchFailureEnvelope).
  EXPECT_TRUE(Messages().empty());
}

// The platform's reply becomes the media request in its own member order. "api" is replaced,
// data[0]'s "channelIndex" 9 becomes the request's 3, and "hostId", "startTime", "endTime" and
// "fileLocation" are appended after "deviceId".
TEST_F(RequestTextTest, RecordSearchRequestIsThePlatformReplyWithTheSearchMembers) {
  CScriptedServer media(
      R"({"version":0,"api":"/kbox/video/retrieverecord.htm","params":{"code":1,"data":[{"f":"r1"}]}})");
  std::string reply = R"({"version":0,"kind":0,"sessionId":"0","api":"getDeviceById","code":0,"msg":"ok",)"
                      R"("kboxMessage":"","mediaSvrIP":"127.0.0.1","mediaSvrPort":)" +
                      Port(media.peer.Port()) +
                      R"(,"extra":{"a":[1,2]},"params":{"data":[{"deviceId":"D1","channelIndex":9}]}})";
  CScriptedServer platform(reply.c_str());
  MX::CSearchFileTask task;
  ASSERT_TRUE(task.LoadJson(
      R"({"taskId":"T1","hostId":"D1","channelIndex":3,"fileLocation":2,"startTime":"s","endTime":"e"})"));
  task.SetSession(Session(platform.peer.Port()));
  EXPECT_TRUE(task.Run());
  // Joins the platform peer; the media peer is joined by its own `Request` call.
  EXPECT_EQ(platform.Request(), kDeviceRequest);
  EXPECT_EQ(media.Request(), R"({"version":0,"kind":0,"sessionId":"0","api":"/kbox/video/retrieverecord.htm",)"
                             R"("code":0,"msg":"ok","kboxMessage":"","mediaSvrIP":"127.0.0.1","mediaSvrPort":)" +
                                 Port(media.peer.Port()) +
                                 R"(,"extra":{"a":[1,2]},"params":{"data":[{"deviceId":"D1","channelIndex":3,)"
                                 R"("hostId":"D1","startTime":"s","endTime":"e","fileLocation":2}]}})");
  // The media server's answer reaches the host as the server sent it (compact).
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0],
            R"({"version":0,"api":"/kbox/video/retrieverecord.htm","params":{"code":1,"data":[{"f":"r1"}]}})");
}

// The media server reads the request and then closes. The task still reports success and hands the
// host the envelope with nothing else in it.
TEST_F(RequestTextTest, RecordSearchWithoutAnswerGivesTheEmptiedDocument) {
  CScriptedServer media(nullptr);  // takes the request, closes without a reply
  std::string reply = R"({"code":0,"mediaSvrIP":"127.0.0.1","mediaSvrPort":)" + Port(media.peer.Port()) + "}";
  CScriptedServer platform(reply.c_str());
  MX::CSearchFileTask task;
  ASSERT_TRUE(task.LoadJson(R"({"taskId":"T1","hostId":"D1"})"));
  task.SetSession(Session(platform.peer.Port()));
  EXPECT_TRUE(task.Run());
  // A non-empty request shows it reached the media server before the close.
  EXPECT_FALSE(media.Request().empty());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], R"({"version":0,"kind":0,"sessionId":"0"})");
}

// Here the media port is unused, so the connection fails. `Run` returns false, and the host gets
// code -1 with the task's "taskId" as the only data member.
TEST_F(RequestTextTest, RecordSearchFailureEnvelope) {
  std::string reply = R"({"code":0,"mediaSvrIP":"127.0.0.1","mediaSvrPort":)" + Port(nettest::UnusedPort()) + "}";
  CScriptedServer platform(reply.c_str());
  MX::CSearchFileTask task;
  ASSERT_TRUE(task.LoadJson(R"({"taskId":"T7","hostId":"D1"})"));
  task.SetSession(Session(platform.peer.Port()));
  EXPECT_FALSE(task.Run());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], R"({"version":0,"kind":0,"sessionId":"0","api":"/kbox/video/retrieverecord.htm",)"
                           R"("params":{"code":-1,"msg":"无法连接到服务器","data":[{"taskId":"T7"}]}})");
}

// The search request is the platform's reply with only "api" changed. Members such as "outIp" and
// "more" travel on unchanged.
TEST_F(RequestTextTest, DeviceSearchSendsThePlatformReplyWithOnlyTheCommandReplaced) {
  CScriptedServer server(R"({"api":"/kbox/video/devicesearch.htm","params":{"code":1,"data":[{"d":"x"}]}})");
  std::string reply = R"({"version":0,"kind":0,"sessionId":"0","api":"getServerByProductId","code":0,"params":)"
                      R"({"data":[{"productId":"P1","tcpIp":"127.0.0.1","tcpPort":)" +
                      Port(server.peer.Port()) + R"(,"outIp":"10.1.1.1","outPort":1,"more":true}]}})";
  CScriptedServer platform(reply.c_str());
  MX::CSearchDeviceTask task;
  ASSERT_TRUE(task.LoadJson(R"({"data":[{"productId":"P1"}]})"));
  task.SetSession(Session(platform.peer.Port()));
  EXPECT_TRUE(task.Run());
  EXPECT_EQ(platform.Request(),
            "{\"version\":0,\"kind\":0,\"sessionId\":\"0\",\"api\":\"getServerByProductId\",\"params\":{\"data\":[{"
            "\"productId\":\"P1\"}]}}\n");
  std::string expected = reply;
  // 20 is the length of "getServerByProductId".
  expected.replace(expected.find("getServerByProductId"), 20, "/kbox/video/devicesearch.htm");
  EXPECT_EQ(server.Request(), expected);
  // The stream server address is taken from the product's "tcpIp".
  EXPECT_EQ(task.Route().streamSvrIp, "127.0.0.1");
  ASSERT_EQ(Messages().size(), 1u);
  // The host receives the search server's answer exactly as sent.
  EXPECT_EQ(Messages()[0], R"({"api":"/kbox/video/devicesearch.htm","params":{"code":1,"data":[{"d":"x"}]}})");
}

}  // namespace
