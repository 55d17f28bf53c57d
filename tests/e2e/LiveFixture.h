// The live end-to-end fixture: the real mxsim binary (platform and media server) started
// with a configuration in a temporary folder, a private copy of libmx_video.so with a
// player library beside it, and for the pictures a private Xvfb. The stand-in
// player writes calls.log (which frames reached the player, with which type).
// Test media is generated with the ffmpeg program once per build folder.
#pragma once

#include "tests/e2e/E2ESupport.h"
#include "tests/support/LoopbackPeer.h"

namespace mxe2e {

inline const char kRealStream[] = "/tbox/video/getrealstream.htm";

inline std::string LiveRequest(const std::string& device, int channelIndex, unsigned long window,
                        const std::string& channelId = "") {
  char text[512];
  std::snprintf(text, sizeof(text),
                R"({"streamCode":0,"channelId":"%s","hostid":"%s","channelIndex":%d,"hWnd":%lu,"playMode":%d})",
                channelId.c_str(), device.c_str(), channelIndex, window, channelId.empty() ? 0 : 1);
  return text;
}

class LiveE2E : public E2EFixture {
 protected:
  static void SetUpTestSuite() {
    media = MX_E2E_MEDIA;
    MakeMediaOnce(media, {{"-f lavfi -i smptebars=size=320x240:rate=25 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p "
                           "-bsf:v h264_mp4toannexb", "bars.h264"},
                          {"-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 "
                           "-t 2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a pcm_alaw -ac 1", "av.mkv"}});
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(media / "complete")) << "ffmpeg could not generate the test media";
    MakeFolder("mx-live-e2e-");
  }

  std::string Config(int port = 0) const {
    const std::string m = media.string() + "/";
    return R"({"servers": [{"name": "main", "host": "127.0.0.1", "port": )" + std::to_string(port) +
           R"(, "roles": ["platform", "live", "playback"]}],
      "devices": [{"deviceId": "D1", "channels": [
        {"channelId": "C1", "channelIndex": 1, "media": ")" + m + R"(bars.h264"},
        {"channelId": "C2", "channelIndex": 2, "media": ")" + m + R"(av.mkv"},
        {"channelId": "C3", "channelIndex": 3, "media": ")" + m + R"(av.mkv", "audioMediaType": 13,
         "audioCodec": "AMRNB"},
        {"channelId": "C4", "channelIndex": 4, "media": ")" + m + R"(bars.h264", "refuse": "channel offline"},
        {"channelId": "C5", "channelIndex": 5, "media": ")" + m + R"(bars.h264", "stall": true},
        {"channelId": "C6", "channelIndex": 6, "media": ")" + m + R"(bars.h264", "pauseAfterFrames": 50,
         "pauseMs": 5000},
        {"channelId": "C7", "channelIndex": 7, "media": ")" + m + R"(bars.h264", "dropAfterFrames": 40}]}]})";
  }

  // Starts mxsim and a client copy with `player`; false (with a failure) when either fails.
  // ini: the player library's configuration file, when not empty.
  void Start(const std::string& player, int port = 0, const std::string& ini = "") {
    sim = std::make_unique<CSimProcess>(folder, Config(port));
    ASSERT_GT(sim->Port("main"), 0) << sim->Error();
    OpenSession(folder, *sim, player, ini, client, session);
  }

  // Handle of the player created for `window`, or 0.
  int HandleOf(unsigned long window) const { return PlayerFor(Calls(), "AddPlayer", 2, window); }
  // Frame types passed to player `handle`, in order.
  std::vector<int> FrameTypes(int handle) const {
    std::vector<int> types;
    for (const PlayerCall& c : Calls())
      if (c.name == "InputFrame" && c.args.size() == 3 && c.args[0] == handle) types.push_back(c.args[1]);
    return types;
  }
  bool WaitFrames(int handle, size_t count, int ms) const {
    return WaitFor([&] { return FrameTypes(handle).size() >= count; }, ms);
  }

  // The X server outlives the client copy (TearDown), whose connections it serves.
  void StartXvfb() {
    xvfb = std::make_unique<CXvfbServer>(kScreen);
    ASSERT_TRUE(xvfb->Ok()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb->DisplayName().c_str(), 1);
  }

  static fs::path media;
  std::unique_ptr<CXvfbServer> xvfb;
};

inline fs::path LiveE2E::media;

}  // namespace mxe2e
