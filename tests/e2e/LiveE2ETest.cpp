// Live video end to end: the real mxsim binary (platform and media server) started with a
// configuration in a temporary folder, a private copy of libmx_video.so with a player
// library beside it, and for the pictures a private Xvfb. Most tests use the recording
// stand-in player (calls.log tells which frames reached the player, with which type);
// the picture test uses the staged player library and is skipped while it is not built.
// Test media is generated with the ffmpeg program once per build folder.
#include "tests/e2e/LiveFixture.h"

namespace {

using namespace mxe2e;

TEST_F(LiveE2E, HostMessagesInOrderAndMediaTypesReachingThePlayer) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));

  // Device request (playMode 0): the platform reply with taskId and channelIndex first.
  int task = client->rtv_play(session, LiveRequest("D1", 2, 11).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  std::vector<Json::Value> messages = Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["api"].asString(), "getDeviceById");
  const Json::Value& d0 = messages[0]["params"]["data"][0];
  EXPECT_TRUE(d0["taskId"].isString() && d0["taskId"].asString().empty());
  EXPECT_EQ(d0["channelIndex"].asInt(), 2);
  EXPECT_EQ(messages[1]["api"].asString(), kRealStream);
  EXPECT_EQ(messages[1]["params"]["code"].asInt(), 1);
  EXPECT_EQ(messages[1]["params"]["data"][0]["width"].asInt(), 320);
  EXPECT_EQ(messages[1]["params"]["data"][0]["height"].asInt(), 240);
  // The platform request: api, its parameter, "kind" = the task connection's socket.
  for (const Json::Value& e : sim->LogLines()) {
    if (e["api"].asString() != "getDeviceById") continue;
    EXPECT_GT(e["request"]["kind"].asInt(), 0);
    EXPECT_EQ(e["request"]["params"]["data"][0]["deviceId"].asString(), "D1");
  }

  // Channel request (playMode 1) of a stream whose audio arrives as media type 13.
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 12, "C3").c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 5000));
  EXPECT_EQ(Messages()[2]["api"].asString(), "getChannelById");

  int pcma = HandleOf(11), amr = HandleOf(12);
  ASSERT_GT(pcma, 0);
  ASSERT_GT(amr, 0);
  ASSERT_TRUE(WaitFrames(pcma, 30, 5000));
  ASSERT_TRUE(WaitFrames(amr, 60, 5000));
  std::vector<int> pcmaTypes = FrameTypes(pcma), amrTypes = FrameTypes(amr);
  // Media type 10 (G.711 audio) reaches the player as audio (2).
  for (int t : pcmaTypes) EXPECT_TRUE(t == 0 || t == 1 || t == 2) << t;
  EXPECT_NE(std::count(pcmaTypes.begin(), pcmaTypes.end(), 2), 0) << "media type 10 arrives as 2";
  EXPECT_EQ(pcmaTypes.front(), 0);
  EXPECT_NE(std::count(amrTypes.begin(), amrTypes.end(), 3), 0) << "media type 13 arrives as 3";
  EXPECT_EQ(std::count(amrTypes.begin(), amrTypes.end(), 2), 0);

  int sounds = 0;
  for (const PlayerCall& c : Calls()) {
    if (c.name != "OpenSound") continue;
    ++sounds;
    EXPECT_EQ(c.args[1], c.args[0] == pcma ? 0 : 4) << "PCMA opens 0, AMRNB 4";
  }
  EXPECT_EQ(sounds, 2);
}

TEST_F(LiveE2E, WindowsOfOneChannelShareTheReceiverWhichGoesWithTheLastView) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  int first = client->rtv_play(session, LiveRequest("D1", 1, 21).c_str());
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(21) > 0; }, 5000));
  // Past the first key frame, so that the newest frame is most likely not a key frame.
  ASSERT_TRUE(WaitFrames(HandleOf(21), 37, 5000));

  int second = client->rtv_play(session, LiveRequest("D1", 1, 22).c_str());
  int again = client->rtv_play(session, LiveRequest("D1", 1, 21).c_str());
  ASSERT_GT(second, 0);
  ASSERT_GT(again, 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(22) > 0; }, 5000));
  ASSERT_TRUE(WaitFrames(HandleOf(22), 5, 5000));
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 5000));
  // The repeated request has reached its view (else, late on a loaded machine, it would
  // make a new view after the first one stops below).
  ASSERT_TRUE(WaitFor([&] { return client->rtv_yuvcallback(again, nullptr, 0, 0) == 1; }, 5000));
  EXPECT_EQ(sim->CountEvents("stream-start", 1), 1) << "one receiver for both windows";
  int addPlayers = 0;
  for (const PlayerCall& c : Calls()) addPlayers += c.name == "AddPlayer";
  EXPECT_EQ(addPlayers, 2) << "the same window gets the same view";
  // A second window on a running channel starts at the last key frame.
  EXPECT_EQ(FrameTypes(HandleOf(22)).front(), 0);

  // The receiver stays while a view uses it, and goes with the last one.
  EXPECT_EQ(client->rtv_stop(first), 1);
  int h21 = HandleOf(21);
  ASSERT_TRUE(WaitFor([&] {
    for (const PlayerCall& c : Calls())
      if (c.name == "DelPlayer" && c.args[0] == h21) return true;
    return false;
  }, 5000));
  size_t before = FrameTypes(HandleOf(22)).size();
  ASSERT_TRUE(WaitFrames(HandleOf(22), before + 5, 5000));
  EXPECT_EQ(sim->CountEvents("stream-end"), 0);
  EXPECT_EQ(client->rtv_stop(second), 1);
  EXPECT_TRUE(WaitFor([this] { return sim->CountEvents("stream-end") == 1; }, 5000))
      << "the receiver closes its connection once no view uses it: " << sim->CountEvents("stream-end") << " ends, " << sim->CountEvents("stream-start") << " starts";
}

