// The decoder set-up, the pipeline player through the player list, and the pictures the
// players give through the real exports, against FFmpeg's decode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "player/VXAPlayer.h"
#include "player/VXAPlayerList.h"
#include "player/decode/DecodeLog.h"
#include "player/pipeline/FFPlayer.h"
#include "player/decode/H264Decode.h"
#include "player/decode/MPEG4Decode.h"
#include "tests/support/PlayerExports.h"
#include "tests/decode/MediaFixture.h"
#include "vxa_player.h"

using namespace VXATest;

namespace {

std::mutex g_linesLock;
std::vector<std::string> g_lines;
void CaptureLine(const char* line) {
  std::lock_guard<std::mutex> guard(g_linesLock);
  g_lines.push_back(line);
}

std::vector<std::string> TakeLines() {
  std::lock_guard<std::mutex> guard(g_linesLock);
  std::vector<std::string> lines;
  lines.swap(g_lines);
  return lines;
}

}  // namespace

// The numbered set-up lines, the codec by selector, a renderer even without a window.
TEST(PlayerSetUp, StepsCodecAndRenderer) {
  VXA::SetDecodeLogWriter(&CaptureLine);
  struct Case {
    int codecSelector;
    const char* renderLine;
  };
  for (const Case& c : {Case{0, "5.Decoder Init in8: begin Creat D3DRenderVA 5!"},
                        Case{1, "5.Decoder Init in8: begin Creat D3DRenderNULL 5!"}}) {
    TakeLines();
    VXA::CVXAPlayer player(352, 288, 0, c.codecSelector, 1);
    ASSERT_TRUE(player.SetUp());
    ASSERT_NE(player.Codec(), nullptr);
    if (c.codecSelector == 0) {
      EXPECT_NE(dynamic_cast<const VXA::CH264Decode*>(player.Codec()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<const VXA::CMPEG4Decode*>(player.Codec()), nullptr);
    }
    EXPECT_NE(player.Renderer(), nullptr);
    EXPECT_EQ(player.DrawOption(), 3);
    std::vector<std::string> expected = {
        "-------------------------------------------Decoder Init!",
        "1.Decoder Init in8: Step in 1!",
        "1.1 ---  Decoder Init width = 352, Height = 288",
        "2.Decoder Init in8: begin dec_init 2!",
        "4.Decoder Init in8: begin Open AAC 4!",
        "Decoder Init in8: hWnd is NULL.jump!" +
            std::to_string(static_cast<unsigned long>(reinterpret_cast<uintptr_t>(player.Codec()))),
        c.renderLine,
        "6.Decoder Init in8: Init done 6!",
    };
    if (c.codecSelector == 0) {
      // The H.264 codec's hardware context, not asked for hardware decoding.
      expected.insert(expected.begin() + 4, {"----1.Decoder Init in8/6: begin createdevice1",
                                             "CheckSystemVersion less than Vista"});
    }
    expected.insert(expected.begin() + (c.codecSelector == 0 ? 6 : 4), "3.Decoder Init in8: use ffmpeg entirely 3!");
    EXPECT_EQ(TakeLines(), expected);
    player.Release();
  }
  VXA::SetDecodeLogWriter(nullptr);
}

// Kind 2 through the player list: queue limit, type 3 as video, clearing, commands.
TEST(FFPlayer, QueueLimitClearAndCommands) {
  const Stream& s = GetStream("base360");
  VXA::CVXAPlayerList list;
  const int handle = list.Add(0, 0, 0, 0, 0, VXA::kKindFFPlayer);
  ASSERT_GT(handle, 1);
  std::shared_ptr<VXA::CVXADecoder> player = list.Find(handle);
  auto* ff = dynamic_cast<VXA::CFFPlayer*>(player.get());
  ASSERT_NE(ff, nullptr);
  EXPECT_EQ(player->Kind(), VXA::kKindFFPlayer);
  ASSERT_TRUE(player->Control(2));  // paused: the decode thread takes nothing
  int queued = 0;
  for (size_t i = 0; i < 9; ++i) {
    const Bytes& unit = s.units.units[i];
    ASSERT_EQ(player->Input(unit.data(), static_cast<int>(unit.size()), i == 4 ? 3 : 1, static_cast<uint32_t>(i * 40), 0), 0);
    queued += static_cast<int>(unit.size());
  }
  EXPECT_EQ(player->GetCacheCount(), queued);  // the type 3 frame went to the video queue
  const Bytes& tenth = s.units.units[9];
  EXPECT_EQ(player->Input(tenth.data(), static_cast<int>(tenth.size()), 1, 360, 0), -10);
  EXPECT_EQ(player->Input(nullptr, 10, 1, 0, 0), -3);
  EXPECT_EQ(player->Input(tenth.data(), 0, 1, 0, 0), -9);
  EXPECT_TRUE(player->ClearBuffer());
  EXPECT_EQ(player->GetCacheCount(), 0);
  struct Speed {
    int command;
    float factor;
    int skip;
  };
  for (const Speed& c : {Speed{4, 0.5f, 0}, Speed{5, 0.25f, 4}, Speed{6, 2.0f, 0}, Speed{7, 4.0f, 0},
                         Speed{8, 0.125f, 8}, Speed{10, 8.0f, 0}, Speed{11, 16.0f, 0}, Speed{9, 16.0f, 0},
                         Speed{0, 1.0f, 0}}) {
    EXPECT_TRUE(player->Control(c.command));
    EXPECT_FLOAT_EQ(ff->SpeedFactor(), c.factor) << c.command;
    EXPECT_EQ(ff->Skip(), c.skip) << c.command;
  }
  EXPECT_FALSE(ff->Pipeline()->Paused());
  player.reset();
  list.Remove(handle);
}

// Display threads stuck in a host call (a slow picture callback, a stalled X server) are
// given up after one stop bound for all players removed together: the removal returns,
// and each player, whose thread still runs in it, is left alive instead of being deleted
// under it.
TEST(FFPlayer, RemovalGivesUpThreadsStuckInAHostCall) {
  struct Gate {
    std::mutex lock;
    std::condition_variable wake;
    int entered = 0;
    bool open = false;
    int deleted = 0;
  };
  class CStuckPlayer : public VXA::CFFPlayer {
   public:
    explicit CStuckPlayer(Gate* gate_) : CFFPlayer(0, 0, 0, 0, 0), gate(gate_) {}
    ~CStuckPlayer() override {
      std::lock_guard<std::mutex> guard(gate->lock);
      ++gate->deleted;
    }
    long DrawPicture(const VXA::VXAPicture&) override {
      std::unique_lock<std::mutex> guard(gate->lock);
      if (!entered) ++gate->entered;
      entered = true;
      gate->wake.notify_all();
      gate->wake.wait(guard, [this] { return gate->open; });
      return 0;
    }

   private:
    Gate* gate;
    bool entered = false;  // display thread
  };
  class CStuckList : public VXA::CVXAPlayerList {
   public:
    explicit CStuckList(Gate* gate_) : gate(gate_) {}

   protected:
    VXA::CVXADecoder* NewPlayer(int, int, VXA::WindowId, int, int, int) override { return new CStuckPlayer(gate); }

   private:
    Gate* gate;
  };

  constexpr int kPlayers = 3;
  const Stream& s = GetStream("base360");
  Gate gate;
  CStuckList list(&gate);
  VXA::SetDecodeLogWriter(&CaptureLine);
  for (int n = 0; n < kPlayers; ++n) {
    const int handle = list.Add(0, 0, 0, 0, 0, VXA::kKindFFPlayer);
    ASSERT_GT(handle, 1);
    std::shared_ptr<VXA::CVXADecoder> player = list.Find(handle);
    for (size_t i = 0; i < 4; ++i) {
      const Bytes& unit = s.units.units[i];
      ASSERT_EQ(player->Input(unit.data(), static_cast<int>(unit.size()), 1, static_cast<uint32_t>(i * 40), 0), 0);
    }
  }
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    ASSERT_TRUE(gate.wake.wait_for(guard, std::chrono::seconds(10), [&] { return gate.entered == kPlayers; }));
  }
  std::mutex doneLock;
  std::condition_variable doneWake;
  bool removed = false;
  std::thread remover([&] {
    list.RemoveAll();
    std::lock_guard<std::mutex> guard(doneLock);
    removed = true;
    doneWake.notify_all();
  });
  bool inTime;
  {
    // One bound with slack, well below one bound per player.
    std::unique_lock<std::mutex> guard(doneLock);
    inTime = doneWake.wait_for(guard, std::chrono::milliseconds(VXA::CFFPipeline::kStopWaitMs * 2),
                               [&] { return removed; });
  }
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    EXPECT_EQ(gate.deleted, 0);
    gate.open = true;
    gate.wake.notify_all();
  }
  remover.join();
  EXPECT_TRUE(inTime) << "the removal waited for the stuck threads one after another";
  EXPECT_EQ(list.Count(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the threads return into their pipelines
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    EXPECT_EQ(gate.deleted, 0) << "a player whose thread was given up is never deleted";
  }
  VXA::SetDecodeLogWriter(nullptr);
  int logged = 0;
  for (const std::string& line : TakeLines()) logged += line.find("given up") != std::string::npos;
  EXPECT_EQ(logged, kPlayers);
}

