// The receiver's frame store: wrap rules, the area limits, readers that fall behind or
// race the writer, length checks of media frame bodies, the parameter block, and a receiver against a loopback media server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/live/RTVPlay.h"
#include "client/live/RTVStream.h"
#include "client/live/RTVStreamPool.h"
#include "client/tasks/RtvTask.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HostileBits.h"
#include "tests/support/LoopbackPeer.h"

namespace {

using MX::CRTVStream;

std::unique_ptr<CRTVStream> NewStore() { return std::make_unique<CRTVStream>(nullptr, nullptr, nullptr); }

std::string Body(int type, const std::string& payload, int announced, uint32_t timeMs = 0) {
  std::string b(12, '\0');
  b[1] = static_cast<char>(type);
  for (int i = 0; i < 4; ++i) {
    b[4 + i] = static_cast<char>((static_cast<uint32_t>(announced) >> (8 * i)) & 0xff);
    b[8 + i] = static_cast<char>((timeMs >> (8 * i)) & 0xff);
  }
  return b + payload;
}

using MX::CFrameStore;

// A frame whose every byte is `value`.
std::vector<uint8_t> Filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

bool Publish(CFrameStore& store, int type, const std::vector<uint8_t>& frame) {
  return store.Publish(type, frame.data(), static_cast<int>(frame.size()));
}

TEST(LiveStore, WrapsAfter300FramesAndClearsTheWrapAtSlot299) {
  CFrameStore store;
  std::vector<uint8_t> frame = Filled(100, 7);
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(Publish(store, i == 100 ? 0 : 1, frame));
  EXPECT_EQ(store.FrameCount(), 300);
  EXPECT_EQ(store.WrapIndex(), CFrameStore::kNoWrap);
  EXPECT_EQ(store.LastKeyIndex(), 100);

  ASSERT_TRUE(Publish(store, 1, frame));  // the 301st
  EXPECT_EQ(store.FrameCount(), 1);
  EXPECT_EQ(store.WrapIndex(), 299);
  EXPECT_EQ(store.OffsetOf(0), 0u);
  for (int i = 1; i < 299; ++i) ASSERT_TRUE(Publish(store, 1, frame));
  EXPECT_EQ(store.WrapIndex(), 299);
  ASSERT_TRUE(Publish(store, 1, frame));  // slot 299 again
  EXPECT_EQ(store.FrameCount(), 300);
  EXPECT_EQ(store.WrapIndex(), CFrameStore::kNoWrap);
}

TEST(LiveStore, FrameEndingBeyond3MiBRestartsAtTheAreaStart) {
  CFrameStore store;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Publish(store, 1, Filled(1000000, 1)));
  // 3,000,000 used: 145,728 still fit exactly, one byte more does not.
  ASSERT_TRUE(Publish(store, 1, Filled(145728, 2)));
  EXPECT_EQ(store.FrameCount(), 4);
  ASSERT_TRUE(Publish(store, 0, Filled(1, 3)));
  EXPECT_EQ(store.FrameCount(), 1);
  EXPECT_EQ(store.WrapIndex(), 3);
  EXPECT_EQ(store.OffsetOf(0), 0u);
  EXPECT_EQ(store.LastKeyIndex(), 0);
  CFrameStore::Cursor cursor = store.Start();
  std::vector<uint8_t> bytes;
  int type = -1;
  ASSERT_EQ(store.Read(cursor, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(bytes, Filled(1, 3));
}

TEST(LiveStore, FramesLargerThanTheAreaAreRejected) {
  CFrameStore store;
  std::vector<uint8_t> huge = Filled(CFrameStore::kAreaBytes + 1, 9);
  EXPECT_FALSE(store.Publish(1, huge.data(), static_cast<int>(huge.size())));
  EXPECT_EQ(store.FrameCount(), 0);
  EXPECT_FALSE(store.Publish(1, huge.data(), -5));
  // A frame of the whole area (3 MiB + 100 KiB) still fits, at the start.
  ASSERT_TRUE(store.Publish(1, huge.data(), 1000));
  EXPECT_TRUE(store.Publish(1, huge.data(), static_cast<int>(CFrameStore::kAreaBytes)));
  EXPECT_EQ(store.FrameCount(), 1);
  EXPECT_EQ(store.OffsetOf(0), 0u);
}

// Readers get every frame in order while they keep up; a reader that fell behind gets no
// frame whose slot or bytes the writer has rewritten since, and goes on from the last key
// frame (or the newest frame).
TEST(LiveStore, ReadersNeverGetOverwrittenFramesAndLappedReadersResumeAtTheLastKeyFrame) {
  CFrameStore store;
  std::vector<uint8_t> bytes;
  int type = -1;
  CFrameStore::Cursor idle = store.Start();
  EXPECT_EQ(store.Read(idle, bytes, type), CFrameStore::kNothing);

  // One cycle behind: the reader's next frame (slot 1) keeps its slot, but the next
  // cycle's first frame (slot 0, 1.5 MB) already covers its bytes.
  CFrameStore::Cursor behind = store.Start();
  ASSERT_TRUE(Publish(store, 1, Filled(1000000, 1)));
  ASSERT_EQ(store.Read(behind, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(bytes, Filled(1000000, 1));
  ASSERT_TRUE(Publish(store, 1, Filled(1000000, 2)));
  ASSERT_TRUE(Publish(store, 1, Filled(1000000, 3)));
  ASSERT_TRUE(Publish(store, 0, Filled(1500000, 4)));
  ASSERT_EQ(store.Read(behind, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(bytes, Filled(1500000, 4)) << "frame 2 was handed out after its bytes were overwritten";
  EXPECT_EQ(store.Read(behind, bytes, type), CFrameStore::kNothing);

  // Lapped twice over the slot index: 650 small frames, the last key frame among them.
  CFrameStore::Cursor lapped = behind;
  for (int i = 0; i < 650; ++i) ASSERT_TRUE(Publish(store, i == 600 ? 0 : 1, Filled(100, static_cast<uint8_t>(i))));
  ASSERT_EQ(store.Read(lapped, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(bytes, Filled(100, static_cast<uint8_t>(600)));
  for (int i = 601; i < 650; ++i) {
    ASSERT_EQ(store.Read(lapped, bytes, type), CFrameStore::kFrame);
    EXPECT_EQ(bytes, Filled(100, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(store.Read(lapped, bytes, type), CFrameStore::kNothing);
  // Without a key frame ahead of it, a lapped reader goes on from the newest frame.
  for (int i = 0; i < 700; ++i) ASSERT_TRUE(Publish(store, 1, Filled(100, static_cast<uint8_t>(i))));
  ASSERT_EQ(store.Read(lapped, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(bytes, Filled(100, static_cast<uint8_t>(699)));
}

// A writer racing readers that are slower than it: every frame a reader gets is whole
// (all its bytes from one publication) and frames come in publication order. Run under
// ThreadSanitizer this also shows the store free of data races.
// A view more than 300 ms behind jumps to the last key frame when that came later; in
// time, or past the last key frame, it feeds the frame it read.
TEST(LiveView, CatchUpSkipsToTheNewestKeyFrameWhenBehind) {
  CFrameStore store;
  for (int type : {0, 1, 1, 0, 1, 1}) ASSERT_TRUE(Publish(store, type, Filled(100, static_cast<uint8_t>(type))));
  std::vector<uint8_t> bytes;
  int type = -1;
  CFrameStore::Cursor cursor;
  cursor.seq = 2;
  cursor.index = 1;
  ASSERT_EQ(store.Read(cursor, bytes, type), CFrameStore::kFrame);  // frame 2
  CFrameStore::Cursor kept = cursor;
  EXPECT_EQ(MX::CRTVPlay::CatchUp(store, cursor, 2, 250), 0u);
  EXPECT_EQ(cursor.seq, kept.seq);
  EXPECT_EQ(MX::CRTVPlay::CatchUp(store, cursor, 2, 400), 2u);  // frames 2 and 3
  ASSERT_EQ(store.Read(cursor, bytes, type), CFrameStore::kFrame);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(cursor.seq, 5u);
  ASSERT_EQ(store.Read(cursor, bytes, type), CFrameStore::kFrame);  // frame 5
  EXPECT_EQ(MX::CRTVPlay::CatchUp(store, cursor, 5, 400), 0u);  // no later key frame
  EXPECT_EQ(cursor.seq, 6u);
}

// Lag is the time since publication or, when more, how far the frame's time stamp trails
// the newest one: frames a server sends together from its current group of pictures are
// old though just published. Time stamps that run backwards, leap or are missing do not
// count; wrapping counters do.
TEST(LiveView, LagTakesTheLaterOfPublicationAndTimeStamp) {
  struct Case {
    uint32_t tick, media, newestMedia, now, lag;
  };
  const Case cases[] = {
      {1000, 5000, 5000, 1020, 20},             // in time
      {1000, 3000, 5000, 1020, 2000},           // published now, two seconds old
      {1000, 4990, 5000, 1500, 500},            // published long ago
      {1000, 6000, 5000, 1020, 20},             // time stamps run backwards
      {1000, 5000, 5000 + 3600000, 1020, 20},   // a leap of an hour
      {1000, 0, 5000, 1020, 20},                // no time stamp
      {0xFFFFFFF0u, 0xFFFFFF00u, 0x100, 0x10, 0x200},  // both counters wrapped
      {2000, 5000, 5000, 1000, 0},              // tick later than now (another clock)
  };
  for (const Case& c : cases)
    EXPECT_EQ(MX::CRTVPlay::LagMs(c.tick, c.media, c.newestMedia, c.now), c.lag)
        << c.tick << " " << c.media << " " << c.newestMedia << " " << c.now;
}

// Only an access unit whose every slice has nal_ref_idc 0 may be left out by a view that
// is behind: parameter sets, key frames and referenced pictures never.
TEST(LiveView, DisposableAccessUnitsAreTheUnreferencedOnes) {
  struct Case {
    std::vector<uint8_t> unit;
    bool disposable;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0x01, 0x9a, 0x10}, true},                       // P/B slice, nal_ref_idc 0
      {{0, 0, 1, 0x01, 0x9a}, true},                                // three-byte start code
      {{0, 0, 0, 1, 0x09, 0xf0, 0, 0, 0, 1, 0x01, 0x9e}, true},     // delimiter, then the slice
      {{0, 0, 0, 1, 0x41, 0x9a, 0x10}, false},                      // referenced slice
      {{0, 0, 0, 1, 0x21, 0x9a}, false},                            // nal_ref_idc 1
      {{0, 0, 0, 1, 0x01, 0x9a, 0, 0, 1, 0x41, 0x9a}, false},       // one referenced slice of two
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88}, false},  // key frame
      {{0, 0, 0, 1, 0x06, 0x05}, false},                            // no slice at all
      {{0x01, 0x9a, 0x10}, false},                                  // no start code
      {{}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(MX::CRTVPlay::IsDisposableH264(cases[i].unit.data(), cases[i].unit.size()), cases[i].disposable)
        << "case " << i;
}

TEST(LiveStore, RacingReadersGetOnlyWholeFramesInOrder) {
  CFrameStore store;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0}, frames{0};
  auto reader = [&](int pauseEvery) {
    CFrameStore::Cursor cursor = store.Start();
    std::vector<uint8_t> bytes;
    int type = 0, n = 0;
    uint32_t last = 0;
    while (!done) {
      if (store.Read(cursor, bytes, type) != CFrameStore::kFrame) continue;
      uint32_t id = 0;
      std::memcpy(&id, bytes.data(), sizeof(id));
      for (size_t i = sizeof(id); i < bytes.size(); ++i)
        if (bytes[i] != static_cast<uint8_t>(id)) {
          ++torn;
          break;
        }
      if (id <= last) ++backwards;
      last = id;
      ++frames;
      if (++n % pauseEvery == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  };
  std::thread a(reader, 3), b(reader, 1000000);
  std::vector<uint8_t> frame;
  for (uint32_t id = 1; id <= 20000; ++id) {
    frame.assign(2000 + (id * 7919) % 60000, static_cast<uint8_t>(id));
    std::memcpy(frame.data(), &id, sizeof(id));
    ASSERT_TRUE(store.Publish(id % 25 == 0 ? 0 : 1, frame.data(), static_cast<int>(frame.size())));
  }
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(frames.load(), 0);
}

TEST(LiveStore, BodiesWhoseLengthFieldDisagreesAreDropped) {
  auto s = NewStore();
  struct Case {
    std::string body;
    bool stored;
  } cases[] = {
      {Body(1, std::string(28, 'x'), 20), false},  // 40 bytes, length field 20
      {Body(1, std::string(20, 'x'), 20), true},
      {Body(13, "", 0), false},                    // empty payload: nothing to play
      {Body(1, "", -1), false},
      {std::string(11, '\0'), false},
      {Body(-3, "abc", 3, 0x01020304), true},
      {Body(10, "pcm", 3, 0x7fffffff), true},  // sound: its time stamp is not kept
  };
  for (const Case& c : cases) EXPECT_EQ(s->HandleBody(c.body), c.stored) << c.body.size();
  ASSERT_EQ(s->store.FrameCount(), 3);
  CFrameStore::Cursor cursor;
  std::vector<uint8_t> bytes;
  int type = 0;
  uint32_t media = 0;
  ASSERT_EQ(s->store.Read(cursor, bytes, type), CFrameStore::kFrame);
  ASSERT_EQ(s->store.Read(cursor, bytes, type, nullptr, &media), CFrameStore::kFrame);
  EXPECT_EQ(type, -3);
  EXPECT_EQ(media, 0x01020304u);  // the time stamp of the media header
  EXPECT_EQ(s->store.NewestMedia(), 0x01020304u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

TEST(LiveStore, Base64AndParameterBlock) {
  EXPECT_EQ(CRTVStream::Base64Decode("TWFu"), "Man");
  EXPECT_EQ(CRTVStream::Base64Decode("TWE="), "Ma");
  EXPECT_EQ(CRTVStream::Base64Decode("TQ=="), "M");
  EXPECT_EQ(CRTVStream::Base64Decode("TWFu\r\nTWFu"), "ManMan");
  EXPECT_EQ(CRTVStream::Base64Decode("!WFu"), "");
  // Where libavutil's decoder fails the whole text or decodes an unpadded last group, the
  // bytes before a bad character are kept and a last group shorter than 4 is dropped.
  EXPECT_EQ(CRTVStream::Base64Decode("TWFuTW*u"), "ManM");
  EXPECT_EQ(CRTVStream::Base64Decode("TWFu!"), "Man");
  EXPECT_EQ(CRTVStream::Base64Decode("TWFuTQ"), "Man");
  EXPECT_EQ(CRTVStream::Base64Decode("TQ==TWFu"), "M");

  auto s = NewStore();
  std::string block(2000, '\0');  // longer than the 848-byte block: the rest is ignored
  block[292] = static_cast<char>(0x00);
  block[293] = static_cast<char>(0x05);  // 1280
  block[296] = static_cast<char>(0xd0);
  block[297] = static_cast<char>(0x02);  // 720
  std::memcpy(&block[572], "PCMA", 4);
  s->SetParams(block);
  EXPECT_EQ(s->Width(), 1280);
  EXPECT_EQ(s->Height(), 720);
  EXPECT_EQ(s->AudioCodec(), "PCMA");
  // A shorter block after a reconnect keeps nothing of the old one.
  s->SetParams(std::string(100, '\1'));
  EXPECT_EQ(s->Width(), 0);
  EXPECT_EQ(s->Height(), 0);
  EXPECT_EQ(s->AudioCodec(), "");
}

TEST(LiveView, MediaTypesAndAudioCodecs) {
  EXPECT_EQ(MX::CRTVPlay::PlayerFrameType(0), 0);
  EXPECT_EQ(MX::CRTVPlay::PlayerFrameType(1), 1);
  EXPECT_EQ(MX::CRTVPlay::PlayerFrameType(-2), 1);
  EXPECT_EQ(MX::CRTVPlay::PlayerFrameType(10), 2);
  EXPECT_EQ(MX::CRTVPlay::PlayerFrameType(13), 3);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor("PCMA"), 0);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor("PCMU-8k"), 1);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor("AAC"), 3);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor("AMRNB"), 4);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor("AMRWB"), -1);
  EXPECT_EQ(MX::CRTVPlay::AudioTypeFor(""), -1);
}

// A media server on loopback: answers the stream request, then sends the bodies given.
// Without a tail it keeps the one connection open until it ends; with a tail (raw bytes,
// such as a bad header) it sends the tail, closes, and takes the next connection.
class LoopbackMediaServer {
 public:
  explicit LoopbackMediaServer(std::vector<std::string> bodies, std::string tail = std::string())
      : bodies_(std::move(bodies)), tail_(std::move(tail)) {
    listen_ = nettest::ListenLoopback(&port_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackMediaServer() {
    done_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::string request() {
    std::lock_guard<std::mutex> g(lock_);
    return request_;
  }

 private:
  // Allocates nothing: the receiver's allocations are counted while frames go out.
  static bool SendFrame(int fd, const std::string& body) {
    char h[32];
    std::snprintf(h, sizeof(h), "QVTR000100000000%08zu", body.size());
    return ::send(fd, h, 24, MSG_NOSIGNAL | MSG_MORE) == 24 &&
           ::send(fd, body.data(), body.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body.size());
  }
  void Serve() {
    while (!done_) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      char header[24];
      if (::recv(fd, header, 24, MSG_WAITALL) == 24) {
        std::string body(static_cast<size_t>(std::atoi(std::string(header + 16, 8).c_str())), '\0');
        ::recv(fd, &body[0], body.size(), MSG_WAITALL);
        {
          std::lock_guard<std::mutex> g(lock_);
          request_ = body;
        }
        SendFrame(fd, mxtest::StreamAnswer());
        for (const std::string& b : bodies_) SendFrame(fd, b);
      }
      if (tail_.empty()) {
        while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        ::send(fd, tail_.data(), tail_.size(), MSG_NOSIGNAL);
        // Until the client closes (bounded), so that the tail is read, not reset away.
        char c;
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)::recv(fd, &c, 1, 0);
      }
      ::close(fd);
    }
  }

  std::vector<std::string> bodies_;
  std::string tail_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::string request_;
  std::thread thread_;
};

// A receiver on `port` that asks for stream code 1 of device D1.
CRTVStream* StartReceiver(int port) {
  auto* task = new MX::CRtvTask();
  task->LoadJson("{\"streamCode\":1}");
  task->SetRoute("127.0.0.1", port, "{\"params\":{\"data\":[{\"deviceId\":\"D1\"}]}}");
  auto* stream = new CRTVStream(task, nullptr, nullptr);
  task->Release();  // the receiver holds its own reference
  stream->Resume();
  return stream;
}

void StopReceiver(CRTVStream* stream) {
  stream->MarkRemove();
  stream->Stop();
  HBX2::CThread::DeleteThread(stream);
}

TEST(LiveReceiver, RequestsTheStreamAndKeepsTheConnectionOverABadFrame) {
  LoopbackMediaServer server({Body(0, std::string(28, 'k'), 20), Body(0, "key", 3), Body(1, "p1", 2)});
  CRTVStream* stream = StartReceiver(server.port());

  std::atomic<int> viewState{0};
  EXPECT_TRUE(stream->WaitReady(&viewState, true, 5000));
  EXPECT_EQ(stream->Width(), 320);
  EXPECT_EQ(stream->Height(), 240);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stream->store.FrameCount() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stream->store.FrameCount(), 2);
  EXPECT_EQ(stream->store.LastKeyIndex(), 0);
  EXPECT_EQ(server.connections(), 1);
  std::string request = server.request();
  EXPECT_NE(request.find(R"("api":"/kbox/video/getrealstream.htm")"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("deviceId":"D1")"), std::string::npos) << request;
  EXPECT_NE(request.find(R"("streamCode":1)"), std::string::npos) << request;

  // Stopping does not wait out the 30 s read.
  auto before = std::chrono::steady_clock::now();
  StopReceiver(stream);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

// A receiver reads and stores frames without allocating: what one more frame costs in
// allocations, from the stream request to the last frame stored, is nothing.
TEST(LiveReceiver, StoresFramesWithoutAllocating) {
  auto allocationsFor = [](int frames) {
    std::vector<std::string> bodies{Body(0, std::string(4000, 'k'), 4000)};
    for (int i = 1; i < frames; ++i) bodies.push_back(Body(1, std::string(4000, 'p'), 4000));
    LoopbackMediaServer server(std::move(bodies));
    const long before = mxtest::AllocationCount();
    CRTVStream* stream = StartReceiver(server.port());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stream->store.FrameCount() < frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const long allocations = mxtest::AllocationCount() - before;
    EXPECT_EQ(stream->store.FrameCount(), frames);
    StopReceiver(stream);
    return allocations;
  };
  const long few = allocationsFor(20);
  const long many = allocationsFor(220);
  // The same start-up either way; a few allocations of slack for the threads' timing.
  EXPECT_LT(many - few, 10) << few << " allocations for 20 frames, " << many << " for 220";
}

// Reconnection pauses run at 5 % of real time in this program (one "minute" is 3 s).
const bool kShortPauses = setenv("MX_TEST_RECONNECT_PERCENT", "5", 1) == 0;
constexpr auto kScaledMinute = std::chrono::milliseconds(3000);

int ConnectionsInOneMinute(LoopbackMediaServer& server) {
  EXPECT_TRUE(kShortPauses);
  CRTVStream* stream = StartReceiver(server.port());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.connections() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(kScaledMinute);
  int seen = server.connections();
  StopReceiver(stream);
  ::testing::Test::RecordProperty("connections", seen);
  return seen;
}

const std::string kBadHeader = "XXXX0001" "00000000" "00000010";

// A server that answers and then sends a bad header is asked again after 100 ms, 200 ms,
// ... up to 10 s: 12 connections in its first minute (about 600 without the pauses).
TEST(LiveReceiver, ReconnectionsToAFailingServerBackOff) {
  LoopbackMediaServer server({}, kBadHeader);
  int seen = ConnectionsInOneMinute(server);
  EXPECT_LE(seen, 12);
  EXPECT_GE(seen, 3);
}

// A stored frame restores the short pause: such a server is asked again at once.
TEST(LiveReceiver, AStoredFrameResetsTheReconnectionPause) {
  LoopbackMediaServer server({Body(0, "key", 3)}, kBadHeader);
  EXPECT_GE(ConnectionsInOneMinute(server), 20);
}

// Closing the session that created a receiver while a task of another session holds its
// claim (between GetStream and its view) keeps the receiver: the view would otherwise
// wait on a deleted one (found by the soak run).
TEST(LiveStreamPool, AClaimedReceiverOutlivesTheSessionThatCreatedIt) {
  MX::CRTVStreamPool pool;
  auto* task = new MX::CRtvTask();
  task->SetRoute("127.0.0.1", 1);  // nobody answers
  auto* creator = reinterpret_cast<MX::CUserContext*>(&pool);  // only compared
  MX::CRTVStreamPool::StreamPtr stream = pool.GetStream(task, creator);
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(pool.TakeBySession(creator).empty());
  ASSERT_EQ(pool.Count(), 1);
  EXPECT_EQ(stream->SessionLocked(), nullptr);
  pool.ReleaseClaim(stream.get());
  stream.reset();
  pool.DeleteAll();
  EXPECT_EQ(pool.Count(), 0);
  task->Release();
}

TEST(LiveReceiver, PausesDoubleUpToTenSeconds) {
  uint32_t pause = CRTVStream::kReconnectPauseMs;
  std::vector<uint32_t> pauses;
  for (int i = 0; i < 10; ++i, pause = CRTVStream::NextReconnectPauseMs(pause)) pauses.push_back(pause);
  EXPECT_EQ(pauses, (std::vector<uint32_t>{100, 200, 400, 800, 1600, 3200, 6400, 10000, 10000, 10000}));
}

}  // namespace

// A reader that finds nothing new sleeps without waking until a frame is published, and
// Wake() (a view's removal) ends the sleep too.
TEST(LiveStore, ReadersSleepUntilAFrameIsPublishedOrWoken) {
  MX::CFrameStore store;
  for (bool byFrame : {true, false}) {
    std::atomic<long> switches{-1};
    std::atomic<bool> done{false};
    std::atomic<bool> removed{false};
    const uint64_t seen = store.Published();
    std::thread reader([&] {
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      store.WaitForPublish(seen, [&] { return removed.load(); }, 30000);
      getrusage(RUSAGE_THREAD, &after);
      switches = after.ru_nvcsw - before.ru_nvcsw;
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    if (byFrame) {
      ASSERT_TRUE(store.Publish(1, "abc", 3));
    } else {
      removed = true;
      store.Wake();
    }
    reader.join();  // a lost wake-up would hold this for 30 s
    EXPECT_LE(switches.load(), 5) << (byFrame ? "frame" : "wake");
  }
}