TEST_F(LiveE2E, RequestsByChannelIdShareOnlyTheSameChannel) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  // Without device id and channel index, as hosts that ask by channel id send them.
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 71, "C1").c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 72, "C2").c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("", 0, 73, "C2").c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(71) > 0 && HandleOf(72) > 0 && HandleOf(73) > 0; }, 5000));
  EXPECT_EQ(sim->CountEvents("stream-start", 1), 1);
  EXPECT_EQ(sim->CountEvents("stream-start", 2), 1);
}

TEST_F(LiveE2E, RefusedAndSilentStreamsAreReportedToTheHost) {
  unsetenv("DISPLAY");
  setenv("MX_TEST_STREAM_WAIT_MS", "1500", 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 4, 31).c_str()), 0);
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 5, 32).c_str()), 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 2; }, 10000));
  std::vector<std::string> texts;
  for (const Json::Value& m : MessagesOf(kRealStream)) {
    EXPECT_EQ(m["params"]["code"].asInt(), -1);
    EXPECT_TRUE(m["params"]["data"][0]["taskId"].isString());
    texts.push_back(m["params"]["msg"].asString());
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"channel offline", "获取流媒体信息失败"}));
  EXPECT_EQ(HandleOf(31), 0);
  EXPECT_EQ(HandleOf(32), 0);
}

TEST_F(LiveE2E, PictureComesBackAfterTheServerRestarts) {
  unsetenv("DISPLAY");
  int port = nettest::UnusedPort();
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER, port));
  ASSERT_GT(client->rtv_play(session, LiveRequest("D1", 1, 41).c_str()), 0);
  ASSERT_TRUE(WaitFor([this] { return HandleOf(41) > 0; }, 5000));
  int handle = HandleOf(41);
  ASSERT_TRUE(WaitFrames(handle, 10, 5000));
  sim->Stop();
  sim->Start();
  ASSERT_EQ(sim->Port("main"), port);
  size_t before = FrameTypes(handle).size();
  // The receiver retries about every 10 s.
  EXPECT_TRUE(WaitFrames(handle, before + 10, 15000));
  EXPECT_GE(sim->CountEvents("stream-start", 1), 2);
}

