// The export surface of libmx_video.so, loaded as a host loads it: every test works on a
// private copy of the library with a stand-in player beside it, so each test has a fresh
// client instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "tests/client/ClientTestUtil.h"
#include "tests/support/LoopbackPeer.h"

using namespace mxtest;

namespace {

// A live-view request whose fields all have types rtv_play accepts, so it serves as the accepted
// baseline and as the request that turns a session into a task handle in the other tests.
const char* const kRtvRequest =
    R"({"streamCode":0,"channelId":"C7","hostid":"D1","channelIndex":1,"hWnd":0,"playMode":0})";
// "data" is an array and "taskId" a string; the request-text test shows that vod_play refuses the
// request when either has another type or when "data" is missing.
const char* const kVodRequest = R"({"taskId":"T1","hostId":"D1","channelIndex":1,"hWnd":0,"data":[{"name":"r"}]})";
const char* const kFileRequest =
    R"({"taskId":"T2","hostId":"D1","channelId":"C","channelIndex":1,"fileLocation":0,"startTime":"a","endTime":"b"})";
// device_search is judged loosely: the request-text test expects a handle even for text that is
// not JSON, so this request only needs to be non-null.
const char* const kDeviceRequest = R"({"data":[{"productId":"P1"}]})";

// Handles are positive and never 1, because destory, msg_callback, setpath, rtv_stop and others
// answer 1 as plain success; excluding 1 keeps a handle from being confused with that code.
bool IsHandle(int value) { return value > 0 && value != 1; }

// Each test builds its own CLibraryCopy, so every test starts with a separately loaded module and
// no client instance, whatever earlier tests created.
class ClientApiTest : public ::testing::Test {
 protected:
  ClientApiTest() : lib(Player::kFull) {}
  // Loaded() is true only when the module loaded and all 24 exports bound, so no test calls
  // through a null pointer in x.
  void SetUp() override { ASSERT_TRUE(lib.Loaded()); }
  // Calls that share an address and both texts return the same session handle, so tests that need
  // a second session change a text, not the port.
  int Create(const char* ip = "127.0.0.1", int port = 1, const char* a = "A", const char* b = "B") {
    return lib.x.create(ip, port, a, b);
  }
  CLibraryCopy lib;
};

// Until a create succeeds there is no instance, so every other export answers -1 for any handle,
// including 0 and 1.
TEST_F(ClientApiTest, EveryExportAnswersMinusOneBeforeCreate) {
  const auto& x = lib.x;
  // Sized with the header's constant, so the snapshot exports get a buffer of the size they
  // expect.
  char name[MX_SNAPSHOT_PATH_SIZE] = {};
  for (int h : {0, 1, 0x100, 12345}) {
    EXPECT_EQ(x.destory(h), -1);
    EXPECT_EQ(x.device_search(h, kDeviceRequest), -1);
    EXPECT_EQ(x.file_search(h, kFileRequest), -1);
    EXPECT_EQ(x.msg_callback(h, nullptr, 0), -1);
    EXPECT_EQ(x.rtv_closeauddio(h), -1);
    EXPECT_EQ(x.rtv_openaudio(h), -1);
    EXPECT_EQ(x.rtv_pause(h), -1);
    EXPECT_EQ(x.rtv_play(h, kRtvRequest), -1);
    EXPECT_EQ(x.rtv_ptzControl(h, 1, 0, 1), -1);
    EXPECT_EQ(x.rtv_resume(h), -1);
    EXPECT_EQ(x.rtv_snaphost(h, name), -1);
    EXPECT_EQ(x.rtv_stop(h), -1);
    EXPECT_EQ(x.rtv_yuvcallback(h, nullptr, 0, 0), -1);
    EXPECT_EQ(x.setpath(h, "/tmp"), -1);
    EXPECT_EQ(x.vod_closeauddio(h), -1);
    EXPECT_EQ(x.vod_openaudio(h), -1);
    EXPECT_EQ(x.vod_pause(h), -1);
    EXPECT_EQ(x.vod_play(h, kVodRequest), -1);
    EXPECT_EQ(x.vod_resume(h), -1);
    EXPECT_EQ(x.vod_setposition(h, 500), -1);
    EXPECT_EQ(x.vod_setspeed(h, 3), -1);
    EXPECT_EQ(x.vod_snaphost(h, name), -1);
    EXPECT_EQ(x.vod_stop(h), -1);
  }
  // The player library was never touched.
  EXPECT_EQ(lib.PlayerCalls(), "");
}

TEST_F(ClientApiTest, SessionsAreKeyedByAddressAndBothKeys) {
  int s1 = Create("10.1.1.1", 7000, "A", "B");
  ASSERT_TRUE(IsHandle(s1));
  EXPECT_NE(s1, 2);
  // The same address and texts with another port return the existing session, not a new one.
  EXPECT_EQ(Create("10.1.1.1", 7001, "A", "B"), s1);  // the port is not part of the key
  int s2 = Create("10.1.1.1", 7000, "A", "C");
  ASSERT_TRUE(IsHandle(s2));
  EXPECT_NE(s2, s1);
  int s3 = Create("10.1.1.2", 7000, "A", "B");
  EXPECT_NE(s3, s1);
  EXPECT_NE(s3, s2);
  // Texts well beyond 100 characters make longer keys, nothing else.
  std::string longKey(300, 'k');
  // A 300-character text still identifies its session: the same text under port 1 maps back to s4.
  int s4 = Create("10.1.1.1", 7000, longKey.c_str(), "B");
  EXPECT_TRUE(IsHandle(s4));
  EXPECT_EQ(Create("10.1.1.1", 1, longKey.c_str(), "B"), s4);
}

// Each null text makes create answer -1.
TEST_F(ClientApiTest, NullTextsInCreateAreRefused) {
  EXPECT_EQ(lib.x.create(nullptr, 1, "A", "B"), -1);
  EXPECT_EQ(lib.x.create("127.0.0.1", 1, nullptr, "B"), -1);
  EXPECT_EQ(lib.x.create("127.0.0.1", 1, "A", nullptr), -1);
  // A refused call creates nothing: no instance yet.
  EXPECT_EQ(lib.x.rtv_pause(0), -1);
  ASSERT_TRUE(IsHandle(Create()));
  // With an instance present, a null text still gets -1, not -2.
  EXPECT_EQ(lib.x.create(nullptr, 1, "A", "B"), -1);
}

TEST_F(ClientApiTest, DestroyOfUnknownHandleReturnsOneAndChangesNothing) {
  int s = Create();
  ASSERT_TRUE(IsHandle(s));
  int task = lib.x.rtv_play(s, kRtvRequest);
  ASSERT_TRUE(IsHandle(task));
  // destory answers 1 for every handle, known or not; 0, -1, an unknown number and a task handle
  // leave the session in place.
  for (int h : {0, -1, s + 1000, task}) EXPECT_EQ(lib.x.destory(h), 1);
  // msg_callback still answers 1, so destroying a task handle did not remove the session.
  EXPECT_EQ(lib.x.msg_callback(s, nullptr, 0), 1);
  EXPECT_EQ(lib.x.rtv_stop(task), 1);  // still a task
  EXPECT_EQ(lib.x.destory(s), 1);
  // The session and its tasks are gone; the handles are never reused.
  EXPECT_EQ(lib.x.msg_callback(s, nullptr, 0), -2);
  // The task went with its session; rtv_stop now answers 0, the not-a-task code used in the
  // view-export test.
  EXPECT_EQ(lib.x.rtv_stop(task), 0);
  EXPECT_EQ(lib.x.vod_stop(task), -2);
  EXPECT_EQ(lib.x.destory(s), 1);
  // Identical arguments after destruction give a new handle, distinct from both the old session
  // and its task.
  int again = Create();
  EXPECT_TRUE(IsHandle(again));
  EXPECT_NE(again, s);
  EXPECT_NE(again, task);
}

TEST_F(ClientApiTest, SetPathWantsAnExistingFolder) {
  int s = Create();
  ASSERT_TRUE(IsHandle(s));
  // Both the folder with its trailing '/' and without it are accepted.
  std::string folder = lib.Folder();  // ends in '/'
  std::string bare = folder.substr(0, folder.size() - 1);
  std::string file = lib.LibraryPath();
  std::string tooLong = "/" + std::string(300, 'x');
  std::string missing = bare + "/missing";
  // Null or empty paths answer 0 before the session is looked up, so s + 1000 with "" still gives
  // 0; an unknown session with a valid folder gives -2; a file, "/", a missing folder or a
  // 301-character path give -4.
  struct Case {
    int session;
    const char* path;
    int expected;
  } cases[] = {
      {s, nullptr, 0},
      {s, "", 0},
      {s + 1000, "", 0},  // the empty path is checked first
      {s + 1000, bare.c_str(), -2},
      {s, file.c_str(), -4},
      {s, "/", -4},  // a folder, but shorter than 2 characters
      {s, missing.c_str(), -4},
      {s, tooLong.c_str(), -4},
      {s, bare.c_str(), 1},
      {s, folder.c_str(), 1},
      {s, "/tmp", 1},
  };
  for (const auto& c : cases) {
    // The path is streamed into the failure message, or "(null)" when there is none.
    EXPECT_EQ(lib.x.setpath(c.session, c.path), c.expected) << (c.path ? c.path : "(null)");
  }
}

TEST_F(ClientApiTest, TaskExportsJudgeTheirRequestText) {
  int s = Create();
  ASSERT_TRUE(IsHandle(s));
  using StartFn = int (*)(int, const char*);
  // Accepted requests must give a new handle, refused ones -2. Live view accepts numbers written
  // as strings ("0x1A2B", "1"), a fraction (2.7), a number for hostid, a bool for playMode,
  // 4294967295 for hWnd and a trailing comment. It refuses non-objects, object or array values,
  // and 4294967296 for streamCode.
  struct Case {
    StartFn start;
    const char* name;
    const char* request;
    bool accepted;
  } cases[] = {
      {lib.x.rtv_play, "rtv", kRtvRequest, true},
      {lib.x.rtv_play, "rtv", "this is not json", false},
      {lib.x.rtv_play, "rtv", "", false},
      {lib.x.rtv_play, "rtv", "[1,2]", false},
      {lib.x.rtv_play, "rtv", R"({"hWnd":{}})", false},
      {lib.x.rtv_play, "rtv", R"({"channelIndex":[1]})", false},
      {lib.x.rtv_play, "rtv", R"({"hostid":{"a":1}})", false},
      {lib.x.rtv_play, "rtv", R"({"streamCode":4294967296})", false},
      {lib.x.rtv_play, "rtv", R"({"hWnd":"0x1A2B","playMode":"1","channelIndex":2.7})", true},
      {lib.x.rtv_play, "rtv", R"({"hWnd":4294967295,"hostid":12,"playMode":true})", true},
      {lib.x.rtv_play, "rtv", R"({} // comment)", true},
      {lib.x.vod_play, "vod", kVodRequest, true},
      {lib.x.vod_play, "vod", R"({"taskId":"T","data":[]})", true},
      {lib.x.vod_play, "vod", R"({"taskId":"T","data":{"name":"r"}})", false},
      {lib.x.vod_play, "vod", R"({"taskId":"T"})", false},
      {lib.x.vod_play, "vod", R"({"taskId":["T"],"data":[]})", false},
      {lib.x.vod_play, "vod", "{", false},
      {lib.x.file_search, "file", kFileRequest, true},
      {lib.x.file_search, "file", "not json", false},
      {lib.x.file_search, "file", R"({"startTime":{}})", false},
      {lib.x.file_search, "file", R"({"fileLocation":-5000000000})", false},
      {lib.x.device_search, "device", kDeviceRequest, true},
      {lib.x.device_search, "device", "not json", true},
      {lib.x.device_search, "device", R"({"data":5})", true},
  };
  // Every accepted request across the four exports must give a handle not seen before in this
  // test.
  std::set<int> handles;
  for (const auto& c : cases) {
    int r = c.start(s, c.request);
    if (c.accepted) {
      EXPECT_TRUE(IsHandle(r)) << c.name << " " << c.request << " -> " << r;
      EXPECT_TRUE(handles.insert(r).second) << "handle given twice";
    } else {
      EXPECT_EQ(r, -2) << c.name << " " << c.request;
    }
  }
  // A null request, an unknown session or session 0 give -2 from every start export, including
  // device_search, which otherwise accepts any text.
  for (StartFn start : {lib.x.rtv_play, lib.x.vod_play, lib.x.file_search, lib.x.device_search}) {
    EXPECT_EQ(start(s, nullptr), -2);
    EXPECT_EQ(start(s + 1000, kDeviceRequest), -2);
    EXPECT_EQ(start(0, kRtvRequest), -2);
  }
}

TEST_F(ClientApiTest, ViewExportsOnTasksAndNonTasks) {
  int s = Create();
  ASSERT_TRUE(IsHandle(s));
  const auto& x = lib.x;
  // Once an instance exists, rtv_pause and rtv_resume answer 1 for any handle, even an unknown or
  // negative one.
  EXPECT_EQ(x.rtv_pause(12345), 1);
  EXPECT_EQ(x.rtv_resume(-7), 1);
  // Preset text, checked at the end to show no snapshot export wrote into the buffer.
  char name[MX_SNAPSHOT_PATH_SIZE] = "untouched";
  // Not a task: the live-view exports answer 0, the playback exports -2.
  for (int h : {0, -1, s, 99999}) {
    EXPECT_EQ(x.rtv_stop(h), 0);
    EXPECT_EQ(x.rtv_openaudio(h), 0);
    EXPECT_EQ(x.rtv_closeauddio(h), 0);
    EXPECT_EQ(x.rtv_ptzControl(h, 1, 0, 1), 0);
    EXPECT_EQ(x.rtv_snaphost(h, name), 0);
    EXPECT_EQ(x.rtv_yuvcallback(h, nullptr, 0, 0), 0);
    EXPECT_EQ(x.vod_stop(h), -2);
    EXPECT_EQ(x.vod_openaudio(h), -2);
    EXPECT_EQ(x.vod_closeauddio(h), -2);
    EXPECT_EQ(x.vod_pause(h), -2);
    EXPECT_EQ(x.vod_resume(h), -2);
    EXPECT_EQ(x.vod_setposition(h, 10), -2);
    EXPECT_EQ(x.vod_setspeed(h, 3), -2);
    EXPECT_EQ(x.vod_snaphost(h, name), -2);
  }
  // Tasks whose request has not started a view (the platform is not reachable).
  int live = x.rtv_play(s, kRtvRequest);
  int playback = x.vod_play(s, kVodRequest);
  ASSERT_TRUE(IsHandle(live));
  ASSERT_TRUE(IsHandle(playback));
  // Both task kinds get the same answers from both export families: the stops 1, audio, ptz and
  // snapshot -2, rtv_yuvcallback 0, and vod_snaphost -4.
  for (int task : {live, playback}) {
    EXPECT_EQ(x.rtv_stop(task), 1);
    EXPECT_EQ(x.rtv_openaudio(task), -2);
    EXPECT_EQ(x.rtv_closeauddio(task), -2);
    EXPECT_EQ(x.rtv_ptzControl(task, 1, 0, 1), -2);
    EXPECT_EQ(x.rtv_snaphost(task, name), -2);
    EXPECT_EQ(x.rtv_yuvcallback(task, nullptr, 0, 0), 0);
    EXPECT_EQ(x.vod_stop(task), 1);
    EXPECT_EQ(x.vod_pause(task), -2);
    EXPECT_EQ(x.vod_resume(task), -2);
    EXPECT_EQ(x.vod_setposition(task, 10), -2);
    EXPECT_EQ(x.vod_setspeed(task, 3), -2);
    EXPECT_EQ(x.vod_openaudio(task), -2);
    EXPECT_EQ(x.vod_closeauddio(task), -2);
    EXPECT_EQ(x.vod_snaphost(task, name), -4);
  }
  // No snapshot export wrote into the buffer in any of the calls above.
  EXPECT_STREQ(name, "untouched");
}

// Thousands of made-up handles (around the values really given out, and anywhere) and
// null pointers: every answer is a code of the table or a handle, and nothing crashes.
TEST_F(ClientApiTest, RandomHandlesAndNullPointersOnlyGiveTableCodes) {
  const auto& x = lib.x;
  std::vector<int> sessions;
  std::vector<int> tasks;
  // Three sessions differ only in the second text, and each gets one live and one playback task;
  // those task handles are not checked here.
  for (int i = 0; i < 3; ++i) {
    int s = Create("127.0.0.1", 1, "A", std::to_string(i).c_str());
    ASSERT_TRUE(IsHandle(s));
    sessions.push_back(s);
    tasks.push_back(x.rtv_play(s, kRtvRequest));
    tasks.push_back(x.vod_play(s, kVodRequest));
  }
  // A fixed seed makes the same sequence of handles and values repeat on every run.
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<int> any(INT32_MIN, INT32_MAX);
  // Offsets from -8 to 64 added to 0x100 or 0x40000000; with an offset of 5 and an odd draw the
  // handle is 0x105.
  std::uniform_int_distribution<int> near(-8, 64);
  // Each of the four kinds of handle is chosen with the same chance.
  std::uniform_int_distribution<int> pick(0, 3);
  auto randomHandle = [&] {
    switch (pick(rng)) {
      case 0: return any(rng);
      case 1: return sessions[rng() % sessions.size()];
      case 2: return tasks[rng() % tasks.size()];
      default: return near(rng) + ((rng() & 1) ? 0x100 : 0x40000000);
    }
  };
  auto in = [](int r, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), r) != codes.end();
  };
  char name[MX_SNAPSHOT_PATH_SIZE];
  for (int i = 0; i < 4000; ++i) {
    int h = randomHandle();
    int v = any(rng);
    // Even iterations pass a null output buffer to the snapshot exports, odd ones a real one.
    char* out = (i % 2) ? name : nullptr;
    int r;
    r = x.msg_callback(h, nullptr, v);
    EXPECT_TRUE(in(r, {1, -2})) << r;
    // setpath gets null on two of every three iterations and "/tmp" when i is a multiple of 3.
    r = x.setpath(h, (i % 3) ? nullptr : "/tmp");
    EXPECT_TRUE(in(r, {1, 0, -2})) << r;
    // "{}" on a live session is accepted and creates another task, so the pass may add tasks
    // beyond the six stored.
    r = x.rtv_play(h, (i % 2) ? nullptr : "{}");
    EXPECT_TRUE(r == -2 || IsHandle(r)) << r;
    r = x.vod_play(h, nullptr);
    EXPECT_EQ(r, -2);
    r = x.file_search(h, nullptr);
    EXPECT_EQ(r, -2);
    r = x.device_search(h, nullptr);
    EXPECT_EQ(r, -2);
    EXPECT_TRUE(in(x.rtv_closeauddio(h), {0, -2, -4}));
    EXPECT_TRUE(in(x.rtv_openaudio(h), {0, -2, -4}));
    // These two answer 1 for every handle in every iteration.
    EXPECT_EQ(x.rtv_pause(h), 1);
    EXPECT_EQ(x.rtv_resume(h), 1);
    EXPECT_TRUE(in(x.rtv_ptzControl(h, v, v, v), {0, -2, -4}));
    EXPECT_TRUE(in(x.rtv_snaphost(h, out), {0, -2, -4}));
    EXPECT_TRUE(in(x.rtv_stop(h), {1, 0}));
    EXPECT_TRUE(in(x.rtv_yuvcallback(h, nullptr, v, v), {1, 0, -4}));
    EXPECT_TRUE(in(x.vod_closeauddio(h), {-2, -4}));
    EXPECT_TRUE(in(x.vod_openaudio(h), {-2, -4}));
    EXPECT_TRUE(in(x.vod_pause(h), {-2, -4}));
    EXPECT_TRUE(in(x.vod_resume(h), {-2, -4}));
    EXPECT_TRUE(in(x.vod_setposition(h, v), {-2, -4}));
    EXPECT_TRUE(in(x.vod_setspeed(h, v), {-2, -4}));
    EXPECT_TRUE(in(x.vod_snaphost(h, out), {-2, -4}));
    EXPECT_TRUE(in(x.vod_stop(h), {1, -2}));
    // At i = 499, 999 and so on, eight times in all, the chosen handle and one random session are
    // destroyed; the replacement uses i as its second text, giving a fresh key and handle.
    if (i % 500 == 499) {
      // Now and then a session goes (and comes back under a new handle).
      EXPECT_EQ(x.destory(h), 1);
      size_t k = rng() % sessions.size();
      // The session picked may already have been destroyed as h just above; destory still answers
      // 1.
      EXPECT_EQ(x.destory(sessions[k]), 1);
      sessions[k] = Create("127.0.0.1", 1, "A", std::to_string(i).c_str());
      ASSERT_TRUE(IsHandle(sessions[k]));
    }
    // Stops at the first failing iteration rather than repeating the same failure thousands of
    // times.
    if (HasFailure()) break;
  }
}

