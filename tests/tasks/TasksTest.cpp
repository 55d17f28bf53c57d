// The platform tasks end to end: a host loads a private copy of libmx_video.so (with the
// stand-in player beside it) and sends its requests through the exports to the real mxsim
// binary, started per test with a configuration in a temporary folder. What the client
// sent is read from mxsim's request log, what the host got from its callback, and the
// client's log lines from its log files under MX_LOG_DIR.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JsonFiles.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SimProcess.h"

namespace {

using mxtest::Compact;
using mxtest::ParseJson;

using namespace mxtest;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine; every wait ends as soon as its condition holds.
constexpr int kWaitMs = 10000;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs) {
  return mxtest::WaitFor(condition, timeoutMs);
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// A loopback port that refuses connections: bound, never listening, for the test's life.
class CRefusingPort {
 public:
  CRefusingPort() { fd_ = nettest::BindLoopback(&port_); }
  ~CRefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The host's messages, collected by the callback on the client's worker threads.
struct CHostMessages {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::string> texts;
};
CHostMessages g_messages;

void OnMessage(const char* text, int length, int /*user*/) {
  std::lock_guard<std::mutex> g(g_messages.lock);
  g_messages.texts.emplace_back(text, static_cast<size_t>(length));
  g_messages.arrived.notify_all();
}

const char* const kPlatformFailed = "getChannelById失败:";

class TasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    {
      std::lock_guard<std::mutex> g(g_messages.lock);
      g_messages.texts.clear();
    }
    // The copy points MX_LOG_DIR below its own folder; its logger reads it at the first
    // mx_create.
    library_ = std::make_unique<CLibraryCopy>(Player::kFull);
    logRoot_ = library_->LogRoot();
    ASSERT_TRUE(library_->Loaded());
    ASSERT_GT(refusing_.port(), 0);
    sim_ = std::make_unique<CSimProcess>(temp_.path(), Config());
    ASSERT_TRUE(sim_->Running()) << sim_->Error();
    session_ = x().create("127.0.0.1", sim_->Port("platform"), "A", "B");
    ASSERT_GT(session_, 0);
    ASSERT_EQ(x().msg_callback(session_, &OnMessage, 7), 1);
  }
  void TearDown() override {
    library_.reset();  // tears the instance down before the servers go
    sim_.reset();
    unsetenv("MX_LOG_DIR");
  }

  const CExports& x() const { return library_->x; }

  // Servers: "platform"; "media" (record and device search, playback, live); "turn" (the
  // same roles, named by the devices that use a turn server). Devices and products name
  // the case they serve.
  std::string Config() const {
    std::string refused = "127.0.0.1:" + std::to_string(refusing_.port());
    return R"({
      "servers": [
        {"name": "platform", "roles": ["platform"]},
        {"name": "media", "roles": ["search", "playback", "live"]},
        {"name": "turn", "roles": ["search", "playback", "live"]}
      ],
      "devices": [
        {"deviceId": "D1", "reply": {"extraMember": "X1"}, "channels": [
          {"channelId": "C7", "channelIndex": 3, "media": "live.h264", "records": [
            {"fileName": "r1", "startTime": "2026-01-01 10:00:00", "endTime": "2026-01-01 11:00:00"},
            {"fileName": "r2", "startTime": "2026-02-01 10:00:00", "endTime": "2026-02-01 11:00:00"}]}]},
        {"deviceId": "DTURN", "kboxMessage": "relay", "turnServer": "turn", "channels": [
          {"channelId": "CT", "channelIndex": 1, "media": "live.h264", "records": [{"fileName": "t1"}]}]},
        {"deviceId": "DFAR", "kboxMessage": "relay", "reply": {"turnAddress": "10.0.0.9:9000"}},
        {"deviceId": "DNOCOLON", "kboxMessage": "relay", "reply": {"turnAddress": "nocolon"}},
        {"deviceId": "DBUSY", "reply": {"code": 3, "msg": "busy msg", "error": "busy error"}},
        {"deviceId": "DNOCODE", "reply": {"code": null}, "channels": [
          {"channelIndex": 1, "records": [{"fileName": "n1"}]}]},
        {"deviceId": "DDOWN", "playbackServer": ")" +
           refused + R"("}
      ],
      "products": [
        {"productId": "P1", "devices": [{"deviceId": "a1"}]},
        {"productId": "P2", "devices": [{"deviceId": "b1"}, {"deviceId": "b2"}]},
        {"productId": "PBAD", "replyRoot": {"code": 5, "msg": "unknown product"}},
        {"productId": "PNOCODE", "replyRoot": {"code": null}, "devices": [{"deviceId": "c1"}]},
        {"productId": "PINSIDE", "server": ")" +
           refused + R"(", "outServer": "media", "devices": [{"deviceId": "i1"}]},
        {"productId": "PNOWHERE", "server": ")" +
           refused + R"(", "outServer": ")" + refused + R"("}
      ]
    })";
  }

  // The lines of the client's log `name` (all day folders).
  std::vector<std::string> LogLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::error_code ec;
    if (!fs::is_directory(logRoot_, ec)) return lines;
    for (const auto& entry : fs::recursive_directory_iterator(logRoot_, ec)) {
      if (entry.path().filename() != "Video_" + name + ".log") continue;
      std::istringstream in(ReadFile(entry.path().string()));
      std::string line;
      while (std::getline(in, line)) lines.push_back(line);
    }
    return lines;
  }
  // Waits for a line of log `name` that contains `text` (the logger writes in batches).
  std::string AwaitLogLine(const std::string& name, const std::string& text) const {
    std::string found;
    WaitFor([&] {
      for (const std::string& line : LogLines(name))
        if (Contains(line, text)) {
          found = line;
          return true;
        }
      return false;
    });
    return found;
  }
  int CountLogLines(const std::string& name, const std::string& text) const {
    int n = 0;
    for (const std::string& line : LogLines(name)) n += Contains(line, text) ? 1 : 0;
    return n;
  }

  // Waits until the host holds `count` messages with root "api" `api` (any api when
  // empty: live views send messages of their own); returns those, parsed.
  std::vector<Json::Value> AwaitMessages(size_t count, const std::string& api = "", int timeoutMs = kWaitMs) {
    std::vector<Json::Value> out;
    auto collect = [&] {
      out.clear();
      for (const std::string& t : g_messages.texts) {
        Json::Value m = ParseJson(t);
        if (api.empty() || m["api"].asString() == api) out.push_back(m);
      }
      return out.size() >= count;
    };
    std::unique_lock<std::mutex> g(g_messages.lock);
    g_messages.arrived.wait_for(g, std::chrono::milliseconds(timeoutMs), collect);
    collect();
    return out;
  }
  std::vector<std::string> MessageTexts() {
    std::lock_guard<std::mutex> g(g_messages.lock);
    return g_messages.texts;
  }

  static const Json::Value& Data0(const Json::Value& envelope) { return envelope["params"]["data"][0]; }

  CTempFolder temp_;
  std::string logRoot_;
  CRefusingPort refusing_;
  std::unique_ptr<CLibraryCopy> library_;
  std::unique_ptr<CSimProcess> sim_;
  int session_ = 0;
};

// ---- playback (mx_vod_play) ----

std::string VodRequest(const std::string& hostId, const std::string& extra = "") {
  return R"({"taskId":"V1","channelId":"C7","hostId":")" + hostId + R"(","channelIndex":3,"hWnd":"0x1A2B",)" + extra +
         R"("data":[{"fileName":"r1"},{"fileName":"r2"}]})";
}

TEST_F(TasksTest, PlaybackAsksForTheDeviceAndChoosesTheMediaServer) {
  const std::string media = std::to_string(sim_->Port("media"));
  const std::string turn = std::to_string(sim_->Port("turn"));
  struct Case {
    const char* hostId;
    std::string server;  // what the hand-over to the playback views logs
  } cases[] = {
      {"D1", "streamSvrIp=127.0.0.1 streamSvrPort=" + media},  // "mediaSvrIP", "mediaSvrPort"
      {"DTURN", "streamSvrIp=127.0.0.1 streamSvrPort=" + turn},
      {"DFAR", "streamSvrIp=10.0.0.9 streamSvrPort=9000"},
      {"DNOCOLON", "streamSvrIp= streamSvrPort=0"},
      {"DNOCODE", "streamSvrIp=127.0.0.1 streamSvrPort=" + media},  // no "code": success
  };
  for (const Case& c : cases) {
    int task = x().vod_play(session_, VodRequest(c.hostId).c_str());
    ASSERT_GT(task, 1) << c.hostId;
    std::string line = AwaitLogLine("CReplayTask", std::string("AddPlay taskId=V1 hostId=") + c.hostId + " ");
    EXPECT_TRUE(Contains(line, "channelIndex=3 hWnd=6699 " + c.server)) << line;
  }
  auto asked = sim_->Requests("getDeviceById");
  ASSERT_EQ(asked.size(), 5u);
  for (size_t i = 0; i < asked.size(); ++i) {
    const Json::Value& r = asked[i]["request"];
    EXPECT_EQ(r["params"]["data"][0]["deviceId"].asString(), cases[i].hostId);
    EXPECT_EQ(r["params"]["data"].size(), 1u);
    EXPECT_EQ(r["params"]["data"][0].size(), 1u);
    EXPECT_EQ(r["kind"].asInt(), 0);
    EXPECT_EQ(r["version"].asInt(), 0);
    EXPECT_EQ(r["sessionId"].asString(), "0");
  }
  // The playback view reports to the host, never the task: the platform's reply stays
  // inside the client.
  EXPECT_TRUE(AwaitMessages(1, "getDeviceById", 0).empty());
}

TEST_F(TasksTest, PlaybackRefusedByThePlatformEndsWithALogLineOnly) {
  int task = x().vod_play(session_, VodRequest("DBUSY").c_str());
  ASSERT_GT(task, 1);
  // The playback task reports the platform's "error", not its "msg".
  std::string line = AwaitLogLine("GetHostMsg", kPlatformFailed);
  EXPECT_TRUE(Contains(line, "getChannelById失败:1 Code:3 Msg:busy error")) << line;
  // An unknown device is refused the same way.
  ASSERT_GT(x().vod_play(session_, VodRequest("NOSUCH").c_str()), 1);
  ASSERT_TRUE(WaitFor([&] { return CountLogLines("GetHostMsg", kPlatformFailed) == 2; }));
  EXPECT_EQ(CountLogLines("CReplayTask", "AddPlay"), 0);
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(TasksTest, PlaybackRequestShapes) {
  // "data" must be an array; an empty one plays a null recording.
  EXPECT_EQ(x().vod_play(session_, R"({"taskId":"V2","hostId":"D1","data":{"fileName":"r1"}})"), -2);
  EXPECT_EQ(x().vod_play(session_, "not json"), -2);
  int task = x().vod_play(session_, R"({"taskId":"V3","hostId":"D1","data":[]})");
  ASSERT_GT(task, 1);
  EXPECT_FALSE(AwaitLogLine("CReplayTask", "AddPlay taskId=V3 hostId=D1 ").empty());
  EXPECT_EQ(CountLogLines("CReplayTask", "parse error!"), 2);
}

// ---- record search (mx_file_search) ----

std::string FileRequest(const std::string& taskId, const std::string& hostId, int channelIndex) {
  return R"({"taskId":")" + taskId + R"(","hostId":")" + hostId + R"(","channelId":"C7","channelIndex":)" +
         std::to_string(channelIndex) +
         R"(,"fileLocation":2,"startTime":"2026-01-01 00:00:00","endTime":"2026-01-02 00:00:00"})";
}

TEST_F(TasksTest, RecordSearchPassesTheMediaServersAnswer) {
  ASSERT_GT(x().file_search(session_, FileRequest("S1", "D1", 3).c_str()), 1);
  auto messages = AwaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  const Json::Value& answer = messages[0];
  EXPECT_EQ(answer["api"].asString(), "/kbox/video/retrieverecord.htm");
  EXPECT_EQ(answer["params"]["code"].asInt(), 1);
  ASSERT_EQ(answer["params"]["data"].size(), 1u) << Compact(answer);
  EXPECT_EQ(Data0(answer)["fileName"].asString(), "r1");

  auto platform = sim_->Requests("getDeviceById");
  ASSERT_EQ(platform.size(), 1u);
  EXPECT_EQ(Compact(platform[0]["request"]["params"]), R"({"data":[{"deviceId":"D1"}]})");
  EXPECT_EQ(platform[0]["request"]["kind"].asInt(), 0);

  // The platform's reply, with every member it carried, became the search request.
  auto search = sim_->Requests("/kbox/video/retrieverecord.htm");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0]["listener"].asString(), "media");
  const Json::Value& request = search[0]["request"];
  EXPECT_EQ(request["extraMember"].asString(), "X1");
  EXPECT_EQ(request["deviceId"].asString(), "D1");
  EXPECT_EQ(request["code"].asInt(), 0);
  EXPECT_TRUE(request.isMember("mediaSvrIP"));
  const Json::Value& d0 = Data0(request);
  EXPECT_TRUE(d0["channelIndex"].isInt());
  EXPECT_EQ(d0["channelIndex"].asInt(), 3);
  EXPECT_EQ(d0["hostId"].asString(), "D1");
  EXPECT_EQ(d0["deviceId"].asString(), "D1");
  EXPECT_EQ(d0["startTime"].asString(), "2026-01-01 00:00:00");
  EXPECT_EQ(d0["endTime"].asString(), "2026-01-02 00:00:00");
  EXPECT_TRUE(d0["fileLocation"].isInt());
  EXPECT_EQ(d0["fileLocation"].asInt(), 2);

  EXPECT_FALSE(AwaitLogLine("CSearchTask", "Request={").empty());
  EXPECT_FALSE(AwaitLogLine("CSearchTask", "Response={").empty());
}

TEST_F(TasksTest, RecordSearchThroughTheTurnServer) {
  ASSERT_GT(x().file_search(session_, FileRequest("S2", "DTURN", 1).c_str()), 1);
  auto messages = AwaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Data0(messages[0])["fileName"].asString(), "t1");
  auto search = sim_->Requests("/kbox/video/retrieverecord.htm");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0]["listener"].asString(), "turn");
  EXPECT_EQ(search[0]["request"]["kboxMessage"].asString(), "relay");
}

TEST_F(TasksTest, RecordSearchWithoutMediaServerSendsTheFailureEnvelope) {
  for (const char* hostId : {"DDOWN", "DNOCOLON"}) {
    SCOPED_TRACE(hostId);
    {
      std::lock_guard<std::mutex> g(g_messages.lock);
      g_messages.texts.clear();
    }
    std::string taskId = std::string("S-") + hostId;
    ASSERT_GT(x().file_search(session_, FileRequest(taskId, hostId, 1).c_str()), 1);
    auto messages = AwaitMessages(1);
    ASSERT_EQ(messages.size(), 1u);
    const Json::Value& failure = messages[0];
    EXPECT_EQ(failure["api"].asString(), "/kbox/video/retrieverecord.htm");
    EXPECT_EQ(failure["params"]["code"].asInt(), -1);
    EXPECT_EQ(failure["params"]["msg"].asString(), "无法连接到服务器");
    EXPECT_EQ(Data0(failure)["taskId"].asString(), taskId);
    EXPECT_EQ(failure["version"].asInt(), 0);
    EXPECT_EQ(failure["kind"].asInt(), 0);
    EXPECT_EQ(failure["sessionId"].asString(), "0");
  }
  EXPECT_TRUE(sim_->Requests("/kbox/video/retrieverecord.htm").empty());
}

TEST_F(TasksTest, RecordSearchPlatformReplies) {
  // "code" 3 ends the task without a message; the search tasks report "msg".
  ASSERT_GT(x().file_search(session_, FileRequest("S3", "DBUSY", 1).c_str()), 1);
  std::string line = AwaitLogLine("GetHostMsg", kPlatformFailed);
  EXPECT_TRUE(Contains(line, "getChannelById失败:1 Code:3 Msg:busy msg")) << line;
  EXPECT_TRUE(MessageTexts().empty());
  // A reply without "code" is a success.
  ASSERT_GT(x().file_search(session_, FileRequest("S4", "DNOCODE", 1).c_str()), 1);
  auto messages = AwaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["params"]["code"].asInt(), 1);
  EXPECT_EQ(Data0(messages[0])["fileName"].asString(), "n1");
  EXPECT_EQ(CountLogLines("GetHostMsg", kPlatformFailed), 1);
}

TEST_F(TasksTest, RecordSearchRefusesTextsThatAreNotJson) {
  EXPECT_EQ(x().file_search(session_, "{"), -2);
  EXPECT_EQ(x().file_search(session_, R"({"taskId":["x"]})"), -2);
  EXPECT_FALSE(AwaitLogLine("CSearchTask", "parse error!").empty());
}

// ---- device search (mx_device_search) ----