TEST_F(LiveE2E, PtzCommandReachesTheMediaServer) {
  unsetenv("DISPLAY");
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  int task = client->rtv_play(session, LiveRequest("D1", 1, 51).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  // The export answers -2 until the view runs (its player exists).
  int result = -2;
  ASSERT_TRUE(WaitFor([&] { return (result = client->rtv_ptzControl(task, 21, 1, 5)) != -2; }, 5000));
  EXPECT_EQ(result, 1);
  // The command is sent after the call returned.
  auto sent = [this] {
    for (const Json::Value& e : sim->LogLines())
      if (e["api"].asString() == "/kbox/video/ptzcontrol.htm") return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(sent, 5000));
  bool seen = false;
  for (const Json::Value& e : sim->LogLines()) {
    if (e["api"].asString() != "/kbox/video/ptzcontrol.htm") continue;
    const Json::Value& d0 = e["request"]["params"]["data"][0];
    EXPECT_EQ(d0["ptzCommand"].asInt(), 21);
    EXPECT_EQ(d0["stop"].asInt(), 1);
    EXPECT_EQ(d0["step"].asInt(), 5);
    EXPECT_EQ(d0["deviceId"].asString(), "D1");
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(LiveE2E, SnapshotFoldersFollowTheCapturePath) {
  unsetenv("DISPLAY");
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Start(MX_STANDIN_PLAYER));
  int task = client->rtv_play(session, LiveRequest("D1", 1, 61).c_str());
  ASSERT_GT(task, 0);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  int result = -2;
  ASSERT_TRUE(WaitFor([&] { return (result = client->rtv_snaphost(task, path)) != -2; }, 5000));
  ASSERT_EQ(result, 1);
  // Without capture path: below the user's data folder.
  EXPECT_TRUE(IsSnapshotIn(path, (folder / "data").string() + "/Ferrow/Capture/")) << path;
  EXPECT_TRUE(fs::is_directory(folder / "data" / "Ferrow" / "Capture"));
  fs::create_directories(folder / "shots");
  ASSERT_EQ(client->setpath(session, (folder / "shots").c_str()), 1);
  ASSERT_EQ(client->rtv_snaphost(task, path), 1);
  EXPECT_TRUE(IsSnapshotIn(path, (folder / "shots").string() + "/Capture/")) << path;
  EXPECT_TRUE(fs::is_directory(folder / "shots" / "Capture"));
}

// Stopping a view deletes its player, which clears the window to its background. With the
// X server stalled (its process stopped) the view's stop ends within the player's
// round-trip bound (2 s), and the client library unloads in time; once the server runs
// again a new copy's view draws and clears as before.
TEST_F(LiveE2E, StopClearsTheWindow) {
  const std::string player = RealPlayer();
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = MapWindow(display, 64, 48);
  auto mean = [&] {
    XImage* image = XGetImage(display, window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    if (image == nullptr) return -1.0;
    double sum = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) sum += XGetPixel(image, x, y) & 0xff;
    XDestroyImage(image);
    return sum / (64 * 48);
  };
  // A view of the bars in the window, drawn; its task.
  auto play = [&] {
    int task = client->rtv_play(session, LiveRequest("D1", 1, window).c_str());
    EXPECT_GT(task, 0);
    EXPECT_TRUE(WaitFor([&] { return mean() > 20; }, 10000)) << "no picture";
    return task;
  };

  // Views whose stop ended (the view's log line after its player's deletion).
  setenv("MX_LOG_DIR", (folder / "log").c_str(), 1);
  auto stopsDone = [&] {
    int n = 0;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(folder / "log", ec)) {
      if (f.path().filename() != "Video_RTVPlay.log") continue;
      const std::string text = ReadFile(f.path());
      for (size_t at = text.find("StopRealPlay is OK"); at != std::string::npos;
           at = text.find("StopRealPlay is OK", at + 1))
        ++n;
    }
    return n;
  };

  ASSERT_NO_FATAL_FAILURE(Start(player));
  int task = play();
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return mean() < 2; }, 5000)) << "the window is cleared to its background";
  EXPECT_TRUE(WaitFor([&] { return stopsDone() == 1; }, 5000));

  task = play();
  CXvfbStall stall(*xvfb);
  // The stop, then the unload of the client library, which waits for the stop (bounded)
  // and closes the player library's connections.
  auto start = Clock::now();
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return stopsDone() == 2; }, 6000)) << "the view's stop waited for the stalled X server";
  const double stopTook = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  EXPECT_EQ(client->destory(session), 1);
  session = -1;
  client.reset();
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  stall.End();
  std::printf("[ figures  ] with the X server stalled: the view's stop ended after %.2f s, the unload took %.2f s\n",
              stopTook, took);
  EXPECT_LT(took, 15.0) << "the stop or the unload waited for the stalled X server";

  // The stalled server never saw the last clear: the host repaints its window.
  XClearWindow(display, window);
  XSync(display, False);
  ASSERT_TRUE(WaitFor([&] { return mean() < 2; }, 5000));
  client = std::make_unique<ClientCopy>(folder / "again", player);
  ASSERT_TRUE(client->Loaded());
  session = client->create("127.0.0.1", sim->Port("main"), "keyA", "keyB");
  ASSERT_GT(session, 0);
  task = play();
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return mean() < 2; }, 5000)) << "the window is cleared to its background";
  unsetenv("MX_LOG_DIR");
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