// The binding: the player library beside the client library is loaded, initialised
// once, and de-initialised when the client library is unloaded.
TEST(PlayerBindingTest, StandInIsInitialisedOnceAndDeInitialisedAtUnload) {
  CLibraryCopy lib(Player::kFull);
  ASSERT_TRUE(lib.Loaded());
  // Loading the client library alone makes no call into the player library.
  EXPECT_EQ(lib.PlayerCalls(), "");
  int s = lib.x.create("127.0.0.1", 1, "A", "B");
  ASSERT_GT(s, 1);
  // A second session does not initialise the player again.
  EXPECT_GT(lib.x.create("127.0.0.1", 1, "A", "C"), 1);
  // The player is initialised by the first create, not at load.
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\n");
  lib.Unload();
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\nVXAPlayer_DeInit\n");
}

TEST(PlayerBindingTest, LibraryLackingAnExportStillLoads) {
  // The partial player library lacks an export, yet create succeeds and Init and DeInit are still
  // called.
  CLibraryCopy lib(Player::kPartial);
  ASSERT_TRUE(lib.Loaded());
  EXPECT_GT(lib.x.create("127.0.0.1", 1, "A", "B"), 1);
  lib.Unload();
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\nVXAPlayer_DeInit\n");
}

TEST(PlayerBindingTest, FailedPlayerInitialisationStillCreatesTheInstance) {
  // The -1 is written to init_result beside the player library, making its Init fail.
  CLibraryCopy lib(Player::kFull, -1);
  ASSERT_TRUE(lib.Loaded());
  int s = lib.x.create("127.0.0.1", 1, "A", "B");
  EXPECT_GT(s, 1);
  // Tasks still start on an instance whose player failed to initialise.
  EXPECT_GT(lib.x.file_search(s, kFileRequest), 1);
  lib.Unload();
  // Never initialised, so never de-initialised.
  EXPECT_EQ(lib.PlayerCalls(), "VXAPlayer_Init\n");
}

