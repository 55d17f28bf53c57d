// mxsim tests: the real mxsim binary is started as a child process with a configuration
// in a temporary folder and spoken to over loopback with a small framing client.
// Test media is generated with the ffmpeg program once for the whole suite.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JsonFiles.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/SimProcess.h"
#include "foundation/ByteOrder.h"
#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"

namespace fs = std::filesystem;

namespace {

using mxtest::Compact;
using mxtest::ParseJson;
using mxtest::ReadFile;
using mxtest::WriteFile;
using mxtest::CSimProcess;

using Clock = std::chrono::steady_clock;

// A new folder whose path starts with `prefix` (a path).
fs::path MakeUniqueFolder(const fs::path& prefix) {
  // mkdtemp replaces the six trailing X characters in place, so the pattern is copied into a
  // writable, NUL-terminated buffer. The result is a fresh folder under the prefix's parent, named
  // with the prefix's last component.
  std::string pattern = prefix.string() + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // On failure an empty path comes back. Every caller asserts that it is non-empty instead of
  // checking errno.
  if (!mkdtemp(buffer.data())) return fs::path();
  return fs::path(buffer.data());
}

// Decoder of the standard Base64 alphabet, independent of the simulator's encoder.
std::vector<uint8_t> Base64Decode(const std::string& text) {
  // Takes six bits per alphabet character and emits a byte whenever at least eight bits are
  // pending. Decoding stops at the first other character, such as '=' padding, and fewer than
  // eight leftover bits are dropped. Example: "TWE=" gives T=19, then W=22 (12 bits, emit 1238>>4
  // = 77 'M'), then E=4 (10 bits, emit the low byte of 79236>>2 = 97 'a'), then '=' stops: "Ma".
  std::vector<uint8_t> out;
  uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;
    // Older bits shift off the top of the 32-bit group. Only the low bits+8 bits are ever read,
    // and the uint8_t cast drops everything above the emitted byte.
    group = (group << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(group >> bits));
    }
  }
  return out;
}

// A framing client: "QVTR0001" "00000000" + 8-digit length, then the body.
class FrameClient {
 public:
  // Timeout means the deadline passed before every byte arrived. Closed covers an orderly close, a
  // recv error and a frame whose magic does not match.
  enum class Result { Ok, Timeout, Closed };

  // A failed connect is recorded in `connected` rather than thrown, so later sends and receives on
  // that client simply fail. SOCK_CLOEXEC keeps the descriptor out of processes the test later
  // starts with exec.
  explicit FrameClient(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = nettest::Loopback(port);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  // The descriptor is owned by exactly one client. Copying is deleted because two copies would
  // close the same descriptor twice.
  ~FrameClient() { Close(); }
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;

  bool Connected() const { return connected; }
  // Resetting fd to -1 makes a second Close, for example the one in the destructor, a no-op.
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Bytes go out exactly as given, with no header. The garbage test relies on this to send broken
  // headers and partial frames.
  bool SendRaw(const std::string& bytes) { return nettest::WriteAll(fd, bytes); }
  // The body is wrapped by nettest::Frame into the 24-byte header plus body described above.
  bool Send(const std::string& body) { return SendRaw(nettest::Frame(body)); }
  // Sends the request as the client library's Request does: JSON text and one "\n".
  bool SendJson(const Json::Value& request) { return Send(Compact(request) + "\n"); }

  // Keeps calling recv until exactly `length` bytes are in `out`. The deadline covers the whole
  // read, however many recv calls it takes, and the remaining time is recomputed on each pass.
  Result RecvExact(std::string& out, size_t length, int timeoutMs) {
    out.assign(length, '\0');
    size_t got = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < length) {
      // The remaining time is truncated to whole milliseconds, so less than 1 ms left counts as 0
      // and ends the read as Timeout.
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (left <= 0) return Result::Timeout;
      pollfd p{fd, POLLIN, 0};
      // A poll that times out or is interrupted just loops back to the deadline check at the top.
      if (::poll(&p, 1, left) <= 0) continue;
      // `out` was pre-sized, so recv writes straight into the unfilled tail.
      ssize_t n = ::recv(fd, &out[got], length - got, 0);
      // recv returning 0 (the peer closed) or a negative value (an error) both end the read as
      // Closed.
      if (n <= 0) return Result::Closed;
      got += static_cast<size_t>(n);
    }
    return Result::Ok;
  }
  // The header and the body each get their own timeoutMs deadline, so a complete frame can take up
  // to twice timeoutMs.
  Result Recv(std::string& body, int timeoutMs = 5000) {
    std::string header;
    // The 24-byte header is the 8-byte magic, 8 further characters, then an 8-character decimal
    // body length.
    Result r = RecvExact(header, 24, timeoutMs);
    if (r != Result::Ok) return r;
    // A header with the wrong magic is reported as Closed rather than parsed.
    if (header.compare(0, 8, "QVTR0001") != 0) return Result::Closed;
    // atoi reads the length up to its first non-digit, so "00000abc" gives 0 and an empty body is
    // read.
    return RecvExact(body, static_cast<size_t>(std::atoi(header.substr(16, 8).c_str())), timeoutMs);
  }
  // Any receive result other than Ok yields a null Json::Value, which fails the isObject checks
  // that callers make.
  Json::Value RecvJson(int timeoutMs = 5000) {
    std::string body;
    if (Recv(body, timeoutMs) != Result::Ok) return Json::Value();
    return ParseJson(body);
  }
  // Sends one request and reads one reply on the same connection. The connection stays open, so
  // one client can make several Calls in a row.
  Json::Value Call(const Json::Value& request) {
    if (!SendJson(request)) return Json::Value();
    return RecvJson();
  }

 private:
  int fd = -1;
  bool connected = false;
};

// Builds the request shape that the platform commands take: version and kind 0, session "0", the
// api name, and params.data as an array holding `data0` alone.
Json::Value Envelope(const std::string& api, const Json::Value& data0) {
  Json::Value v(Json::objectValue);
  v["version"] = 0;
  v["kind"] = 0;
  v["sessionId"] = "0";
  v["api"] = api;
  // append turns the still-null "data" member into an array before adding the element.
  v["params"]["data"].append(data0);
  return v;
}

// Wraps a single key and value as an object, the usual content of the first data element.
Json::Value Data(const char* key, const Json::Value& value) {
  Json::Value d(Json::objectValue);
  d[key] = value;
  return d;
}

// Runs a command line (test media generation and reference probing only).
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Default values (type -1, consistent false) remain when the body is shorter than the 12-byte
// header.
struct LiveFrame {
  int type = -1;
  uint32_t timeMs = 0;
  std::string payload;
  bool consistent = false;  // body length == payload length + 12
};

// Body layout: byte 1 is a signed frame type, then a little-endian int32 payload length at offset
// 4 and the time in ms at offset 8, with the payload from offset 12. Example: a 100-byte payload
// gives a 112-byte body with n = 100, which is consistent. The payload is filled in even when the
// lengths disagree.
LiveFrame ParseLiveFrame(const std::string& body) {
  LiveFrame f;
  if (body.size() < 12) return f;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
  // Casting through int8_t lets a byte of 0x80 or above read as a negative type rather than as 128
  // to 255.
  f.type = static_cast<int8_t>(b[1]);
  int32_t n = HBX2::ReadLe32(b + 4);
  f.timeMs = static_cast<uint32_t>(HBX2::ReadLe32(b + 8));
  f.consistent = n >= 0 && static_cast<size_t>(n) + 12 == body.size();
  f.payload = body.substr(12);
  return f;
}

// Every field except `consistent` stays at -1 or 0 when the declared length does not match the
// body.
struct PlaybackFrame {
  int controlFlag = -1;
  uint32_t timeMs = 0;
  int type = -1;
  int position = -1;
  bool consistent = false;  // body length == N + 20
};