// A kind 0 player without a window: its picture, made YUY2 on demand, is FFmpeg's decode
// converted to YUY2; its YUV callback FFmpeg's decode itself. 640x360 is coded 368 rows
// high and goes through a copy; 1280x720 is handed out as decoded, with no copy.
class LivePlayerPictures : public ::testing::TestWithParam<const char*> {};

TEST_P(LivePlayerPictures, DisplayPathAndCallbackEqualFFmpeg) {
  const Stream& s = GetStream(GetParam());
  VXA::CVXAPlayerList list;
  const int handle = list.Add(0, 0, 0, 0, 0, VXA::kKindPlayer);
  ASSERT_GT(handle, 1);
  std::shared_ptr<VXA::CVXADecoder> player = list.Find(handle);
  struct Sink {
    std::vector<Bytes> pictures;
    std::set<const unsigned char*> addresses;
    static void Deliver(long user, unsigned char* picture, int size, int) {
      reinterpret_cast<Sink*>(user)->pictures.emplace_back(picture, picture + size);
      reinterpret_cast<Sink*>(user)->addresses.insert(picture);
    }
  } sink;
  player->SetYUVCallback(&Sink::Deliver, reinterpret_cast<long>(&sink));
  for (size_t i = 0; i < s.units.units.size(); ++i) {
    const Bytes& unit = s.units.units[i];
    ASSERT_EQ(player->Input(unit.data(), static_cast<int>(unit.size()), 1, 0, 0), 0);
    // With B-frames the decoder gives its pictures a few units late.
    const size_t shown = sink.pictures.size();
    if (shown == 0) continue;
    Bytes yuy2;
    int width = 0, height = 0;
    ASSERT_TRUE(player->CopyYuy2Picture(yuy2, &width, &height));
    ASSERT_EQ(width, s.shape.width);
    ASSERT_EQ(height, s.shape.height);
    ASSERT_TRUE(yuy2 == ToYuy2(s.reference[shown - 1], width, height)) << "picture " << shown - 1;
  }
  ASSERT_GE(sink.pictures.size() + 4, s.reference.size());
  for (size_t i = 0; i < sink.pictures.size(); ++i) ASSERT_TRUE(sink.pictures[i] == s.reference[i]) << i;
  // A copy is always made into the one callback buffer; decoded pictures come from a pool.
  if (s.shape.height % 16 == 0)
    EXPECT_GT(sink.addresses.size(), 1u);
  else
    EXPECT_EQ(sink.addresses.size(), 1u);
  player.reset();
  list.Remove(handle);
}