// With no player folder, create answers -1.
TEST(PlayerBindingTest, MissingPlayerLibraryMakesCreateFail) {
  CLibraryCopy lib(Player::kNone);
  ASSERT_TRUE(lib.Loaded());
  EXPECT_EQ(lib.x.create("127.0.0.1", 1, "A", "B"), -1);
  // The path line, then the error line with ENOENT and the loader's text.
  std::string path = lib.PlayerFolder() + "VXA_Player.so";
  // WaitLog waits up to 5 s for the error line to appear in the log.
  std::string log = WaitLog(lib.LogRoot(), "Video_Init.log", "Load VXAPlayer Error!");
  size_t pathLine = log.find("] VXA_Player path=" + path + "\r\n");
  // Code:2 is the errno value ENOENT, followed by the path that failed to load.
  size_t errorLine = log.find("] Load VXAPlayer Error! Code:2 " + path);
  EXPECT_NE(pathLine, std::string::npos) << log;
  EXPECT_NE(errorLine, std::string::npos) << log;
  // The path line is written before the error line.
  EXPECT_LT(pathLine, errorLine);
  EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
  // No instance remains, and the next call tries again from the start.
  EXPECT_EQ(lib.x.rtv_pause(0), -1);
  EXPECT_EQ(lib.x.create("127.0.0.1", 1, "A", "B"), -1);
  // Once the player library is in place, creation succeeds.
  fs::create_directories(lib.PlayerFolder());
  // With the library in place, the next create loads it and succeeds.
  fs::copy_file(MX_STANDIN_PLAYER, lib.PlayerFolder() + "VXA_Player.so");
  EXPECT_GT(lib.x.create("127.0.0.1", 1, "A", "B"), 1);
}

// The connect step of every task: one log line under "Connect" for a platform server
// that cannot be reached and for one that accepts the connection.
TEST(TaskConnectTest, ConnectStepLogsBothOutcomes) {
  CLibraryCopy lib(Player::kFull);
  ASSERT_TRUE(lib.Loaded());
  int closedPort = nettest::UnusedPort();
  std::atomic<bool> accepted{false};
  nettest::CLoopbackPeer peer([&](int) { accepted = true; });
  // The two sessions differ in their second text; with the same texts the second create would
  // return the first session, whose port is the closed one.
  int down = lib.x.create("127.0.0.1", closedPort, "A", "B");
  int up = lib.x.create("127.0.0.1", peer.Port(), "A", "C");
  ASSERT_GT(down, 1);
  ASSERT_GT(up, 1);
  // Both start exports return handles before any connection outcome is known; the outcomes appear
  // later in the log.
  EXPECT_GT(lib.x.rtv_play(down, kRtvRequest), 1);
  EXPECT_GT(lib.x.file_search(up, kFileRequest), 1);
  // The expected log lines, each ending in CRLF.
  std::string failed = "连接服务器失败 IP:127.0.0.1 Port:" + std::to_string(closedPort) + "\r\n";
  std::string succeeded = "连接服务器成功 IP:127.0.0.1 Port:" + std::to_string(peer.Port()) + "\r\n";
  std::string log = WaitLog(lib.LogRoot(), "Video_Connect.log", failed);
  EXPECT_NE(log.find(failed), std::string::npos) << log;
  log = WaitLog(lib.LogRoot(), "Video_Connect.log", succeeded);
  EXPECT_NE(log.find(succeeded), std::string::npos) << log;
  // Waits for the peer to finish before reading the flag it sets.
  peer.Join();
  EXPECT_TRUE(accepted.load());
}

}  // namespace
