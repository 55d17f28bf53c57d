// CVODStream against a loopback media server: the recording request it sends, the
// parameter block of its answer, a frame too large for the queue (never buffered: it ends
// the recording), and pausing.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "client/live/RTVStream.h"
#include "client/playback/VODStream.h"
#include "client/tasks/ReplayTask.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/Base64.h"

namespace {

using Clock = std::chrono::steady_clock;


void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A playback media frame body with `payload` bytes of `fill`.
std::string MediaFrame(size_t payload, char fill) {
  std::string body(payload + 32, fill);
  PutLe32(body, 4, static_cast<uint32_t>(payload + 12));
  PutLe32(body, 12, 0);
  PutLe32(body, 20, 40);
  PutLe32(body, 24, 1);
  PutLe32(body, 16 + payload + 12, 10);
  return body;
}

// The answer to the recording request: a parameter block longer than the 848 bytes the
// client keeps, width 320 and height 240.
std::string Answer() {
  std::string block(4000, '\x7f');
  PutLe32(block, 292, 320);
  PutLe32(block, 296, 240);
  return R"({"params":{"code":1,"data":[{"streamAVParam":")" + mxtest::Base64(block) +
         R"(","bufFill":true,"videoSocket":5}]}})";
}

class VODStreamTest : public ::testing::Test {
 protected:
  void Start(int port) {
    task = new MX::CReplayTask();
    ASSERT_TRUE(task->LoadJson(R"({"taskId":"T1","data":[{"fileName":"r1","fileSize":"77","fileLocation":2}]})"));
    task->SetRoute("127.0.0.1", port,
                   R"({"version":0,"code":0,"params":{"data":[{"deviceId":"D1","channelIndex":1}]}})");
    stream = new MX::CVODStream(task, nullptr, nullptr);
    stream->Resume();
  }
  void TearDown() override {
    if (stream != nullptr) {
      stream->Abort();
      stream->Stop();
      HBX2::CThread::DeleteThread(stream);
    }
    if (task != nullptr) task->Release();
  }
  // The next queued entry, or "" after 5 s.
  std::string PopWithin() {
    std::vector<uint8_t> out(MX::CVODStream::kBlockBytes * 2);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      int n = stream->queue.Pop(out.data(), static_cast<int>(out.size()), false);
      if (n > 0) return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "";
  }

  MX::CReplayTask* task = nullptr;
  MX::CVODStream* stream = nullptr;
};

TEST_F(VODStreamTest, RequestCarriesTheRecordingAndAFrameAboveTheEntryLimitEndsTheRecording) {
  Json::Value request;
  nettest::CLoopbackPeer peer([&](int fd) {
    std::string header, body;
    if (!nettest::ReadFrame(fd, &header, &body)) return;
    Json::Reader().parse(body, request);
    nettest::WriteAll(fd, nettest::Frame(Answer()));
    nettest::WriteAll(fd, nettest::Frame(MediaFrame(100, 'a')));
    nettest::WriteAll(fd, nettest::Frame(MediaFrame(2 * MX::CVODStream::kBlockBytes, 'b')));
    nettest::WriteAll(fd, nettest::Frame(MediaFrame(100, 'c')));
    nettest::ReadExact(fd, 1);  // until the client closes
  });
  Start(peer.Port());
  EXPECT_TRUE(stream->WaitReady(nullptr, true, 5000));
  EXPECT_EQ(stream->Width(), 320);
  EXPECT_EQ(stream->Height(), 240);
  EXPECT_EQ(PopWithin()[40], 'a');
  // The body limit is the queue's entry limit: the frame is refused before its bytes are
  // buffered, and the connection with it.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!stream->stopped.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(stream->stopped.load());
  std::vector<uint8_t> out(MX::CVODStream::kBlockBytes * 2);
  EXPECT_EQ(stream->queue.Pop(out.data(), static_cast<int>(out.size()), false), -2) << "nothing after it";

  EXPECT_EQ(request["api"].asString(), "/kbox/video/getreplaystream.htm");
  const Json::Value& d0 = request["params"]["data"][0];
  EXPECT_EQ(d0["deviceId"].asString(), "D1");
  EXPECT_EQ(d0["fileName"].asString(), "r1");
  EXPECT_EQ(d0["fileSize"].asInt(), 77);
  EXPECT_EQ(d0["fileLocation"].asInt(), 2);
  EXPECT_TRUE(d0["fileUrl"].isString() && d0["fileUrl"].asString().empty());
  EXPECT_EQ(d0["fileIndex"].asInt(), 0);
  stream->Abort();  // the peer waits for the close
}

TEST_F(VODStreamTest, PausedReceiverReadsNothingUntilResumed) {
  std::atomic<bool> sendMore{false};
  nettest::CLoopbackPeer peer([&](int fd) {
    std::string header, body;
    if (!nettest::ReadFrame(fd, &header, &body)) return;
    nettest::WriteAll(fd, nettest::Frame(Answer()));
    nettest::WriteAll(fd, nettest::Frame(MediaFrame(100, 'a')));
    for (int i = 0; i < 500 && !sendMore.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 5; ++i) nettest::WriteAll(fd, nettest::Frame(MediaFrame(100, 'd')));
    nettest::ReadExact(fd, 1);
  });
  Start(peer.Port());
  ASSERT_TRUE(stream->WaitReady(nullptr, true, 5000));
  EXPECT_EQ(PopWithin()[40], 'a');
  stream->SetPaused(true);
  // A read in progress may still finish: let it, then count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sendMore.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t before = stream->framesRead.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stream->framesRead.load(), before);
  EXPECT_LE(before, 2u);
  stream->SetPaused(false);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PopWithin()[40], 'd');
  stream->Abort();
}

}  // namespace
