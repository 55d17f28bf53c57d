// The pipeline player's machinery with a recording host: pacing by timestamps, pause and
// resume, clearing, the sound pull.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "player/pipeline/FFPipeline.h"
#include "player/decode/H264Decode.h"
#include "tests/decode/MediaFixture.h"

using namespace VXATest;

namespace {

typedef std::chrono::steady_clock Clock;

class CRecordingHost : public VXA::IFFPipelineHost {
 public:
  bool keepPictures = false;

  long DrawPicture(const VXA::VXAPicture& picture) override {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(Clock::now());
    if (keepPictures)
      pictures.emplace_back(picture.data, picture.data + static_cast<size_t>(picture.width) * picture.height * 2);
    changed.notify_all();
    return 0;
  }
  void RedrawPicture() override { redraws.fetch_add(1); }
  int DecodeAudio(const uint8_t* data, int size, uint8_t* pcm, int capacity) override {
    if (size > 0 && data[0] == 0xFF) return -1;  // "undecodable"
    const int n = std::min(size * 2, capacity);
    for (int i = 0; i < n; ++i) pcm[i] = data[0];
    return n;
  }

  size_t Drawn() {
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
  }
  // Waits until `count` pictures were drawn (false after timeoutMs).
  bool WaitDrawn(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return times.size() >= count; });
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<Clock::time_point> times;
  std::vector<Bytes> pictures;
  std::atomic<int> redraws{0};
};

struct Pipeline {
  CRecordingHost host;
  VXA::CH264Decode codec{0, 0, 0};
  std::unique_ptr<VXA::CFFPipeline> pipeline;
  Pipeline() {
    EXPECT_EQ(codec.dec_init(), 1);
    pipeline = std::make_unique<VXA::CFFPipeline>(&host, &codec);
    EXPECT_TRUE(pipeline->Start());
  }
  ~Pipeline() { pipeline->Stop(); }
  // Feeds access units [from, to) with 40 ms timestamps, retrying while the queue is full.
  void Feed(const Stream& s, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Bytes& unit = s.units.units[i];
      int r;
      while ((r = pipeline->Input(unit.data(), static_cast<int>(unit.size()), 1, static_cast<int64_t>(i) * 40,
                                  false)) == -10)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(r, 0);
    }
  }
};

}  // namespace

// 250 pictures, 40 ms apart: drawn over 10 s (within 5 %), none dropped on an idle box.
TEST(FFPipeline, PlaysAtTheStreamsPace) {
  const Stream& s = GetStream("long240");
  Pipeline p;
  std::thread feeder([&] { p.Feed(s, 0, s.units.units.size()); });
  ASSERT_TRUE(p.host.WaitDrawn(s.units.units.size() - 5, 20000));
  feeder.join();
  p.host.WaitDrawn(s.units.units.size(), 2000);
  std::lock_guard<std::mutex> guard(p.host.lock);
  const double seconds =
      std::chrono::duration<double>(p.host.times.back() - p.host.times.front()).count() + 0.040;
  EXPECT_NEAR(seconds, 10.0, 0.5);
  EXPECT_GE(p.host.times.size(), s.units.units.size() - 5);
}

// Paused: no picture is drawn, the clock stands; resumed: it goes on from where it stood.
TEST(FFPipeline, PauseAndResumeKeepTheClock) {
  const Stream& s = GetStream("long240");
  Pipeline p;
  std::thread feeder([&] { p.Feed(s, 0, 40); });
  ASSERT_TRUE(p.host.WaitDrawn(10, 5000));
  p.pipeline->Pause();
  const double atPause = p.pipeline->VideoClock();
  const size_t drawnAtPause = p.host.Drawn();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pause itself is the subject
  EXPECT_EQ(p.host.Drawn(), drawnAtPause);
  EXPECT_DOUBLE_EQ(p.pipeline->VideoClock(), atPause);
  EXPECT_GT(p.host.redraws.load(), 0);
  p.pipeline->Resume();
  EXPECT_NEAR(p.pipeline->VideoClock(), atPause, 0.02);
  ASSERT_TRUE(p.host.WaitDrawn(drawnAtPause + 5, 5000));
  const double afterFive = p.pipeline->VideoClock();
  EXPECT_NEAR(afterFive - atPause, 0.2, 0.1);  // five more pictures of 40 ms, not the paused time
  feeder.join();
}

// ClearBuffer drops what was queued: after it only the new pictures are shown.
TEST(FFPipeline, ClearBufferDropsQueuedPackets) {
  const Stream& s = GetStream("base360");
  Pipeline p;
  p.host.keepPictures = true;
  p.pipeline->Pause();
  int queued = 0;
  for (size_t i = 10; i < 19; ++i) {
    const Bytes& unit = s.units.units[i];
    ASSERT_EQ(p.pipeline->Input(unit.data(), static_cast<int>(unit.size()), 1, static_cast<int64_t>(i) * 40, false), 0);
    queued += static_cast<int>(unit.size());
  }
  const Bytes& tenth = s.units.units[19];
  EXPECT_EQ(p.pipeline->Input(tenth.data(), static_cast<int>(tenth.size()), 3, 19 * 40, false), -10);
  EXPECT_EQ(p.pipeline->GetCacheCount(), queued);
  p.pipeline->ClearBuffer();
  EXPECT_EQ(p.pipeline->VideoQueue().Count(), 0);
  EXPECT_EQ(p.pipeline->GetCacheCount(), 0);
  p.pipeline->Resume();
  p.Feed(s, 0, 10);
  ASSERT_TRUE(p.host.WaitDrawn(10, 5000));
  std::lock_guard<std::mutex> guard(p.host.lock);
  ASSERT_EQ(p.host.pictures.size(), 10u);
  for (size_t i = 0; i < 10; ++i)
    EXPECT_TRUE(p.host.pictures[i] == ToYuy2(s.reference[i], 640, 360)) << "picture " << i;
}

// The sound pull gives decoded PCM when there is audio and silence otherwise, never less
// than asked for.
TEST(FFPipeline, SoundPullFillsWithSilence) {
  CRecordingHost host;
  VXA::CH264Decode codec(0, 0, 0);
  ASSERT_EQ(codec.dec_init(), 1);
  VXA::CFFPipeline pipeline(&host, &codec);
  ASSERT_TRUE(pipeline.Start());
  std::vector<uint8_t> out(3000, 0xAA);
  pipeline.PullAudio(out.data(), 3000);
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), 3000);

  const uint8_t audio[100] = {0x11};
  const uint8_t broken[10] = {0xFF};
  EXPECT_EQ(pipeline.Input(audio, 100, 2, 0, false), 0);  // sound not wanted: dropped
  EXPECT_EQ(pipeline.AudioQueue().Count(), 0);
  ASSERT_EQ(pipeline.Input(broken, 10, 2, 0, true), 0);
  ASSERT_EQ(pipeline.Input(audio, 100, 2, 40, true), 0);
  // The silence left from the first pull (1024 - 3000 % 1024 bytes) comes first.
  std::vector<uint8_t> next(1024 - 3000 % 1024 + 1024 + 200, 0xAA);
  pipeline.PullAudio(next.data(), static_cast<int>(next.size()));
  size_t at = 1024 - 3000 % 1024;
  for (size_t i = 0; i < at; ++i) ASSERT_EQ(next[i], 0);
  for (size_t i = at; i < at + 1024; ++i) ASSERT_EQ(next[i], 0) << "broken packet: silence";
  for (size_t i = at + 1024; i < next.size(); ++i) ASSERT_EQ(next[i], 0x11);
  pipeline.Stop();
}