// The int32 N at offset 4 counts every byte after the first 20, so the body is N+20 bytes long.
// The control flag is at offset 12, the time at 20, the type at 24, and the position is in the
// last four bytes, at 16+N. Example: N = 12 gives a 32-byte body with the position at offset 28.
PlaybackFrame ParsePlaybackFrame(const std::string& body) {
  PlaybackFrame f;
  if (body.size() < 32) return f;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(body.data());
  int32_t n = HBX2::ReadLe32(b + 4);
  // Requiring N >= 12 puts the position at offset 28 or later, past the type field, so the four
  // reads never overlap the fixed fields or run past the body.
  f.consistent = n >= 12 && static_cast<size_t>(n) + 20 == body.size();
  if (!f.consistent) return f;
  f.controlFlag = HBX2::ReadLe32(b + 12);
  f.timeMs = static_cast<uint32_t>(HBX2::ReadLe32(b + 20));
  f.type = HBX2::ReadLe32(b + 24);
  f.position = HBX2::ReadLe32(b + 16 + n);
  return f;
}

// Substring test used for failure messages and for frame payloads.
bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The explicit length of 4 is needed because the literal starts with NUL bytes; the const char*
// constructor alone would stop at the first NUL and give an empty string.
const std::string kSps("\x00\x00\x01\x67", 4);
// Built with an explicit length for the same reason as kSps.
const std::string kMpeg4Vol("\x00\x00\x01\x20", 4);

class MxsimTest : public ::testing::Test {
 protected:
  // The media set is generated once into the build folder (every test runs in a process
  // of its own): into a fresh folder that is then renamed into place, so that parallel
  // test processes never see half a set.
  static void SetUpTestSuite() {
    // MXSIM_TEST_MEDIA is supplied by the build. The "complete" marker is written only after all
    // four encodes succeed, so its presence alone shows a usable set.
    media = MXSIM_TEST_MEDIA;
    if (fs::exists(media / "complete")) {
      mediaOk = true;
      return;
    }
    // The work folder sits beside the final folder, so the rename below stays inside one parent
    // directory.
    fs::path fresh = MakeUniqueFolder(media.string() + "-part-");
    ASSERT_FALSE(fresh.empty());
    // "-v error" keeps ffmpeg quiet unless something fails, and "-y" overwrites without asking.
    const std::string out = " -v error -y ";
    const std::string m = fresh.string() + "/";
    // The set: a.h264 has 25 frames at 40 ms with a key frame every 10; short.h264 has 10 frames;
    // b.mkv holds H.264 with mono 8 kHz A-law audio; c.m4v is 352x288 MPEG-4 part 2. The && chain
    // stops at the first encode that fails.
    bool ok =
        Shell("ffmpeg" + out + "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -pix_fmt yuv420p -c:v libx264 -g 10 " +
              "-bsf:v h264_mp4toannexb " + m + "a.h264") == 0 &&
        Shell("ffmpeg" + out + "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 -pix_fmt yuv420p -c:v libx264 -g 10 " + m +
              "short.h264") == 0 &&
        Shell("ffmpeg" + out + "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi " +
              "-i sine=frequency=440:sample_rate=8000 -t 1 -pix_fmt yuv420p -c:v libx264 -c:a pcm_alaw -ac 1 " + m + "b.mkv") == 0 &&
        Shell("ffmpeg" + out + "-f lavfi -i smptebars=size=352x288:rate=25 -t 1 -c:v mpeg4 -f m4v " + m +
              "c.m4v") == 0;
    // The error_code overloads keep a failed rename or remove from throwing out of the setup.
    std::error_code ec;
    if (ok) {
      WriteFile(fresh / "complete", "");
      fs::rename(fresh, media, ec);  // fails when another process was first: use its set
    }
    // After a successful rename `fresh` no longer exists. Otherwise this removes a set that failed
    // or lost the race.
    fs::remove_all(fresh, ec);
    // The marker is checked at the final location, so a set renamed into place by another process
    // also counts.
    mediaOk = ok && fs::exists(media / "complete");
  }

  // An assertion failure in SetUp skips the test body. Each test gets its own temporary folder,
  // which holds the simulator's configuration and anything the test writes.
  void SetUp() override {
    ASSERT_TRUE(mediaOk) << "ffmpeg could not generate the test media";
    folder = MakeUniqueFolder(fs::temp_directory_path() / "mxsim-test-");
    ASSERT_FALSE(folder.empty());
  }
  // Every test ends with a clean exit of the simulator (a sanitizer build exits non-zero
  // after a report).
  void TearDown() override {
    // A test that already stopped the process, or never started it, skips this check.
    if (sim && sim->Running()) {
      int status = sim->Stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "exit status " << status << "\n" << sim->Error();
    }
    // The process object is released before its folder is deleted.
    sim.reset();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // Port 0 on both servers leaves the choice of port to the simulator; tests read the chosen ports
  // back through sim->Port by server name. Each channel from C4 on exercises one behaviour:
  // refusal, stall, a drop after 3 frames, a short loop, a missing file, a start phase and a
  // one-time pause. D2 and P2 mix literal addresses with server names.
  static std::string DefaultConfig() {
    std::string m = media.string() + "/";
    return R"({
      "servers": [
        {"name": "platform", "host": "127.0.0.1", "port": 0, "roles": ["platform"]},
        {"name": "media", "host": "127.0.0.1", "port": 0, "roles": ["live", "search", "playback"]}
      ],
      "devices": [
        {"deviceId": "D1", "reply": {"deviceName": "Gate"}, "channels": [
          {"channelId": "C1", "channelIndex": 1, "media": ")" + m + R"(a.h264", "records": [
            {"fileName": "r1", "startTime": "2026-01-01 08:00:00", "endTime": "2026-01-01 09:00:00"},
            {"fileName": "r2", "startTime": "2026-01-01 10:00:00", "endTime": "2026-01-01 11:00:00"}]},
          {"channelId": "C2", "channelIndex": 2, "media": ")" + m + R"(b.mkv"},
          {"channelId": "C3", "channelIndex": 3, "media": ")" + m + R"(c.m4v"},
          {"channelId": "C4", "channelIndex": 4, "media": ")" + m + R"(a.h264", "refuse": "channel offline"},
          {"channelId": "C5", "channelIndex": 5, "media": ")" + m + R"(a.h264", "stall": true},
          {"channelId": "C6", "channelIndex": 6, "media": ")" + m + R"(a.h264", "dropAfterFrames": 3},
          {"channelId": "C7", "channelIndex": 7, "media": ")" + m + R"(short.h264"},
          {"channelId": "C8", "channelIndex": 8, "media": "missing.h264"},
          {"channelId": "C9", "channelIndex": 9, "media": ")" + m + R"(a.h264", "phaseMs": 500},
          {"channelId": "C10", "channelIndex": 10, "media": ")" + m + R"(short.h264", "pauseAfterFrames": 3,
           "pauseMs": 600}]},
        {"deviceId": "D2", "kboxMessage": "relay", "turnServer": "media", "liveServer": "10.0.0.5:7000",
         "channels": [{"channelId": "C21", "channelIndex": 1, "media": ")" + m + R"(a.h264"}]}
      ],
      "products": [
        {"productId": "P1", "devices": [{"deviceId": "X1", "name": "door"}, {"deviceId": "X2", "name": "yard"}]},
        {"productId": "P2", "server": "10.0.0.9:9000", "outServer": "media", "devices": []}
      ]
    })";
  }

  // The configuration defaults to DefaultConfig. An assertion failure here ends only Start, not
  // the calling test, and reports the simulator's error text.
  void Start(const std::string& config = DefaultConfig()) {
    sim = std::make_unique<CSimProcess>(folder, config);
    ASSERT_TRUE(sim->Running()) << sim->Error();
  }

  // The request that a live view sends: the platform's device reply, the task's
  // members and the stream code.
  Json::Value StreamRequest(const std::string& deviceId, int channelIndex, const char* api = "/kbox/video/getrealstream.htm") {
    // Asks the platform for the device reply and then reuses that reply as the request body. It
    // keeps the media server fields the platform filled in, replaces "api", and adds the task
    // members a live view sends.
    FrameClient platform(sim->Port("platform"));
    Json::Value reply = platform.Call(Envelope("getDeviceById", Data("deviceId", deviceId)));
    reply["api"] = api;
    reply["params"]["data"][0]["taskId"] = "";
    reply["params"]["data"][0]["channelIndex"] = channelIndex;
    reply["params"]["data"][0]["streamCode"] = 0;
    return reply;
  }

  // `media` and `mediaOk` are shared by every test in the process and set once in SetUpTestSuite.
  // `folder` and `sim` belong to one test.
  static fs::path media;
  static bool mediaOk;
  fs::path folder;
  std::unique_ptr<CSimProcess> sim;
};