TEST_F(LiveE2E, PicturesMatchTheSourceSnapshotDecodesAndStopClearsTheWindow) {
  const std::string player = RealPlayer();
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int width = 480, height = 360;
  Window window = MapWindow(display, width, height);

  const std::string reference = (folder / "ref.rgb").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + (media / "bars.h264").string() + " -frames:v 1 -vf scale=" +
                  std::to_string(width) + ":" + std::to_string(height) +
                  ":flags=bilinear -f rawvideo -pix_fmt rgb24 " + reference),
            0);

  ASSERT_NO_FATAL_FAILURE(Start(player));
  int task = client->rtv_play(session, LiveRequest("D1", 1, window).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  ASSERT_EQ(MessagesOf(kRealStream)[0]["params"]["code"].asInt(), 1);
  std::string ref = ReadFile(reference);
  WindowCompare shown;
  EXPECT_TRUE(WaitFor([&] {
    shown = CompareWindow(display, window, width, height, ref);
    return shown.psnr > 20;
  }, 5000)) << "PSNR " << shown.psnr;

  // Snapshot into the capture folder below the session's path.
  ASSERT_EQ(client->setpath(session, folder.c_str()), 1);
  char path[MX_SNAPSHOT_PATH_SIZE] = {0};
  ASSERT_EQ(client->rtv_snaphost(task, path), 1);
  std::string file = path;
  EXPECT_TRUE(IsSnapshotIn(file, folder.string() + "/Capture/")) << file;
  EXPECT_EQ(Shell("ffmpeg -v error -i '" + file + "' -f null - 2>/dev/null"), 0) << "the JPEG decodes";

  // Stopping deletes the player and clears the window to its black background.
  EXPECT_EQ(client->rtv_stop(task), 1);
  EXPECT_TRUE(WaitFor([&] { return CompareWindow(display, window, width, height, ref).mean < 2; }, 5000));
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// The sound of a G.711 channel plays into an ALSA file PCM (on the null device, through
// a private ALSA configuration) as ffmpeg decodes the source, in step with it.
TEST_F(LiveE2E, G711SoundReachesTheDeviceInStepWithTheSource) {
  const std::string player = RealPlayer();
  if (!fs::exists(player)) GTEST_SKIP() << "the player library is not built: " << player;
  ASSERT_NO_FATAL_FAILURE(StartXvfb());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = MapWindow(display, 320, 240);

  const fs::path reference = folder / "ref.s16";
  ASSERT_EQ(Shell("ffmpeg -v error -y -i " + (media / "av.mkv").string() + " -vn -f s16le " + reference.string()), 0);
  const std::string ref = ReadFile(reference);
  ASSERT_EQ(ref.size(), 32000u) << "2 s of 8000 Hz";
  WriteFile(folder / "alsa.conf",
            "</usr/share/alsa/alsa.conf>\n"
            "pcm.vxatest { type file slave.pcm \"null\" file \"" + (folder / "sound.raw").string() + "\" format \"raw\" }\n");
  setenv("ALSA_CONFIG_PATH", (folder / "alsa.conf").c_str(), 1);

  ASSERT_NO_FATAL_FAILURE(Start(player, 0, "[Config]\nSoundDevice=vxatest\n"));
  int task = client->rtv_play(session, LiveRequest("D1", 2, window).c_str());
  ASSERT_GT(task, 0);
  ASSERT_TRUE(WaitFor([] { return MessagesOf(kRealStream).size() == 1; }, 5000));
  ASSERT_EQ(MessagesOf(kRealStream)[0]["params"]["code"].asInt(), 1);
  const auto begin = std::chrono::steady_clock::now();
  // The first sound comes after 24,576 bytes (1.5 s); then the device plays at 16,000 B/s.
  std::this_thread::sleep_for(std::chrono::milliseconds(5000));
  std::error_code ec;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The file PCM keeps the last 32,768 bytes it was given until it is closed.
  const double played = static_cast<double>(fs::file_size(folder / "sound.raw", ec)) + 32768;
  EXPECT_EQ(client->rtv_stop(task), 1);
  std::printf("live G.711: %.0f bytes played in %.2f s\n", played, elapsed);
  // In step: not ahead of the source, and not behind by more than the start and some slack.
  EXPECT_LE(played, elapsed * 16000 + 32768);
  EXPECT_GE(played, (elapsed - 3.0) * 16000);

  // Every byte that was played continues the source without a gap: find where the
  // sound started in the (looping) source and compare from there.
  ASSERT_TRUE(WaitFor([&] { return fs::file_size(folder / "sound.raw", ec) >= 32768; }, 5000));
  const std::string sound = ReadFile(folder / "sound.raw");
  const size_t span = 16000;  // the first half second
  ASSERT_GE(sound.size(), span * 2);
  const std::string looped = ref + ref + ref;
  size_t start = std::string::npos;
  for (size_t at = 0; at < ref.size(); at += 2) {
    if (looped.compare(at, span, sound, 0, span) == 0) {
      start = at;
      break;
    }
  }
  ASSERT_NE(start, std::string::npos) << "the played sound is not the source's";
  const size_t compared = std::min(sound.size(), looped.size() - start) & ~size_t(1);
  size_t same = 0;
  while (same < compared && sound[same] == looped[start + same]) ++same;
  // Up to where the device went on to silence after the stop.
  EXPECT_GE(same, 32000u) << "the sound departs from the source after " << same << " bytes";
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace
