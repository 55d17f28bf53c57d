// The request sequences of the tasks against real loopback peers standing for the
// platform server and a media server; results reach the host's callback.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "tests/client/ClientTestUtil.h"
#include "tests/support/LoopbackPeer.h"

using namespace mxtest;

namespace {

// What the host's callback received.
struct CInbox {
  // A global, because the library calls a plain function. The condition variable lets Messages
  // wait for arrivals.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> texts;
  std::vector<int> lengths;
  std::vector<int> users;
};
CInbox inbox;

void OnMessage(const char* text, int length, int user) {
  // All three vectors are appended under one lock, so a waiter never sees them with different
  // sizes.
  std::lock_guard<std::mutex> g(inbox.lock);
  inbox.texts.emplace_back(text);
  inbox.lengths.push_back(length);
  inbox.users.push_back(user);
  inbox.changed.notify_all();
}

// A peer that reads one request frame, keeps its body and answers with `reply` (no
// answer when empty).
class CServer {
 public:
  explicit CServer(std::string reply)
      : peer_([this, reply](int fd) {
          std::string header, body;
          if (!nettest::ReadFrame(fd, &header, &body)) return;
          {
            std::lock_guard<std::mutex> g(lock_);
            // Stored under the lock because Request reads it from the test thread.
            request_ = body;
          }
          if (!reply.empty()) nettest::WriteAll(fd, nettest::Frame(reply));
        }) {}
  int Port() const { return peer_.Port(); }
  std::string Request() {
    // Joins the peer first, so the body read afterwards is the final one.
    peer_.Join();
    std::lock_guard<std::mutex> g(lock_);
    return request_;
  }

 private:
  std::mutex lock_;
  std::string request_;
  // Declared after lock_ and request_, so they exist before the peer thread can run the callback
  // and are destroyed only after it.
  nettest::CLoopbackPeer peer_;
};

class TaskSequenceTest : public ::testing::Test {
 protected:
  TaskSequenceTest() : lib(Player::kFull) {
    // The inbox is global and outlives each test, so every fixture starts it empty.
    std::lock_guard<std::mutex> g(inbox.lock);
    inbox.texts.clear();
    inbox.lengths.clear();
    inbox.users.clear();
  }
  int Session(int platformPort) {
    int s = lib.x.create("127.0.0.1", platformPort, "A", "B");
    // Creates a session through the library's exports and registers OnMessage with user value 42.
    // Messages later checks every message for that value.
    EXPECT_GT(s, 1);
    EXPECT_EQ(lib.x.msg_callback(s, &OnMessage, 42), 1);
    return s;
  }
  // Waits up to 5 s for `count` messages.
  std::vector<std::string> Messages(size_t count) {
    // Waits until at least count messages arrive or 5 s pass, then returns everything received.
    // Callers assert the size, and Messages(0) returns at once with what is there.
    std::unique_lock<std::mutex> g(inbox.lock);
    inbox.changed.wait_for(g, std::chrono::seconds(5), [&] { return inbox.texts.size() >= count; });
    for (size_t i = 0; i < inbox.texts.size(); ++i) {
      EXPECT_EQ(inbox.lengths[i], static_cast<int>(inbox.texts[i].size()));
      EXPECT_EQ(inbox.users[i], 42);
    }
    return inbox.texts;
  }
  CLibraryCopy lib;
};

TEST_F(TaskSequenceTest, RecordSearchPassesTheMediaServersAnswerToTheHost) {
  const std::string answer =
      R"({"version":0,"kind":0,"sessionId":"0","api":"/kbox/video/retrieverecord.htm","params":{"code":1,"msg":"ok","data":[{"files":2,"name":"录像"}]}})";
  CServer media(answer);
  // The platform's reply names the media server. The "extra" member must be carried into the
  // search request sent there.
  CServer platform(R"({"code":0,"kboxMessage":"","mediaSvrIP":"127.0.0.1","mediaSvrPort":)" +
                   std::to_string(media.Port()) + R"(,"extra":"x"})");
  int s = Session(platform.Port());
  ASSERT_GT(lib.x.file_search(s, R"({"taskId":"T2","hostId":"D1","channelIndex":3,"fileLocation":1,)"
                                 R"("startTime":"2026-12-01 00:00:00","endTime":"2026-12-01 23:59:59"})"),
            1);
  // The media server's answer reaches the host unchanged.
  std::vector<std::string> got = Messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], answer);

  std::string asked = platform.Request();
  EXPECT_NE(asked.find(R"("api":"getDeviceById")"), std::string::npos) << asked;
  EXPECT_NE(asked.find(R"("data":[{"deviceId":"D1"}])"), std::string::npos) << asked;
  // The platform request ends with a newline.
  EXPECT_EQ(asked.back(), '\n');
  // The platform's reply, with its extra member, became the search request.
  std::string search = media.Request();
  for (const char* part : {R"("api":"/kbox/video/retrieverecord.htm")", R"("extra":"x")", R"("channelIndex":3)",
                           R"("hostId":"D1")", R"("startTime":"2026-12-01 00:00:00")",
                           R"("endTime":"2026-12-01 23:59:59")", R"("fileLocation":1)"}) {
    EXPECT_NE(search.find(part), std::string::npos) << part << " in " << search;
  }
}

TEST_F(TaskSequenceTest, RecordSearchTellsTheHostWhenTheMediaServerIsDown) {
  int down = nettest::UnusedPort();
  // turnAddress points to a port with no listener. The host must get a failure message carrying
  // the request's taskId T7.
  CServer platform(R"({"code":0,"kboxMessage":"k","turnAddress":"127.0.0.1:)" + std::to_string(down) + R"("})");
  int s = Session(platform.Port());
  ASSERT_GT(lib.x.file_search(s, R"({"taskId":"T7","hostId":"D1"})"), 1);
  std::vector<std::string> got = Messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            R"({"version":0,"kind":0,"sessionId":"0","api":"/kbox/video/retrieverecord.htm",)"
            R"("params":{"code":-1,"msg":"无法连接到服务器","data":[{"taskId":"T7"}]}})");
}

TEST_F(TaskSequenceTest, LiveViewReportsThePlatformReplyWithItsOwnMembers) {
  // The reply document is jsoncpp's: the host gets its compact text, members by name and
  // a newline at the end, whatever order the platform used.
  struct Case {
    int playMode;
    const char* expectedRequest;
    const char* expectedData;
  } cases[] = {
      {0, R"("api":"getDeviceById","params":{"data":[{"deviceId":"D1"}]})", R"([{"channelIndex":2,"taskId":""}])"},
      {1, R"("api":"getChannelById","params":{"data":[{"deviceChannelId":"C7"}]})", R"([{"taskId":""}])"},
      {2, R"("api":"getDeviceById","params":{"data":[{"deviceId":"D1"}]})", R"([{"taskId":""}])"},
  };
  for (const auto& c : cases) {
    CServer platform(R"({"mediaSvrOutPort":7000,"code":0,"zeta":{"b":1,"a":2},"mediaSvrOutIP":"10.0.0.5","kboxMessage":""})");
    // Each case creates its own session. The inbox is not cleared inside the loop, so case i
    // expects i + 1 messages in total, and got.back() is the newest one.
    int s = lib.x.create("127.0.0.1", platform.Port(), "A", std::to_string(c.playMode).c_str());
    ASSERT_EQ(lib.x.msg_callback(s, &OnMessage, 42), 1);
    std::string request = R"({"streamCode":0,"channelId":"C7","hostid":"D1","channelIndex":2,"hWnd":0,"playMode":)" +
                          std::to_string(c.playMode) + "}";
    int task = lib.x.rtv_play(s, request.c_str());
    ASSERT_GT(task, 1);
    std::vector<std::string> got = Messages(static_cast<size_t>(c.playMode) + 1);
    ASSERT_EQ(got.size(), static_cast<size_t>(c.playMode) + 1);
    // Members come out sorted by name (code, kboxMessage, mediaSvrOutIP, mediaSvrOutPort, params,
    // zeta, and a before b inside zeta), followed by a newline.
    EXPECT_EQ(got.back(), std::string(R"({"code":0,"kboxMessage":"","mediaSvrOutIP":"10.0.0.5","mediaSvrOutPort":7000,)") +
                              R"("params":{"data":)" + c.expectedData + R"(},"zeta":{"a":2,"b":1}})" + "\n");
    std::string asked = platform.Request();
    EXPECT_NE(asked.find(c.expectedRequest), std::string::npos) << asked;
    // No stream could be had, so no view: the view exports find none.
    EXPECT_EQ(lib.x.rtv_openaudio(task), -2);
  }
}

// A media server on loopback that serves every connection: the stream request gets a
// usable answer (320x240) and the connection stays; any other command gets code 1.
// Keeps every request text as received.
class CMediaServer {
 public:
  CMediaServer() {
    // Listens before starting the thread, so port_ is set by the time Port is called.
    listen_ = nettest::ListenLoopback(&port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CMediaServer() {
    // Serve's loop ends once AcceptUntil returns a negative value. The sockets are closed only
    // after the join, because until then only the server thread touches fds_.
    stop_ = true;
    thread_.join();
    for (int fd : fds_) close(fd);
    close(listen_);
  }
  int Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void Serve() {
    // Reads only the first frame of each accepted connection and keeps the socket open, so two
    // requests arrive as two frames on two connections.
    for (int fd; (fd = nettest::AcceptUntil(listen_, stop_)) >= 0;) {
      fds_.push_back(fd);
      std::string header, body;
      // A connection whose frame cannot be read is still kept in fds_ and is closed by the
      // destructor.
      if (!nettest::ReadFrame(fd, &header, &body)) continue;
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(body);
      }
      bool stream = body.find("getrealstream") != std::string::npos;
      nettest::WriteAll(fd, nettest::Frame(stream ? mxtest::StreamAnswer() : R"({"params":{"code":1,"data":[{}]}})"));
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> fds_;  // server thread until joined
  std::mutex lock_;
  std::vector<std::string> requests_;  // guarded by lock_
  std::thread thread_;
};

TEST_F(TaskSequenceTest, StreamRequestAndPtzCommandKeepTheReplysMemberOrder) {
  CMediaServer media;
  CServer platform(R"({"mediaSvrOutPort":)" + std::to_string(media.Port()) +
                   R"(,"code":0,"zeta":1,"mediaSvrOutIP":"127.0.0.1","kboxMessage":""})");
  int s = Session(platform.Port());
  int task = lib.x.rtv_play(s, R"({"streamCode":1,"hostid":"D1","channelIndex":2,"hWnd":0,"playMode":0})");
  ASSERT_GT(task, 1);
  int result = -2;
  // Retries up to 500 times at 10 ms, about 5 s, while the call returns -2, meaning the view does
  // not exist yet.
  for (int i = 0; i < 500 && (result = lib.x.rtv_ptzControl(task, 21, 1, 5)) == -2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(result, 1);
  // Both requests start with the platform reply's members in their original order. Each adds its
  // own members to the data element and places api last.
  const std::string reply = R"({"code":0,"kboxMessage":"","mediaSvrOutIP":"127.0.0.1","mediaSvrOutPort":)" +
                            std::to_string(media.Port()) + R"(,"params":{"data":[{"channelIndex":2,"taskId":"")";
  // The command is queued and sent by the view's own thread.
  std::vector<std::string> asked = media.Requests();
  for (int i = 0; i < 500 && asked.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asked = media.Requests();
  }
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], reply + R"(,"streamCode":1}]},"zeta":1,"api":"/kbox/video/getrealstream.htm"})");
  // The call's arguments (21, 1, 5) appear as ptzCommand 21, stop 1 and step 5.
  EXPECT_EQ(asked[1], reply + R"(,"ptzCommand":21,"step":5,"stop":1}]},"zeta":1,"api":"/kbox/video/ptzcontrol.htm"})");
  EXPECT_EQ(lib.x.destory(s), 1);
}

TEST_F(TaskSequenceTest, RefusedPlatformReplyReachesOnlyTheLog) {
  // A non-zero code refuses the reply. Only the log records it, and the host gets nothing.
  CServer platform(R"({"code":3,"msg":"bad"})");
  int s = Session(platform.Port());
  ASSERT_GT(lib.x.rtv_play(s, R"({"hostid":"D1"})"), 1);
  std::string log = WaitLog(lib.LogRoot(), "Video_GetHostMsg.log", "getDeviceById失败:1 Code:3 Msg:bad");
  EXPECT_NE(log.find("getDeviceById失败:1 Code:3 Msg:bad"), std::string::npos) << log;
  // Messages(0) does not wait, so this shows nothing had arrived by the time the log line
  // appeared.
  EXPECT_TRUE(Messages(0).empty());
}

TEST_F(TaskSequenceTest, DeviceSearchAsksEachProductsServer) {
  CServer first(R"({"params":{"code":1,"data":[{"devices":["a"]}]}})");
  CServer second(R"({"params":{"code":1,"data":[{"devices":["b"]}]}})");
  int unused = nettest::UnusedPort();
  // The first product's server is reached at its outside address, the second at its
  // inside one.
  CServer platformA(R"({"code":0,"params":{"data":[{"tcpIp":"127.0.0.1","tcpPort":)" + std::to_string(unused) +
                    R"(,"outIp":"127.0.0.1","outPort":)" + std::to_string(first.Port()) + "}]}}");
  int s = Session(platformA.Port());
  ASSERT_GT(lib.x.device_search(s, R"({"data":[{"productId":"P1"}]})"), 1);
  std::vector<std::string> got = Messages(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"({"params":{"code":1,"data":[{"devices":["a"]}]}})");
  EXPECT_NE(first.Request().find(R"("api":"/kbox/video/devicesearch.htm")"), std::string::npos);
  EXPECT_NE(platformA.Request().find(R"("api":"getServerByProductId","params":{"data":[{"productId":"P1"}]})"),
            std::string::npos);

  // This reply has only the inside address, which must be used.
  CServer platformB(R"({"code":0,"params":{"data":[{"tcpIp":"127.0.0.1","tcpPort":)" +
                    std::to_string(second.Port()) + "}]}}");
  int s2 = lib.x.create("127.0.0.1", platformB.Port(), "A", "second");
  ASSERT_EQ(lib.x.msg_callback(s2, &OnMessage, 42), 1);
  ASSERT_GT(lib.x.device_search(s2, R"({"data":[{"productId":"P2"}]})"), 1);
  // The inbox still holds the first answer, so the second answer is message 2.
  got = Messages(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], R"({"params":{"code":1,"data":[{"devices":["b"]}]}})");
}

// A product whose platform reply is refused ends the search: the next product is not
// asked for (its connection would be a second "connected" line in the log "Connect").
TEST_F(TaskSequenceTest, DeviceSearchStopsAtARefusedProduct) {
  CServer platform(R"({"code":5,"msg":"no such product"})");
  int s = Session(platform.Port());
  ASSERT_GT(lib.x.device_search(s, R"({"data":[{"productId":"P1"},{"productId":"P2"}]})"), 1);
  std::string log = WaitLog(lib.LogRoot(), "Video_GetHostMsg.log", "Code:5 Msg:no such product");
  EXPECT_NE(log.find("getChannelById失败:1 Code:5 Msg:no such product"), std::string::npos) << log;
  // Waits 200 ms, giving a wrongly started second product time to connect and log its own line.
  usleep(200000);
  std::string connects = WaitLog(lib.LogRoot(), "Video_Connect.log", "连接服务器成功");
  size_t first = connects.find("连接服务器成功");
  EXPECT_NE(first, std::string::npos);
  // Exactly one successful-connection line means only the first product's server was contacted.
  EXPECT_EQ(connects.find("连接服务器成功", first + 1), std::string::npos) << connects;
  EXPECT_NE(platform.Request().find(R"("productId":"P1")"), std::string::npos);
  EXPECT_TRUE(Messages(0).empty());
}

// mx_destory while a task waits for the platform's reply: the call returns at once, the
// task's connection is closed (its wait ends), and nothing reaches the host afterwards.
TEST_F(TaskSequenceTest, DestroyEndsTheWaitOfARunningTask) {
  CSilentServer platform;
  int s = Session(platform.Port());
  int task = lib.x.rtv_play(s, R"({"hostid":"D1"})");
  ASSERT_GT(task, 1);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (platform.BytesReceived() == 0 && std::chrono::steady_clock::now() < until) usleep(1000);
  ASSERT_GT(platform.BytesReceived(), 0);  // the request is out; the task waits (10 s)

  auto start = std::chrono::steady_clock::now();
  // Must return within 500 ms even though the task is still waiting for a reply.
  EXPECT_EQ(lib.x.destory(s), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // After the session is destroyed, stopping its task returns 0.
  EXPECT_EQ(lib.x.rtv_stop(task), 0);
  until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (platform.ClosedByClient() == 0 && std::chrono::steady_clock::now() < until) usleep(1000);
  EXPECT_EQ(platform.ClosedByClient(), 1);
  EXPECT_TRUE(Messages(0).empty());
}

}  // namespace