// Out-of-class definitions of the static members. mediaOk starts false until SetUpTestSuite proves
// the set.
fs::path MxsimTest::media;
bool MxsimTest::mediaOk = false;

// ---------------------------------------------------------------------------------------
// Platform commands

TEST_F(MxsimTest, PlatformCommandsAnswerKnownAndUnknownIds) {
  // Each case pairs a command with a known or unknown id. The last case uses a key the command
  // does not read.
  Start();
  const int mediaPort = sim->Port("media");
  struct Case {
    const char* api;
    const char* key;
    const char* id;
    int code;  // 0 success; any other: failure
  } cases[] = {
      {"getDeviceById", "deviceId", "D1", 0},        {"getDeviceById", "deviceId", "D9", 1},
      {"getChannelById", "deviceChannelId", "C2", 0}, {"getChannelById", "deviceChannelId", "C99", 1},
      {"getServerByProductId", "productId", "P1", 0}, {"getServerByProductId", "productId", "P9", 1},
      {"getDeviceById", "hostId", "D1", 1},  // the member the command needs is missing
  };
  // Each case opens a connection of its own, so a failure cannot leave a later case reading a
  // stale reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " " + c.id);
    FrameClient client(sim->Port("platform"));
    Json::Value reply = client.Call(Envelope(c.api, Data(c.key, c.id)));
    ASSERT_TRUE(reply.isObject());
    EXPECT_EQ(reply["api"].asString(), c.api);
    // Platform failures use a non-zero top-level code and carry the same text in "msg" and
    // "error". That text names the id, except in the hostId case, where the deviceId member is
    // absent.
    if (c.code != 0) {
      EXPECT_NE(reply["code"].asInt(), 0);
      EXPECT_FALSE(reply["msg"].asString().empty());
      EXPECT_EQ(reply["error"].asString(), reply["msg"].asString());
      if (std::string(c.key) != "hostId") {
        EXPECT_TRUE(Contains(reply["msg"].asString(), c.id));
      }
      continue;
    }
    EXPECT_EQ(reply["code"].asInt(), 0);
    const Json::Value& d0 = reply["params"]["data"][0];
    // A product reply puts the server addresses in the data element. Device and channel replies
    // put them at the top level instead, next to the device name.
    if (std::string(c.api) == "getServerByProductId") {
      EXPECT_EQ(d0["productId"].asString(), "P1");
      EXPECT_EQ(d0["tcpIp"].asString(), "127.0.0.1");
      EXPECT_EQ(d0["tcpPort"].asInt(), mediaPort);
      EXPECT_EQ(d0["outIp"].asString(), "127.0.0.1");
      EXPECT_EQ(d0["outPort"].asInt(), mediaPort);
    } else {
      EXPECT_EQ(reply["kboxMessage"].asString(), "");
      EXPECT_EQ(reply["mediaSvrOutIP"].asString(), "127.0.0.1");
      EXPECT_EQ(reply["mediaSvrOutPort"].asInt(), mediaPort);
      EXPECT_EQ(reply["mediaSvrIP"].asString(), "127.0.0.1");
      EXPECT_EQ(reply["mediaSvrPort"].asInt(), mediaPort);
      EXPECT_EQ(reply["deviceName"].asString(), "Gate");
      EXPECT_EQ(d0["deviceId"].asString(), "D1");
      if (std::string(c.api) == "getChannelById") {
        EXPECT_EQ(d0["channelIndex"].asInt(), 2);
        EXPECT_EQ(d0["deviceChannelId"].asString(), "C2");
      }
    }
  }
}

TEST_F(MxsimTest, ServerReferencesAndTurnAddress) {
  Start();
  FrameClient client(sim->Port("platform"));
  Json::Value d2 = client.Call(Envelope("getDeviceById", Data("deviceId", "D2")));
  EXPECT_EQ(d2["code"].asInt(), 0);
  EXPECT_EQ(d2["kboxMessage"].asString(), "relay");
  EXPECT_EQ(d2["turnAddress"].asString(), "127.0.0.1:" + std::to_string(sim->Port("media")));
  EXPECT_EQ(d2["mediaSvrOutIP"].asString(), "10.0.0.5");
  EXPECT_EQ(d2["mediaSvrOutPort"].asInt(), 7000);

  // Several requests on one connection; a literal inside address and a named outside one.
  Json::Value p2 = client.Call(Envelope("getServerByProductId", Data("productId", "P2")));
  // P2's literal server supplies the inside address and port, while its named outServer resolves
  // to the media listener's port.
  EXPECT_EQ(p2["params"]["data"][0]["tcpIp"].asString(), "10.0.0.9");
  EXPECT_EQ(p2["params"]["data"][0]["tcpPort"].asInt(), 9000);
  EXPECT_EQ(p2["params"]["data"][0]["outPort"].asInt(), sim->Port("media"));
}

// The media api sent to the platform fails under the params.code convention (1 means success). The
// platform command sent to the media server fails under the top-level code convention (0 means
// success).
TEST_F(MxsimTest, CommandsOnlyOnTheirServers) {
  Start();
  FrameClient platform(sim->Port("platform"));
  Json::Value r = platform.Call(Envelope("/kbox/video/getrealstream.htm", Data("deviceId", "D1")));
  EXPECT_NE(r["params"]["code"].asInt(), 1);
  EXPECT_TRUE(Contains(r["params"]["msg"].asString(), "not served"));
  FrameClient media(sim->Port("media"));
  r = media.Call(Envelope("getDeviceById", Data("deviceId", "D1")));
  EXPECT_NE(r["code"].asInt(), 0);
}

// ---------------------------------------------------------------------------------------
// Request log

TEST_F(MxsimTest, EveryRequestIsLoggedAsOneJsonLine) {
  // The block scope closes the client before the log is read. kind 1234 shows the request is
  // logged as received, not rebuilt from defaults.
  Start();
  {
    FrameClient client(sim->Port("platform"));
    Json::Value request = Envelope("getDeviceById", Data("deviceId", "D1"));
    request["kind"] = 1234;
    ASSERT_EQ(client.Call(request)["code"].asInt(), 0);
    ASSERT_TRUE(client.Call(Envelope("getChannelById", Data("deviceChannelId", "C7"))).isObject());
    // A body that is not JSON still gets an answer, and it is still logged, with its raw text and
    // an error.
    ASSERT_TRUE(client.Send("not json"));
    ASSERT_TRUE(client.RecvJson().isObject());
  }
  // Three requests on one connection give three log lines with the same connection id.
  std::vector<Json::Value> lines = sim->LogLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const Json::Value& line : lines) {
    EXPECT_EQ(line["event"].asString(), "request");
    EXPECT_EQ(line["listener"].asString(), "platform");
    EXPECT_EQ(line["conn"].asInt(), lines[0]["conn"].asInt());
    EXPECT_TRUE(line["timeMs"].isIntegral());
  }
  EXPECT_EQ(lines[0]["api"].asString(), "getDeviceById");
  EXPECT_EQ(lines[0]["request"]["kind"].asInt(), 1234);
  EXPECT_EQ(lines[0]["request"]["params"]["data"][0]["deviceId"].asString(), "D1");
  EXPECT_EQ(lines[1]["request"]["params"]["data"][0]["deviceChannelId"].asString(), "C7");
  EXPECT_EQ(lines[2]["raw"].asString(), "not json");
  EXPECT_FALSE(lines[2]["error"].asString().empty());
}

// ---------------------------------------------------------------------------------------
// Searches

TEST_F(MxsimTest, DeviceSearchReturnsTheProductsDevices) {
  // The product reply is re-sent to the tcpPort it names, with only "api" replaced.
  Start();
  // The client sends the platform's reply with only "api" replaced.
  FrameClient platform(sim->Port("platform"));
  Json::Value request = platform.Call(Envelope("getServerByProductId", Data("productId", "P1")));
  const Json::Value& d0 = request["params"]["data"][0];
  request["api"] = "/kbox/video/devicesearch.htm";
  FrameClient server(d0["tcpPort"].asInt());
  Json::Value reply = server.Call(request);
  EXPECT_EQ(reply["api"].asString(), "/kbox/video/devicesearch.htm");
  // Search replies use params.code 1 for success, and the product's devices come back in
  // configured order.
  EXPECT_EQ(reply["params"]["code"].asInt(), 1);
  ASSERT_EQ(reply["params"]["data"].size(), 2u);
  EXPECT_EQ(reply["params"]["data"][0]["deviceId"].asString(), "X1");
  EXPECT_EQ(reply["params"]["data"][1]["name"].asString(), "yard");

  // An unknown product makes the search fail with a message that names it.
  request["params"]["data"][0]["productId"] = "P9";
  reply = server.Call(request);
  EXPECT_NE(reply["params"]["code"].asInt(), 1);
  EXPECT_TRUE(Contains(reply["params"]["msg"].asString(), "P9"));
}

// The channel has recordings r1 from 08:00 to 09:00 and r2 from 10:00 to 11:00. A recording is
// listed when it overlaps the query. Example: a query from 10:59:59 to 12:00 overlaps r2 by one
// second, so only r2 is listed.
TEST_F(MxsimTest, RecordSearchListsRecordingsInTheRange) {
  Start();
  struct Case {
    int channelIndex;
    const char* start;
    const char* end;
    std::vector<std::string> files;  // empty with ok false: a failure
    bool ok;
  } cases[] = {
      {1, "2026-01-01 00:00:00", "2026-01-02 00:00:00", {"r1", "r2"}, true},
      {1, "2026-01-01 08:30:00", "2026-01-01 10:30:00", {"r1", "r2"}, true},
      {1, "2026-01-01 09:00:00", "2026-01-01 10:00:00", {}, true},  // touching ends do not overlap
      {1, "2026-01-01 10:59:59", "2026-01-01 12:00:00", {"r2"}, true},
      {2, "2026-01-01 00:00:00", "2026-01-02 00:00:00", {}, true},
      {42, "2026-01-01 00:00:00", "2026-01-02 00:00:00", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.channelIndex) + " " + c.start + " " + c.end);
    // As the client builds it: the platform's device reply with the search members.
    Json::Value request = StreamRequest("D1", c.channelIndex, "/kbox/video/retrieverecord.htm");
    Json::Value& d0 = request["params"]["data"][0];
    d0["hostId"] = "D1";
    d0["startTime"] = c.start;
    d0["endTime"] = c.end;
    d0["fileLocation"] = 0;
    // The search goes to mediaSvrPort from the platform's device reply, the inside address a
    // client would use.
    FrameClient media(request["mediaSvrPort"].asInt());
    Json::Value reply = media.Call(request);
    ASSERT_TRUE(reply.isObject());
    if (!c.ok) {
      EXPECT_NE(reply["params"]["code"].asInt(), 1);
      continue;
    }
    EXPECT_EQ(reply["params"]["code"].asInt(), 1);
    std::vector<std::string> files;
    for (const Json::Value& r : reply["params"]["data"]) files.push_back(r["fileName"].asString());
    EXPECT_EQ(files, c.files);
  }
}

// ---------------------------------------------------------------------------------------
// Live streams

struct MediaCase {
  // Each case gives the expected picture size, the audio codec name in the parameter block (empty
  // when there is none), the bytes the first key frame must contain, and the file extension
  // ffprobe needs to recognise the video.
  int channelIndex;
  int width, height;
  const char* audioCodec;
  const std::string* header;  // bytes a key frame must hold (parameter sets in band)
  const char* extension;      // for the reference probe of the received video
};

// A channel's separate raw G.711 file goes out interleaved with the video by time, in
// 20 ms device frames whose code words are the file's bytes in order.
TEST_F(MxsimTest, SeparateG711FileIsInterleavedInDeviceFrames) {
  // 4000 A-law bytes last 0.5 s at 8000 bytes per second. The varying byte pattern makes any
  // offset or reordering visible in the comparison below.
  std::string tone;
  for (int i = 0; i < 4000; ++i) tone += static_cast<char>(i * 7 % 251);  // 0.5 s, loops
  WriteFile(folder / "tone.alaw", tone);
  Start(R"({"servers": [{"name": "platform", "host": "127.0.0.1", "port": 0, "roles": ["platform"]},
      {"name": "media", "host": "127.0.0.1", "port": 0, "roles": ["live"]}],
    "devices": [{"deviceId": "D1", "channels": [{"channelId": "C1", "channelIndex": 1,
      "media": ")" + (media / "a.h264").string() + R"(", "audio": "tone.alaw"}]}]})");
  FrameClient client(sim->Port("media"));
  Json::Value reply = client.Call(StreamRequest("D1", 1));
  ASSERT_EQ(reply["params"]["code"].asInt(), 1) << Compact(reply);
  std::vector<uint8_t> block = Base64Decode(reply["params"]["data"][0]["streamAVParam"].asString());
  // The decoded parameter block is 848 bytes. The audio codec name is a NUL-terminated string at
  // offset 572, and the little-endian width and height are at offsets 292 and 296.
  ASSERT_EQ(block.size(), 848u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&block[572]), "PCMA");
  std::string codes;
  int video = 0;
  uint32_t lastTime = 0;
  // 30 video frames of 40 ms cover 1.2 s, about 60 audio frames. The 8000-byte floor checked below
  // leaves slack around that.
  while (video < 30) {  // 1.2 s of video: the tone loops twice
    std::string body;
    ASSERT_EQ(client.Recv(body), FrameClient::Result::Ok);
    LiveFrame f = ParseLiveFrame(body);
    ASSERT_TRUE(f.consistent);
    // An audio frame may carry a time up to 20 ms earlier than the frame before it; anything more
    // counts as out of order.
    EXPECT_GE(f.timeMs + 20, lastTime) << "frames leave in time order";
    lastTime = f.timeMs;
    // Every frame that is not type 10 is counted as video.
    if (f.type != 10) {
      ++video;
      continue;
    }
    // A 20 ms frame holds 160 code bytes behind a 4-byte header. The third header byte counts
    // 16-bit words: 0x50 = 80 words, and 80 × 2 + 4 = 164.
    ASSERT_EQ(f.payload.size(), 164u);
    EXPECT_EQ(f.payload.substr(0, 4), std::string("\0\1\x50\0", 4));
    codes += f.payload.substr(4);
  }
  // About 20 ms of sound per 20 ms of video, the file's bytes again and again.
  EXPECT_GE(codes.size(), 8000u);
  // Wrapping the index at tone.size() checks that the file is sent again from its first byte once
  // it runs out.
  for (size_t i = 0; i < codes.size(); ++i) ASSERT_EQ(codes[i], tone[i % tone.size()]) << i;
}

TEST_F(MxsimTest, LiveStreamAnswerAndFirstFrames) {
  Start();
  const MediaCase cases[] = {
      {1, 320, 240, "", &kSps, "h264"},       // raw H.264 elementary stream
      {2, 320, 240, "PCMA", &kSps, "h264"},   // Matroska: H.264 out of band, G.711 A-law audio
      {3, 352, 288, "", &kMpeg4Vol, "m4v"},   // raw MPEG-4 part 2
  };
  // For each case the test checks the answer's parameter block, then the first 15 frames, then has
  // ffprobe read the collected video.
  for (const MediaCase& c : cases) {
    SCOPED_TRACE("channel " + std::to_string(c.channelIndex));
    FrameClient media(sim->Port("media"));
    Json::Value reply = media.Call(StreamRequest("D1", c.channelIndex));
    ASSERT_EQ(reply["params"]["code"].asInt(), 1) << Compact(reply);
    const Json::Value& d0 = reply["params"]["data"][0];
    EXPECT_TRUE(d0["bufFill"].asBool());
    EXPECT_TRUE(d0["videoSocket"].isIntegral());
    std::vector<uint8_t> block = Base64Decode(d0["streamAVParam"].asString());
    ASSERT_EQ(block.size(), 848u);
    EXPECT_EQ(HBX2::ReadLe32(&block[292]), c.width);
    EXPECT_EQ(HBX2::ReadLe32(&block[296]), c.height);
    EXPECT_STREQ(reinterpret_cast<const char*>(&block[572]), c.audioCodec);

    std::string video;
    int audioFrames = 0;
    for (int i = 0; i < 15; ++i) {
      std::string body;
      ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok) << "frame " << i;
      LiveFrame f = ParseLiveFrame(body);
      ASSERT_TRUE(f.consistent) << "frame " << i;
      ASSERT_FALSE(f.payload.empty());
      // The first frame must be a key frame, type 0, that carries the parameter sets, so a decoder
      // can start from it. Later frames are type 0 or 1 for video and 10 for audio.
      if (i == 0) {
        EXPECT_EQ(f.type, 0);
        EXPECT_TRUE(Contains(f.payload, *c.header));
      } else {
        EXPECT_TRUE(f.type == 0 || f.type == 1 || f.type == 10) << f.type;
      }
      if (f.type == 10) {
        ++audioFrames;
        // 20 ms G.711 frames behind the 4-byte device header (00 01, words, 00).
        ASSERT_GE(f.payload.size(), 5u);
        EXPECT_EQ(f.payload.substr(0, 2), std::string("\0\1", 2));
        // The payload size must equal twice the word count plus the 4-byte header. Example: 80
        // words give 164 bytes, the 20 ms maximum checked next.
        EXPECT_EQ(static_cast<uint8_t>(f.payload[2]) * 2u + 4u, f.payload.size());
        EXPECT_LE(f.payload.size(), 164u);
      } else {
        video += f.payload;
      }
    }
    // Audio frames appear exactly when the parameter block names PCMA.
    EXPECT_EQ(audioFrames > 0, std::string(c.audioCodec) == "PCMA");
    // FFmpeg's own decoder takes the received video as a stream of its picture size.
    fs::path received = folder / (std::string("received.") + c.extension);
    WriteFile(received, video);
    fs::path probe = folder / "probe.txt";
    // ffprobe writes "width,height" and a newline for the first video stream, redirected into
    // probe.txt.
    ASSERT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                    received.string() + " > " + probe.string()),
              0);
    EXPECT_EQ(ReadFile(probe), std::to_string(c.width) + "," + std::to_string(c.height) + "\n");
  }
}

// What a media file holds is learnt once per file: a file replaced between two
// connections is learnt again.
TEST_F(MxsimTest, LiveStreamAnswerFollowsAReplacedMediaFile) {
  // A copy of a.h264 in the test folder stands in for the camera file.
  const fs::path camera = folder / "camera.h264";
  fs::copy_file(media / "a.h264", camera);
  std::string config = DefaultConfig();
  const std::string original = (media / "a.h264").string();
  // Only the first occurrence of the path is replaced, which is channel C1's entry. The other
  // channels that use a.h264 keep the shared file.
  config.replace(config.find(original), original.size(), camera.string());
  Start(config);
  // Returns (0,0) when the parameter block is not 848 bytes, so a broken answer fails the
  // comparison instead of reading past the block.
  auto answeredSize = [&] {
    FrameClient client(sim->Port("media"));
    Json::Value reply = client.Call(StreamRequest("D1", 1));
    std::vector<uint8_t> block = Base64Decode(reply["params"]["data"][0]["streamAVParam"].asString());
    return block.size() == 848u ? std::make_pair(HBX2::ReadLe32(&block[292]), HBX2::ReadLe32(&block[296])) : std::make_pair(0, 0);
  };
  EXPECT_EQ(answeredSize(), std::make_pair(320, 240));
  // A second connection gets the same size while the file is unchanged.
  EXPECT_EQ(answeredSize(), std::make_pair(320, 240));
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 0.2 -pix_fmt yuv420p -c:v libx264 " +
                  (folder / "small.h264").string()),
            0);
  // The new file is encoded under another name and renamed over the old one, so the simulator
  // never sees a half-written file.
  fs::rename(folder / "small.h264", camera);
  EXPECT_EQ(answeredSize(), std::make_pair(160, 120));
}

// Channel 7 plays short.h264 in a loop. 21 frames span two full loops plus the first frame of a
// third.
TEST_F(MxsimTest, LiveStreamLoopsAtRealPace) {
  Start();
  FrameClient media(sim->Port("media"));
  ASSERT_EQ(media.Call(StreamRequest("D1", 7))["params"]["code"].asInt(), 1);
  // short.h264 holds 10 frames at 25 fps with one key frame: the loop restarts at frame 10.
  auto start = Clock::now();
  std::vector<LiveFrame> frames;
  for (int i = 0; i < 21; ++i) {
    std::string body;
    ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);
    frames.push_back(ParseLiveFrame(body));
  }
  auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  for (int i = 0; i < 21; ++i) {
    // Key frames fall at frames 0, 10 and 20. Times keep rising by 40 ms across each loop (0 to
    // 800 ms) rather than restarting at 0.
    EXPECT_EQ(frames[i].type, i % 10 == 0 ? 0 : 1) << i;
    EXPECT_EQ(frames[i].timeMs, static_cast<uint32_t>(i * 40)) << i;
  }
  // 20 frame intervals of 40 ms: a sender that ignored the pace would take far less.
  EXPECT_GE(elapsedMs, 400);
}

// A camera that runs 500 ms already: a.h264 has a key frame every 400 ms, so the
// connection gets the frames from 400 to 480 ms at once, then the rest at their pace.
TEST_F(MxsimTest, LiveStreamStartsAtItsPhaseFromTheLastKeyFrame) {
  // Channel 9 has phaseMs 500, and the last key frame at or before 500 ms is frame 10 at 400 ms.
  // The stream therefore starts at 400 ms and sends 400, 440 and 480 ms without waiting.
  Start();
  FrameClient media(sim->Port("media"));
  ASSERT_EQ(media.Call(StreamRequest("D1", 9))["params"]["code"].asInt(), 1);
  auto start = Clock::now();
  std::vector<LiveFrame> frames;
  std::vector<long long> arrivalMs;
  for (int i = 0; i < 13; ++i) {
    std::string body;
    ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);
    frames.push_back(ParseLiveFrame(body));
    arrivalMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
  for (int i = 0; i < 13; ++i) {
    // Frame index 10 carries 800 ms, which is frame 20 of the file, the next key frame.
    EXPECT_EQ(frames[i].type, i == 0 || i == 10 ? 0 : 1) << i;
    EXPECT_EQ(frames[i].timeMs, static_cast<uint32_t>(400 + i * 40)) << i;
  }
  EXPECT_LT(arrivalMs[2], 200);   // 400 to 480 ms: caught up at once
  // 880 ms is 380 ms after the 500 ms phase, so it cannot arrive at pace in under that. The bound
  // of 300 leaves room for timing noise.
  EXPECT_GE(arrivalMs[12], 300);  // 880 ms leaves 380 ms after the phase
}

// A PTZ command is acknowledged with params.code 1 when the channel exists and fails for the
// unknown channel 42. Its members appear in the log.
TEST_F(MxsimTest, PtzIsAcknowledgedAndLogged) {
  Start();
  Json::Value request = StreamRequest("D1", 1, "/kbox/video/ptzcontrol.htm");
  Json::Value& d0 = request["params"]["data"][0];
  d0["ptzCommand"] = 21;
  d0["step"] = 4;
  d0["stop"] = 0;
  FrameClient media(sim->Port("media"));
  Json::Value reply = media.Call(request);
  EXPECT_EQ(reply["api"].asString(), "/kbox/video/ptzcontrol.htm");
  EXPECT_EQ(reply["params"]["code"].asInt(), 1);

  request["params"]["data"][0]["channelIndex"] = 42;
  EXPECT_NE(media.Call(request)["params"]["code"].asInt(), 1);

  bool logged = false;
  for (const Json::Value& line : sim->LogLines())
    if (line["api"].asString() == "/kbox/video/ptzcontrol.htm" &&
        line["request"]["params"]["data"][0]["ptzCommand"].asInt() == 21 &&
        line["request"]["params"]["data"][0]["step"].asInt() == 4)
      logged = true;
  EXPECT_TRUE(logged);
}

// Channel 4 is configured to refuse, 42 does not exist, and 8 names a media file that cannot be
// read. Each failure message must contain the matching text.
TEST_F(MxsimTest, RefusedUnknownAndUnreadableStreams) {
  Start();
  struct Case {
    int channelIndex;
    const char* msg;
  } cases[] = {{4, "channel offline"}, {42, "unknown channel"}, {8, "cannot read media missing.h264"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channelIndex);
    FrameClient media(sim->Port("media"));
    Json::Value reply = media.Call(StreamRequest("D1", c.channelIndex));
    EXPECT_NE(reply["params"]["code"].asInt(), 1);
    EXPECT_TRUE(Contains(reply["params"]["msg"].asString(), c.msg)) << reply["params"]["msg"].asString();
    // One data element, so that a client takes the failure text.
    EXPECT_EQ(reply["params"]["data"].size(), 1u);
  }
}

// Channel 5 never answers. The platform still replies to another connection while the stalled one
// stays silent.
TEST_F(MxsimTest, StalledStreamDoesNotBlockOthers) {
  Start();
  FrameClient stalled(sim->Port("media"));
  ASSERT_TRUE(stalled.SendJson(StreamRequest("D1", 5)));
  std::string body;
  EXPECT_EQ(stalled.Recv(body, 300), FrameClient::Result::Timeout);
  FrameClient other(sim->Port("platform"));
  EXPECT_EQ(other.Call(Envelope("getDeviceById", Data("deviceId", "D1")))["code"].asInt(), 0);
  EXPECT_EQ(stalled.Recv(body, 200), FrameClient::Result::Timeout);
}

// Channel 6 closes the connection after three frames. The answer read by Call is not counted among
// them.
TEST_F(MxsimTest, StreamDroppedAfterConfiguredFrames) {
  Start();
  FrameClient media(sim->Port("media"));
  ASSERT_EQ(media.Call(StreamRequest("D1", 6))["params"]["code"].asInt(), 1);
  std::string body;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok) << i;
  EXPECT_EQ(media.Recv(body), FrameClient::Result::Closed);
}

// ---------------------------------------------------------------------------------------
// Bad input and many connections

TEST_F(MxsimTest, GarbageDoesNotDisturbOtherConnections) {
  // The bystander connects before any garbage is sent and is used only afterwards, to show that
  // the broken connections did not affect it.
  Start();
  const int port = sim->Port("platform");
  FrameClient bystander(port);  // connected before, used after the garbage
  ASSERT_TRUE(bystander.Connected());

  // A fixed seed makes the random bytes the same on every run. "GARBAGE!" guarantees that the
  // magic cannot match by chance.
  std::mt19937 rng(7);
  std::string random(4096, '\0');
  for (char& ch : random) ch = static_cast<char>(rng());
  random.replace(0, 8, "GARBAGE!");
  struct Case {
    const char* name;
    std::string bytes;
    // Cases with a broken header expect a failure reply and then a closed connection. Cases with a
    // well-formed header but a bad body expect the connection to stay usable. Partial frames get
    // neither.
    bool expectReply;  // a failure reply before the connection is closed
    bool stillOpen;    // the connection stays usable afterwards
  } cases[] = {
      {"random bytes", random, true, false},
      {"wrong magic", "QVTR0002" "00000000" "00000002" "{}", true, false},
      {"huge length", "QVTR0001" "00000000" "99999999" "{", true, false},
      {"negative length", "QVTR0001" "00000000" "-0000001", true, false},
      {"closed mid-header", "QVTR00", false, false},
      {"closed mid-body", "QVTR0001" "00000000" "00000100" "{\"api\":", false, false},
      {"not JSON", nettest::HeaderFor(5) + "hello", true, true},
      {"JSON array", nettest::HeaderFor(2) + "[]", true, true},
      {"empty body", nettest::HeaderFor(0), true, true},
      {"no api", nettest::HeaderFor(2) + "{}", true, true},
      {"unknown api", nettest::HeaderFor(14) + "{\"api\":\"nope\"}", true, true},
      {"length with letters", "QVTR0001" "00000000" "00000abc", true, true},  // reads as 0
      {"deep nesting", nettest::HeaderFor(20000) + std::string(20000, '['), true, true},
      {"binary body", nettest::HeaderFor(4) + std::string("\x01\xFF\x00\\", 4), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameClient client(port);
    ASSERT_TRUE(client.SendRaw(c.bytes));
    // A failure reply must fail under both conventions: a non-zero top-level code and a
    // params.code other than 1.
    if (c.expectReply) {
      Json::Value reply = client.RecvJson();
      ASSERT_TRUE(reply.isObject());
      EXPECT_NE(reply["code"].asInt(), 0);
      EXPECT_NE(reply["params"]["code"].asInt(), 1);
    }
    // The same connection must still answer a valid request after the failure. Otherwise, where a
    // reply came, the server must close the connection.
    if (c.stillOpen) {
      EXPECT_EQ(client.Call(Envelope("getDeviceById", Data("deviceId", "D1")))["code"].asInt(), 0);
    } else if (c.expectReply) {
      std::string body;
      EXPECT_EQ(client.Recv(body, 2000), FrameClient::Result::Closed);
    }
  }
  // The bystander is still served and the process is still alive after every case.
  EXPECT_EQ(bystander.Call(Envelope("getDeviceById", Data("deviceId", "D1")))["code"].asInt(), 0);
  EXPECT_TRUE(sim->StillRunning());
  bool badFrameLogged = false;
  for (const Json::Value& line : sim->LogLines())
    if (line["event"].asString() == "bad-frame" && line["reason"].asString() == "wrong frame magic")
      badFrameLogged = true;
  EXPECT_TRUE(badFrameLogged);
  bool binaryLogged = false;
  // The binary body is logged with each byte written as a \x escape, including the backslash
  // itself.
  for (const Json::Value& line : sim->LogLines())
    if (line["raw"].asString() == "\\x01\\xFF\\x00\\x5C") binaryLogged = true;
  EXPECT_TRUE(binaryLogged);
}

// 16 threads make 10 calls each. A reply counts only when it names the id that was asked for,
// which would catch replies crossed between connections. Alternating C1 and C2 means neighbouring
// calls ask for different ids.
TEST_F(MxsimTest, ServesManyConnectionsAtOnce) {
  Start();
  const int port = sim->Port("platform");
  FrameClient stream(sim->Port("media"));  // a stream runs meanwhile
  ASSERT_EQ(stream.Call(StreamRequest("D1", 1))["params"]["code"].asInt(), 1);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      FrameClient client(port);
      for (int i = 0; i < 10; ++i) {
        const char* id = (t + i) % 2 ? "C1" : "C2";
        Json::Value r = client.Call(Envelope("getChannelById", Data("deviceChannelId", id)));
        if (r["code"].asInt() == 0 && r["params"]["data"][0]["deviceChannelId"].asString() == id) ++answered;
      }
    });
  }
  // The stream that started before the threads must still deliver a frame once they finish.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), 160);
  std::string body;
  EXPECT_EQ(stream.Recv(body), FrameClient::Result::Ok);
}