INSTANTIATE_TEST_SUITE_P(Streams, LivePlayerPictures, ::testing::Values("base360", "high720"));

// A view that decodes without pause holds its picture lock almost all the time: the host
// setting its callback meanwhile must not wait for a gap between two decodes.
TEST(PlayerPictures, CallbackIsSetWhileThePictureLockIsHeld) {
  // A live player whose picture lock the test holds as its decoding would.
  class Decoding : public VXA::CVXAPlayer {
   public:
    using CVXAPlayer::CVXAPlayer;
    HBX2::CCriticalSection& PictureLock() { return pictureLock; }
  };
  Decoding player(0, 0, 0, 0, 0);
  ASSERT_TRUE(player.SetUp());
  std::promise<void> set;
  std::future<void> done = set.get_future();
  std::thread host;
  {
    HBX2::CAutoLock decoding(player.PictureLock());
    host = std::thread([&] {
      player.SetYUVCallback([](long, unsigned char*, int, int) {}, 7);
      set.set_value();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  }
  host.join();
  player.Release();
}

// VXAPlayer_DecodeFrame through the library itself: every new picture it returns is
// FFmpeg's decode, in order (a call without a new picture repeats the previous one).
class DecodeFrameExport : public ::testing::TestWithParam<const char*> {};

TEST_P(DecodeFrameExport, PicturesEqualFFmpeg) {
  const Stream& s = GetStream(GetParam());
  void* module = dlopen(VXA_PLAYER_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const mxtest::CPlayerExports x(module);
  ASSERT_TRUE(x.Init && x.DeInit && x.AddPlayerEx && x.DecodeFrame && x.DelPlayer);
  ASSERT_EQ(x.Init(), 0);
  const int handle = x.AddPlayerEx(0, 0, 0, 0, 0, 0);
  ASSERT_GT(handle, 1);
  const size_t bytes = static_cast<size_t>(PlanarBytes(s.shape.width, s.shape.height));
  Bytes picture(bytes);
  std::vector<Bytes> returned;
  for (const Bytes& unit : s.units.units) {
    int length = 0;
    const int r = x.DecodeFrame(handle, unit.data(), static_cast<int>(unit.size()), 0, picture.data(), &length);
    if (r != 1 || length == 0) continue;
    ASSERT_EQ(static_cast<size_t>(length), bytes);
    if (returned.empty() || returned.back() != picture) returned.push_back(picture);
  }
  ASSERT_GE(returned.size() + 4, s.reference.size());
  for (size_t i = 0; i < returned.size(); ++i) ASSERT_TRUE(returned[i] == s.reference[i]) << "picture " << i;
  EXPECT_EQ(x.DelPlayer(handle), 0);
  EXPECT_EQ(x.DeInit(), 0);
  // The library stays loaded for the rest of the process, as a host keeps it.
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeFrameExport, ::testing::Values("base360", "high720"));

// A kind 1 player's YUV callback calls VXAPlayer_ClearBufferEx while a host thread
// clears the same player: the callback runs under no lock of the player, so the host's
// call returns while the callback runs, and neither waits for the other for ever.
TEST(PlaybackPlayerCallback, ClearsTheQueueWhileAnotherThreadClearsIt) {
  const Stream& s = GetStream("small240");
  void* module = dlopen(VXA_PLAYER_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const mxtest::CPlayerExports x(module);
  // The callback waits (at most 2 s) for the host thread's clear to return, then clears.
  struct Host {
    decltype(&VXAPlayer_ClearBufferEx) clear = nullptr;
    int handle = 0;
    int planarBytes = 0;
    std::atomic<bool> deleting{false};
    std::mutex lock;
    std::condition_variable changed;
    // -- protected by lock
    bool inCallback = false;
    bool hostCleared = false;
    int pictures = 0;
    int hostClearsLate = 0;  // host clears that did not return while a callback waited
    int wrongPictures = 0;
    int clearFailures = 0;  // counted until the player is deleted
    static void Deliver(long user, unsigned char* picture, int size, int) {
      auto* host = reinterpret_cast<Host*>(user);
      std::unique_lock<std::mutex> g(host->lock);
      if (picture == nullptr || size != host->planarBytes) ++host->wrongPictures;
      host->inCallback = true;
      host->changed.notify_all();
      if (!host->changed.wait_for(g, std::chrono::seconds(2), [&] { return host->hostCleared; })) {
        ++host->hostClearsLate;
      }
      g.unlock();
      const int cleared = host->clear(host->handle);
      g.lock();
      if (cleared != 0 && !host->deleting.load(std::memory_order_acquire)) ++host->clearFailures;
      host->inCallback = false;
      host->hostCleared = false;
      ++host->pictures;
      host->changed.notify_all();
    }
  } host;
  host.clear = x.ClearBufferEx;
  ASSERT_TRUE(x.Init && x.DeInit && x.AddPlayerEx && x.InputFrameEx && x.SetYUVCallBack && x.DelPlayer && host.clear);
  host.planarBytes = PlanarBytes(s.shape.width, s.shape.height);
  ASSERT_EQ(x.Init(), 0);
  host.handle = x.AddPlayerEx(0, 0, 0, 0, 0, 1);
  ASSERT_GT(host.handle, 1);
  ASSERT_EQ(x.SetYUVCallBack(host.handle, &Host::Deliver, 0, reinterpret_cast<long>(&host)), 0);

  constexpr int kRounds = 6;
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  std::thread hostThread([&] {
    // Feeds the stream (timestamp 0: no pacing) until a callback runs, then clears.
    size_t next = 0;
    while (!stop.load(std::memory_order_acquire) && rounds.load() < kRounds) {
      const Bytes& unit = s.units.units[next];
      next = (next + 1) % s.units.units.size();
      x.InputFrameEx(host.handle, unit.data(), static_cast<int>(unit.size()), 1, 0);
      std::unique_lock<std::mutex> g(host.lock);
      if (!host.changed.wait_for(g, std::chrono::milliseconds(20), [&] { return host.inCallback; })) continue;
      g.unlock();
      EXPECT_EQ(host.clear(host.handle), 0);
      g.lock();
      host.hostCleared = true;
      host.changed.notify_all();
      host.changed.wait_for(g, std::chrono::seconds(5), [&] { return !host.inCallback; });
      ++rounds;
      host.changed.notify_all();
    }
  });
  bool done;
  {
    std::unique_lock<std::mutex> g(host.lock);
    done = host.changed.wait_for(g, std::chrono::seconds(30), [&] { return rounds.load() >= kRounds; });
  }
  if (!done) {
    // The player thread and the host thread wait for each other inside the library:
    // nothing can end them, so the process ends here with the failure.
    ADD_FAILURE() << "the callback's clear and the host's clear wait for each other: " << rounds.load()
                  << " rounds of " << kRounds;
    std::fflush(stdout);
    std::_Exit(1);
  }
  stop.store(true, std::memory_order_release);
  hostThread.join();
  host.deleting.store(true, std::memory_order_release);
  EXPECT_EQ(x.DelPlayer(host.handle), 0);
  EXPECT_EQ(x.DeInit(), 0);
  std::lock_guard<std::mutex> g(host.lock);
  EXPECT_EQ(host.hostClearsLate, 0);
  EXPECT_EQ(host.wrongPictures, 0);
  EXPECT_EQ(host.clearFailures, 0);
}

// A live player whose view leaves out the frames up to the next key frame: the pictures
// its decoder held back for reordering come out at once (DrainBufferEx), each to the
// callback, none lost and in display order, and decoding goes on from that key frame.
TEST(PlayerPictures, DrainPutsOutTheHeldPicturesAndDecodingGoesOnAtTheNextKeyFrame) {
  const Stream& s = GetStream("high720");  // B-frames, a key frame every 10 frames
  void* module = dlopen(VXA_PLAYER_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const mxtest::CPlayerExports x(module);
  ASSERT_TRUE(x.Init && x.AddPlayerEx && x.InputFrame && x.DrainBufferEx && x.SetYUVCallBack && x.DelPlayer);
  ASSERT_EQ(x.Init(), 0);
  const int handle = x.AddPlayerEx(0, 0, 0, 0, 0, 0);
  ASSERT_GT(handle, 1);
  static std::vector<Bytes> shown;  // the callback's thread is the test's own
  shown.clear();
  ASSERT_EQ(x.SetYUVCallBack(
                handle, [](long, unsigned char* p, int size, int) { shown.emplace_back(p, p + size); }, 0, 0),
            0);
  // Display index of a picture in the reference decode, -1 for none.
  auto indexOf = [&](const Bytes& picture) {
    for (size_t i = 0; i < s.reference.size(); ++i)
      if (s.reference[i] == picture) return static_cast<int>(i);
    return -1;
  };
  const size_t cut = 15, resume = 20;  // in the middle of the second group; the third's key frame
  ASSERT_TRUE(s.units.key[0] && s.units.key[10] && s.units.key[resume] && !s.units.key[cut]);
  for (size_t i = 0; i < cut; ++i)
    ASSERT_EQ(x.InputFrame(handle, s.units.units[i].data(), static_cast<int>(s.units.units[i].size()), i % 10 ? 1 : 0), 0);
  const size_t before = shown.size();
  EXPECT_LT(before, cut) << "the stream holds pictures back for reordering";
  EXPECT_EQ(x.DrainBufferEx(handle), static_cast<int>(cut - before));
  ASSERT_EQ(shown.size(), cut);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(indexOf(shown[i - 1]), indexOf(shown[i])) << "picture " << i;
  EXPECT_EQ(x.DrainBufferEx(handle), 0) << "nothing held any more";
  shown.clear();
  for (size_t i = resume; i < s.units.units.size(); ++i)
    ASSERT_EQ(x.InputFrame(handle, s.units.units[i].data(), static_cast<int>(s.units.units[i].size()), i % 10 ? 1 : 0), 0);
  x.DrainBufferEx(handle);
  ASSERT_EQ(shown.size(), s.units.units.size() - resume);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(indexOf(shown[i]), static_cast<int>(resume + i)) << "picture " << i;
  EXPECT_EQ(x.DelPlayer(handle), 0);
  EXPECT_EQ(x.DeInit(), 0);
}