TEST_F(TasksTest, DeviceSearchGivesOneMessagePerProductInOrder) {
  ASSERT_GT(x().device_search(session_, R"({"data":[{"productId":"P2"},{"productId":"P1"}],"other":1})"), 1);
  auto messages = AwaitMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  for (const Json::Value& m : messages) {
    EXPECT_EQ(m["api"].asString(), "/kbox/video/devicesearch.htm");
    EXPECT_EQ(m["params"]["code"].asInt(), 1);
  }
  ASSERT_EQ(messages[0]["params"]["data"].size(), 2u);
  EXPECT_EQ(Data0(messages[0])["deviceId"].asString(), "b1");
  ASSERT_EQ(messages[1]["params"]["data"].size(), 1u);
  EXPECT_EQ(Data0(messages[1])["deviceId"].asString(), "a1");

  auto asked = sim_->Requests("getServerByProductId");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(Compact(asked[0]["request"]["params"]), R"({"data":[{"productId":"P2"}]})");
  EXPECT_EQ(Compact(asked[1]["request"]["params"]), R"({"data":[{"productId":"P1"}]})");
  // The search request is the platform's reply with only "api" replaced.
  auto searched = sim_->Requests("/kbox/video/devicesearch.htm");
  ASSERT_EQ(searched.size(), 2u);
  EXPECT_EQ(searched[0]["listener"].asString(), "media");
  EXPECT_EQ(searched[0]["request"]["code"].asInt(), 0);
  EXPECT_EQ(searched[0]["request"]["msg"].asString(), "success");
  EXPECT_EQ(Data0(searched[0]["request"])["productId"].asString(), "P2");
  EXPECT_TRUE(Data0(searched[0]["request"]).isMember("outIp"));
  EXPECT_FALSE(AwaitLogLine("CSearchDeviceTask", "Response={").empty());
}

TEST_F(TasksTest, DeviceSearchStopsAtARefusedProduct) {
  ASSERT_GT(x().device_search(session_, R"({"data":[{"productId":"PBAD"},{"productId":"P1"}]})"), 1);
  std::string line = AwaitLogLine("GetHostMsg", kPlatformFailed);
  EXPECT_TRUE(Contains(line, "getChannelById失败:1 Code:5 Msg:unknown product")) << line;
  auto asked = sim_->Requests("getServerByProductId");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Data0(asked[0]["request"])["productId"].asString(), "PBAD");
  EXPECT_TRUE(sim_->Requests("/kbox/video/devicesearch.htm").empty());
  EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(TasksTest, DeviceSearchFallsBackToTheOutsideAddress) {
  const std::string refused = std::to_string(refusing_.port());
  ASSERT_GT(x().device_search(session_,
                              R"({"data":[{"productId":"PNOWHERE"},{"productId":"PINSIDE"},{"productId":"PNOCODE"}]})"),
            1);
  auto messages = AwaitMessages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(Data0(messages[0])["deviceId"].asString(), "i1");  // PNOWHERE gave none
  EXPECT_EQ(Data0(messages[1])["deviceId"].asString(), "c1");  // no "code": success
  // The logger writes in batches: the lines may follow the messages.
  EXPECT_TRUE(
      WaitFor([&] { return CountLogLines("CSearchDeviceTask", "内网连接服务器超时 127.0.0.1," + refused) == 2; }));
  EXPECT_EQ(CountLogLines("CSearchDeviceTask", "外网连接服务器超时 127.0.0.1," + refused), 1);
  EXPECT_EQ(sim_->Requests("getServerByProductId").size(), 3u);
}

TEST_F(TasksTest, DeviceSearchAcceptsAnyText) {
  // Texts without a product list search nothing; an element without a usable "productId"
  // is asked for as "", which the platform refuses, and that ends the task.
  for (const char* text : {"not json", R"({"data":{"productId":"P1"}})", "[]", R"({"data":[5,{"productId":"P1"}]})"})
    EXPECT_GT(x().device_search(session_, text), 1) << text;
  EXPECT_FALSE(AwaitLogLine("GetHostMsg", kPlatformFailed).empty());
  EXPECT_TRUE(WaitFor([&] { return CountLogLines("Connect", "连接服务器成功 IP:127.0.0.1") == 4; }));
  auto asked = sim_->Requests("getServerByProductId");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Data0(asked[0]["request"])["productId"].asString(), "");
  EXPECT_TRUE(MessageTexts().empty());
}

// ---- live view (mx_rtv_play) ----

std::string RtvRequest(int playMode, const std::string& hostId, const std::string& hWnd = "0") {
  return R"({"streamCode":0,"channelId":"C7","hostid":")" + hostId + R"(","channelIndex":3,"hWnd":)" + hWnd +
         R"(,"playMode":)" + std::to_string(playMode) + "}";
}