// ---------------------------------------------------------------------------------------
// Process

TEST_F(MxsimTest, ExitsCleanlyOnSigtermWhileServing) {
  // Stop has to succeed with a streaming connection, a stalled one and an idle one open. Receiving
  // one frame first makes sure the stream is actually sending.
  Start();
  FrameClient stream(sim->Port("media"));
  ASSERT_EQ(stream.Call(StreamRequest("D1", 1))["params"]["code"].asInt(), 1);
  FrameClient stalled(sim->Port("media"));
  ASSERT_TRUE(stalled.SendJson(StreamRequest("D1", 5)));
  FrameClient idle(sim->Port("platform"));
  std::string body;
  ASSERT_EQ(stream.Recv(body), FrameClient::Result::Ok);
  // The wait status must show a normal exit with code 0.
  int status = sim->Stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The configurations cover text that is not JSON, no servers, an unknown role, a liveServer that
// names no server, and a duplicated device id.
TEST_F(MxsimTest, BadConfigurationsAreRejected) {
  const char* configs[] = {
      "not json",
      R"({"servers": []})",
      R"({"servers": [{"name": "a", "roles": ["teleport"]}]})",
      R"({"servers": [{"name": "a"}], "devices": [{"deviceId": "D1", "liveServer": "nowhere"}]})",
      R"({"servers": [{"name": "a"}], "devices": [{"deviceId": "D1"}, {"deviceId": "D1"}]})",
  };
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    // Each bad configuration must have ended the process at start, with exit code 2 and a message.
    CSimProcess bad(folder, config);
    EXPECT_FALSE(bad.Running());
    int status = bad.Stop();  // the status it ended with
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_FALSE(bad.Error().empty());
  }
}

TEST_F(MxsimTest, ShippedConfigurationsAreValid) {
  for (const char* name : {"example.json", "demo.json"}) {
    SCOPED_TRACE(name);
    // --check validates a configuration without serving. MXSIM_BINARY and MXSIM_SOURCE_DIR come
    // from the build.
    std::string command = std::string(MXSIM_BINARY) + " --check --config " + MXSIM_SOURCE_DIR + "/" + name;
    // std::system returns a wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(Shell(command), 0);
  }
}

// The SDK's own connection and envelope classes, used as the live-view and search
// sequences use them, understand the simulator.
TEST_F(MxsimTest, ClientClassesRunTheLiveViewAndSearchSequences) {
  // The platform step uses Request. kind 77 is set so the log check at the end can find this
  // request.
  Start();
  HBX2::QV::CNetTcpClient platform;
  ASSERT_TRUE(platform.Connect("127.0.0.1", sim->Port("platform"), true));
  HBX2::CProtocalJson request, reply;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", "D1");
  request.SetKind(77);
  ASSERT_EQ(platform.Request(reply, request, 10000), 1);
  ASSERT_EQ(HBX2::AsInt(reply.Get("code")), 0);
  std::string host = HBX2::AsString(reply.Get("mediaSvrOutIP"));
  int port = HBX2::AsInt(reply.Get("mediaSvrOutPort"));
  // The platform's reply gets the task members and is kept as text. Both the stream request and
  // the search request are later parsed from it.
  reply.SetData(0, "taskId", "");
  reply.SetData(0, "channelIndex", 1);
  std::string channelMessage;
  reply.ToString(channelMessage);

  HBX2::QV::CNetTcpClient media;
  // The stream connects to the outside address, mediaSvrOutIP and mediaSvrOutPort.
  ASSERT_TRUE(media.Connect(host, port, true));
  HBX2::CProtocalJson streamRequest, streamReply;
  streamRequest.Parse(channelMessage);
  streamRequest.SetApi("/kbox/video/getrealstream.htm");
  streamRequest.SetData(0, "streamCode", 0);
  // RequestRaw, RecvText and Request return 1 on success.
  ASSERT_EQ(media.RequestRaw(streamReply, streamRequest, 60000), 1);
  ASSERT_GE(streamReply.GetDataCount(), 1);
  ASSERT_EQ(streamReply.GetCode(), 1);
  EXPECT_TRUE(HBX2::AsBool(streamReply.GetData(0, "bufFill")));
  std::vector<uint8_t> block = Base64Decode(HBX2::AsString(streamReply.GetData(0, "streamAVParam")));
  ASSERT_EQ(block.size(), 848u);
  EXPECT_EQ(HBX2::ReadLe32(&block[292]), 320);
  for (int i = 0; i < 3; ++i) {
    std::string body;
    ASSERT_EQ(media.RecvText(body, 30000), 1);
    LiveFrame f = ParseLiveFrame(body);
    EXPECT_TRUE(f.consistent);
    // Only the first frame must be a key frame, type 0.
    EXPECT_TRUE(i > 0 || f.type == 0);
  }

  // Record search: the platform's reply with the search members, on a connection of its own.
  HBX2::CProtocalJson searchRequest, searchReply;
  searchRequest.Parse(channelMessage);
  searchRequest.SetApi("/kbox/video/retrieverecord.htm");
  searchRequest.SetData(0, "hostId", "D1");
  searchRequest.SetData(0, "startTime", "2026-01-01 00:00:00");
  searchRequest.SetData(0, "endTime", "2026-01-02 00:00:00");
  searchRequest.SetData(0, "fileLocation", 0);
  HBX2::QV::CNetTcpClient search;
  // The search uses the inside port, mediaSvrPort. In the default configuration it is the same
  // listener as the stream's.
  ASSERT_TRUE(search.Connect(host, HBX2::AsInt(reply.Get("mediaSvrPort")), true));
  ASSERT_EQ(search.RequestRaw(searchReply, searchRequest, 30000), 1);
  EXPECT_EQ(searchReply.GetCode(), 1);
  EXPECT_EQ(searchReply.GetDataCount(), 2);
  EXPECT_EQ(HBX2::AsString(searchReply.GetData(1, "fileName")), "r2");

  bool kindLogged = false;
  for (const Json::Value& line : sim->LogLines())
    if (line["api"].asString() == "getDeviceById" && line["request"]["kind"].asInt() == 77) kindLogged = true;
  EXPECT_TRUE(kindLogged);
}

// ---------------------------------------------------------------------------------------
// Playback

class MxsimPlaybackTest : public MxsimTest {
 protected:
  // The recording request as the playback receiver builds it: the platform's device
  // reply with the task's members and the chosen recording's members.
  Json::Value ReplayRequest(int channelIndex, const char* taskId) {
    // Recording r2's name and time range fill the request, and the task id lets controls find the
    // playback later.
    Json::Value request = StreamRequest("D1", channelIndex, "/kbox/video/getreplaystream.htm");
    Json::Value& d0 = request["params"]["data"][0];
    d0["taskId"] = taskId;
    d0["fileName"] = "r2";
    d0["startTime"] = "2026-01-01 10:00:00";
    d0["endTime"] = "2026-01-01 11:00:00";
    return request;
  }
  // Sends a replay control on a connection of its own, with the kind, the progress in thousandths
  // and a flag copied into the data element. The connection closes when `control` goes out of
  // scope at the end of the call.
  void Control(const Json::Value& replayRequest, int kind, int progress, int flag) {
    Json::Value request = replayRequest;
    request["api"] = "/kbox/video/replaycontrol.htm";
    request["params"]["data"][0]["controlkind"] = kind;
    request["params"]["data"][0]["progresscode"] = progress;
    request["params"]["data"][0]["controlFlag"] = flag;
    FrameClient control(sim->Port("media"));
    ASSERT_TRUE(control.SendJson(request));
    // No answer comes; the server keeps the connection until the client closes it.
    std::string body;
    // The 100 ms wait also gives the server time to apply the control before the caller reads more
    // frames.
    EXPECT_EQ(control.Recv(body, 100), FrameClient::Result::Timeout);
  }
};