TEST_F(TasksTest, LiveAsksByChannelOrByDevice) {
  struct Case {
    int playMode;
    const char* api;
    const char* params;
    bool channelIndexAdded;
  } cases[] = {
      {1, "getChannelById", R"({"data":[{"deviceChannelId":"C7"}]})", false},
      {0, "getDeviceById", R"({"data":[{"deviceId":"D1"}]})", true},
      {2, "getDeviceById", R"({"data":[{"deviceId":"D1"}]})", false},
  };
  std::map<std::string, size_t> received;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playMode);
    ASSERT_GT(x().rtv_play(session_, RtvRequest(c.playMode, "D1").c_str()), 1);
    size_t count = ++received[c.api];
    auto messages = AwaitMessages(count, c.api);
    ASSERT_EQ(messages.size(), count);
    auto asked = sim_->Requests(c.api);
    ASSERT_EQ(asked.size(), count);
    const Json::Value& request = asked.back()["request"];
    EXPECT_EQ(Compact(request["params"]), c.params);
    EXPECT_TRUE(request["kind"].isInt());
    EXPECT_GT(request["kind"].asInt(), 0);  // the socket's number
    // The platform's reply, with "taskId" (empty) and for "playMode" 0 the "channelIndex".
    const Json::Value& d0 = Data0(messages.back());
    EXPECT_TRUE(d0["taskId"].isString());
    EXPECT_EQ(d0["taskId"].asString(), "");
    EXPECT_EQ(messages.back()["deviceId"].asString(), "D1");
    if (c.playMode != 1) {
      EXPECT_EQ(d0.isMember("channelIndex"), c.channelIndexAdded);
      if (c.channelIndexAdded) {
        EXPECT_EQ(d0["channelIndex"].asInt(), 3);
      }
    }
  }
}

TEST_F(TasksTest, LivePlatformReplies) {
  ASSERT_GT(x().rtv_play(session_, RtvRequest(0, "DBUSY").c_str()), 1);
  std::string line = AwaitLogLine("GetHostMsg", "getDeviceById失败:");
  EXPECT_TRUE(Contains(line, "getDeviceById失败:1 Code:3 Msg:busy msg")) << line;
  EXPECT_TRUE(MessageTexts().empty());
  ASSERT_GT(x().rtv_play(session_, RtvRequest(2, "DNOCODE").c_str()), 1);
  auto messages = AwaitMessages(1, "getDeviceById");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["deviceId"].asString(), "DNOCODE");
}

TEST_F(TasksTest, LiveStreamServerFromTheReply) {
  // "mediaSvrOutIP"/"mediaSvrOutPort", or "turnAddress" when "kboxMessage" is set: the
  // stream receiver then asks that server for the stream.
  ASSERT_GT(x().rtv_play(session_, RtvRequest(0, "D1").c_str()), 1);
  auto fromMedia = sim_->AwaitRequests("/kbox/video/getrealstream.htm", 1);
  ASSERT_EQ(fromMedia.size(), 1u);
  EXPECT_EQ(fromMedia[0]["listener"].asString(), "media");
  ASSERT_GT(x().rtv_play(session_, RtvRequest(0, "DTURN").c_str()), 1);
  auto fromTurn = sim_->AwaitRequests("/kbox/video/getrealstream.htm", 2);
  ASSERT_EQ(fromTurn.size(), 2u);
  EXPECT_EQ(fromTurn[1]["listener"].asString(), "turn");
}

TEST_F(TasksTest, LiveWindowFromHexText) {
  ASSERT_EQ(
      std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -c:v libx264 -g 5 "
                   "-bsf:v h264_mp4toannexb " +
                   temp_.path() + "/live.h264")
                      .c_str()),
      0);
  int task = x().rtv_play(session_, RtvRequest(0, "D1", R"("0x1A2B")").c_str());
  ASSERT_GT(task, 1);
  EXPECT_TRUE(WaitFor([&] { return Contains(library_->PlayerCalls(), "VXAPlayer_AddPlayer 6699"); }))
      << library_->PlayerCalls();
  // The view ends before the library is unloaded.
  EXPECT_EQ(x().rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return Contains(library_->PlayerCalls(), "VXAPlayer_DelPlayer"); }));
}

}  // namespace