// A stream that pauses: live and playback go silent after 3 frames for 600 ms, once per
// connection, and then go on where they were, no frame lost.
TEST_F(MxsimPlaybackTest, StreamPausesOnceAfterConfiguredFramesAndGoesOn) {
  // Channel 10 plays short.h264 with pauseAfterFrames 3 and pauseMs 600. The pause is tried once
  // as a live stream and once as playback.
  Start();
  const struct {
    const char* name;
    Json::Value request;
  } cases[] = {{"live", StreamRequest("D1", 10)}, {"playback", ReplayRequest(10, "T-pause")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameClient media(sim->Port("media"));
    ASSERT_EQ(media.Call(c.request)["params"]["code"].asInt(), 1);
    std::string body;
    std::vector<int64_t> arrivals;
    std::vector<uint32_t> times;
    const auto start = Clock::now();
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(media.Recv(body, 3000), FrameClient::Result::Ok) << i;
      arrivals.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      times.push_back(c.request["api"].asString() == "/kbox/video/getrealstream.htm" ? ParseLiveFrame(body).timeMs
                                                                                    : ParsePlaybackFrame(body).timeMs);
    }
    // Times of 0, 40, …, 280 ms prove that no frame was skipped across the pause.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(times[i], static_cast<uint32_t>(i * 40)) << "frame " << i << " is not lost";
    // The gap before the fourth frame is the pause (less a frame interval at live pace).
    std::printf("%s: gap before frame 3: %lld ms\n", c.name, static_cast<long long>(arrivals[3] - arrivals[2]));
    // A 600 ms pause less one 40 ms frame interval leaves at least 560 ms, hence the 550 bound.
    EXPECT_GE(arrivals[3] - arrivals[2], 550);
    // The last four frames arriving within 550 ms shows there was no second pause on the same
    // connection.
    EXPECT_LT(arrivals[7] - arrivals[3], 550) << "one pause per connection";
  }
  // One pause event per connection, over the two cases.
  EXPECT_EQ(sim->CountEvents("pause"), 2);
}

// Channel 7 plays short.h264 as a recording.
TEST_F(MxsimPlaybackTest, RecordingPlaysOnceWithPositions) {
  Start();
  Json::Value request = ReplayRequest(7, "T1");
  FrameClient media(request["mediaSvrPort"].asInt());
  Json::Value reply = media.Call(request);
  ASSERT_EQ(reply["params"]["code"].asInt(), 1) << Compact(reply);
  const Json::Value& d0 = reply["params"]["data"][0];
  EXPECT_TRUE(d0["bufFill"].asBool());
  EXPECT_GT(d0["videoSocket"].asInt(), 0);
  std::vector<uint8_t> block = Base64Decode(d0["streamAVParam"].asString());
  ASSERT_EQ(block.size(), 848u);
  EXPECT_EQ(HBX2::ReadLe32(&block[292]), 320);
  EXPECT_EQ(HBX2::ReadLe32(&block[296]), 240);

  // short.h264: 10 frames of 40 ms, one key frame, sent at once; then nothing more on the
  // open connection.
  std::vector<PlaybackFrame> frames;
  std::string body;
  while (media.Recv(body, 1000) == FrameClient::Result::Ok) frames.push_back(ParsePlaybackFrame(body));
  ASSERT_EQ(frames.size(), 10u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].consistent);
    EXPECT_EQ(frames[i].type, i == 0 ? 0 : 1);
    EXPECT_EQ(frames[i].controlFlag, 0);
    EXPECT_EQ(frames[i].timeMs, i * 40);
    // The position is thousandths of the 400 ms recording. Example: frame 3 at 120 ms gives
    // 120/400 × 1000 = 300.
    EXPECT_EQ(frames[i].position, static_cast<int>(i * 100));  // thousandths of 400 ms
  }
}

// Channel 1 plays a.h264: 25 frames over 1 s with key frames at 0, 400 and 800 ms. Receiving one
// frame first confirms the playback is running.
TEST_F(MxsimPlaybackTest, ControlsPauseResumeAndReposition) {
  Start();
  Json::Value request = ReplayRequest(1, "T2");
  FrameClient media(sim->Port("media"));
  ASSERT_EQ(media.Call(request)["params"]["code"].asInt(), 1);
  std::string body;
  ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);

  // Reposition to the middle: frames with the new flag start at the key frame before it
  // (a.h264: 25 frames, a key frame every 10, so frame 10 at 400 ms for 500 thousandths).
  Control(request, 3, 500, 1);
  PlaybackFrame f;
  // Frames sent before the control, still carrying the old flag, are skipped. At most 30 are read,
  // so the loop is bounded.
  for (int i = 0; i < 30 && f.controlFlag != 1; ++i) {
    ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);
    f = ParsePlaybackFrame(body);
  }
  ASSERT_EQ(f.controlFlag, 1);
  EXPECT_EQ(f.type, 0);
  EXPECT_EQ(f.timeMs, 400u);
  // 500 thousandths of 1 s is 500 ms, and the key frame before it is at 400 ms. Frames restart
  // there, with the position 400 matching the time.
  EXPECT_EQ(f.position, 400);

  // Pause, then back to the start: nothing comes until the resume, then flag 2 from 0.
  while (media.Recv(body, 250) == FrameClient::Result::Ok) {
  }
  // Kind 1 pauses. Kind 3 then moves to 0 with flag 2, and nothing may arrive until kind 2
  // resumes.
  Control(request, 1, 0, 1);
  Control(request, 3, 0, 2);
  EXPECT_EQ(media.Recv(body, 300), FrameClient::Result::Timeout);
  Control(request, 2, 0, 2);
  ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);
  f = ParsePlaybackFrame(body);
  EXPECT_EQ(f.controlFlag, 2);
  // After the resume, the first frame carries flag 2 and time 0.
  EXPECT_EQ(f.timeMs, 0u);

  // A control for another task reaches no playback.
  Control(ReplayRequest(1, "other"), 1, 0, 1);
  // A frame still arrives, so the control for task "other" did not pause this playback.
  ASSERT_EQ(media.Recv(body), FrameClient::Result::Ok);
  std::vector<int> matched;
  // Control events may be logged after the reply, so the log is polled every 10 ms, for up to 500
  // rounds, until five control events appear.
  for (int i = 0; i < 500 && matched.size() < 5; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    matched.clear();
    for (const Json::Value& line : sim->LogLines())
      if (line["event"].asString() == "control") matched.push_back(line["matched"].asInt());
  }
  // The four controls on task T2 each matched a playback. The one for "other" matched none.
  EXPECT_EQ(matched, (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST_F(MxsimPlaybackTest, RefusedAndUnknownRecordings) {
  Start();
  // These are the same three channels as for live streams: refused, unknown, and an unreadable
  // file. Each must fail with a message.
  for (int channelIndex : {4, 42, 8}) {
    SCOPED_TRACE(channelIndex);
    FrameClient media(sim->Port("media"));
    Json::Value reply = media.Call(ReplayRequest(channelIndex, "T3"));
    EXPECT_NE(reply["params"]["code"].asInt(), 1);
    EXPECT_FALSE(reply["params"]["msg"].asString().empty());
  }
}

}  // namespace
