// Framing over a real loopback peer: what the client sends byte for byte, how it reads
// well-formed, malformed and hostile frames, and the result codes of each path.
#include "foundation/net/NetTcpClient.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "foundation/json/ProtocalJson.h"
#include "tests/support/LoopbackPeer.h"

using HBX2::CProtocalJson;
using HBX2::QV::CNetTcpClient;
using nettest::CLoopbackPeer;

namespace {

// Short read time-out for frames that should finish or stall at once.
constexpr int kShortMs = 150;

// Connects a fresh client to `peer`.
void ConnectTo(CNetTcpClient& client, const CLoopbackPeer& peer) {
  ASSERT_TRUE(client.Connect("127.0.0.1", peer.Port(), true));
  ASSERT_TRUE(client.IsConnected());
}

// The peer writes `bytes`, then keeps the connection open until the client closes.
std::function<void(int)> WriteThenWait(std::string bytes) {
  // bytes is captured by value because the lambda runs on the peer's thread after this call
  // returns; the blocking one-byte read means the client never sees end of stream early.
  return [bytes](int fd) {
    nettest::WriteAll(fd, bytes);
    nettest::ReadExact(fd, 1);
  };
}

}  // namespace

// Header layout: "QVTR0001", eight zeros, then the body length as eight zero-padded decimal
// digits, so 123 becomes "00000123" and 99999999 is the largest length.
TEST(NetTcpClient, HeaderIsMagicZerosAndPaddedLength) {
  char h[CNetTcpClient::kHeaderBytes];
  CNetTcpClient::BuildHeader(0, h);
  EXPECT_EQ(std::string(h, 24), "QVTR00010000000000000000");
  CNetTcpClient::BuildHeader(123, h);
  EXPECT_EQ(std::string(h, 24), "QVTR00010000000000000123");
  CNetTcpClient::BuildHeader(99999999, h);
  EXPECT_EQ(std::string(h, 24), "QVTR00010000000099999999");
}

TEST(NetTcpClient, SendFrameWritesHeaderThenBody) {
  std::string header, body, emptyHeader, emptyBody;
  // The peer reads two whole frames in order, so both header and body pairs are complete before
  // Join returns.
  CLoopbackPeer peer([&](int fd) {
    nettest::ReadFrame(fd, &header, &body);
    nettest::ReadFrame(fd, &emptyHeader, &emptyBody);
  });
  CNetTcpClient client;
  ConnectTo(client, peer);
  EXPECT_EQ(client.SendFrame("hello", 5, 1000), 1);
  // An empty text still sends a full header with length zero and no body.
  EXPECT_EQ(client.SendText("", 1000), 1);
  peer.Join();
  EXPECT_EQ(header, "QVTR00010000000000000005");
  EXPECT_EQ(body, "hello");
  EXPECT_EQ(emptyHeader, "QVTR00010000000000000000");
  EXPECT_EQ(emptyBody, "");
}

TEST(NetTcpClient, SendFrameRefusesBadArgumentsWithoutSending) {
  std::string rest;
  // The peer's one-byte read ends empty only if nothing was written before the client disconnects.
  CLoopbackPeer peer([&](int fd) { rest = nettest::ReadExact(fd, 1); });
  CNetTcpClient client;
  ConnectTo(client, peer);
  // Result -3 marks a bad argument: a negative length, null data or a length too long for the
  // header; the connection stays open.
  EXPECT_EQ(client.SendFrame("x", -1, 1000), -3);
  EXPECT_EQ(client.SendFrame(nullptr, 4, 1000), -3);
  // 100,000,000 bytes do not fit the 8-digit length field.
  EXPECT_EQ(client.SendFrame("x", 100000000, 1000), -3);
  EXPECT_TRUE(client.IsConnected());
  client.Disconnect();
  peer.Join();
  EXPECT_EQ(rest, "");
}

TEST(NetTcpClient, SendFrameWithoutSocketIsBroken) {
  CNetTcpClient client;
  client.Disconnect();
  // -2 means no usable connection; RecvFrame clears body even then, so a failed read leaves no
  // stale text.
  EXPECT_EQ(client.SendFrame("x", 1, 100), -2);
  std::string body = "stale";
  EXPECT_EQ(client.RecvFrame(body, 100), -2);
  EXPECT_EQ(body, "");
}

// Bytes the peer writes -> RecvFrame's result and body; then a valid frame "next" follows
// so the table also shows how many bytes the failed read consumed.
struct RecvCase {
  const char* name;
  std::string bytes;
  int code;
  std::string body;
};

class RecvFrameTable : public ::testing::TestWithParam<RecvCase> {};

TEST_P(RecvFrameTable, ResultBodyAndStreamPosition) {
  const RecvCase& c = GetParam();
  // The peer sends the case's bytes and then a valid frame "next"; reading "next" afterwards shows
  // the first read stopped exactly at the end of the case's bytes.
  CLoopbackPeer peer(WriteThenWait(c.bytes + nettest::Frame("next")));
  CNetTcpClient client;
  ConnectTo(client, peer);
  std::string body = "stale";
  EXPECT_EQ(client.RecvFrame(body, kShortMs), c.code);
  EXPECT_EQ(body, c.body);
  // No result in this table closes the connection.
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(client.RecvFrame(body, kShortMs), 1);
  EXPECT_EQ(body, "next");
  client.Disconnect();
}

// The eight length digits are read like atoi: leading blanks and a plus sign are accepted and
// reading stops at the first non-digit or NUL, so "00002xyz" gives 2, "      3 " gives 3 and
// "abcdefgh" gives 0; the first eight bytes must match exactly, case included, while bytes 8 to 15
// are never checked.
INSTANTIATE_TEST_SUITE_P(
    Frames, RecvFrameTable,
    ::testing::Values(
        RecvCase{"EmptyBody", nettest::Header("00000000"), 1, ""},
        RecvCase{"Body", nettest::Frame("{\"a\":1}"), 1, "{\"a\":1}"},
        RecvCase{"BinaryBody", nettest::Frame(std::string("\0\x01\xff", 3)), 1, std::string("\0\x01\xff", 3)},
        // Exactly 24 bytes are consumed: the announced body is left unread.
        RecvCase{"WrongMagic", std::string("QVTR0002") + "00000000" + "00000004", -1, ""},
        RecvCase{"LowerCaseMagic", std::string("qvtr0001") + "00000000" + "00000004", -1, ""},
        RecvCase{"ZerosFieldIgnored", std::string("QVTR0001") + "ABCDEFGH" + "00000002" + "ok", 1, "ok"},
        RecvCase{"LettersAfterDigits", nettest::Header("00000abc"), 1, ""},
        RecvCase{"DigitsThenLetters", nettest::Header("00002xyz") + "hi", 1, "hi"},
        RecvCase{"NoDigits", nettest::Header("abcdefgh"), 1, ""},
        RecvCase{"LeadingBlanks", nettest::Header("      3 ") + "abc", 1, "abc"},
        RecvCase{"PlusSign", nettest::Header("+0000003") + "abc", 1, "abc"},
        RecvCase{"EmbeddedNul", nettest::Header(std::string("0000001\0", 8)) + "z", 1, "z"},
        // No body byte is read for a negative length.
        RecvCase{"MinusOne", nettest::Header("-0000001"), 0, ""}),
    [](const ::testing::TestParamInfo<RecvCase>& info) { return std::string(info.param.name); });

TEST(NetTcpClient, ForeignProtocolIsWrongMagic) {
  // "HTTP/1.1 200 OK\r\n" is 17 bytes, so seven more make exactly one 24-byte header; it is
  // rejected whole and the following frame still reads.
  CLoopbackPeer peer(WriteThenWait("HTTP/1.1 200 OK\r\n0000000" + nettest::Frame("x")));
  CNetTcpClient client;
  ConnectTo(client, peer);
  std::string body;
  EXPECT_EQ(client.RecvFrame(body, kShortMs), -1);
  EXPECT_EQ(client.RecvFrame(body, kShortMs), 1);
  EXPECT_EQ(body, "x");
  client.Disconnect();
}

// Partial frames that stall: time-out (0) with an empty body, the connection stays open.
TEST(NetTcpClient, StalledFramesTimeOut) {
  const std::string cases[] = {
      "QVTR0001000",                                      // part of the header
      nettest::Header("00000010") + "abcd",              // part of the body
      nettest::Header("00100000") + std::string(1000, 'x'),  // long body, little data
  };
  for (const std::string& bytes : cases) {
    CLoopbackPeer peer(WriteThenWait(bytes));
    CNetTcpClient client;
    ConnectTo(client, peer);
    std::string body = "stale";
    // Even with part of a frame already read, a time-out returns 0, leaves body empty and keeps
    // the connection.
    EXPECT_EQ(client.RecvFrame(body, kShortMs), 0);
    EXPECT_EQ(body, "");
    EXPECT_TRUE(client.IsConnected());
    client.Disconnect();
  }
}

// A body over the connection's limit is never read: the connection is closed at its header.
TEST(NetTcpClient, BodiesOverTheLimitCloseTheConnectionUnread) {
  // "04194305" is 4 × 1024 × 1024 + 1, over the default limit; with a limit of 100 a length of 100
  // still reads, so the limit is inclusive.
  struct Case {
    int limit;  // 0: the default
    std::string length;
    int expected;
  } cases[] = {{0, "99999999", -2}, {0, "04194305", -2}, {100, "00000101", -2}, {100, "00000100", 1}};
  for (const Case& c : cases) {
    CLoopbackPeer peer(WriteThenWait(nettest::Header(c.length) + std::string(100, 'x')));
    CNetTcpClient client;
    if (c.limit != 0) client.SetBodyLimit(c.limit);
    ConnectTo(client, peer);
    std::string body = "stale";
    EXPECT_EQ(client.RecvFrame(body, 2000), c.expected) << c.length;
    if (c.expected == 1) {
      EXPECT_EQ(body, std::string(100, 'x'));
      continue;
    }
    EXPECT_EQ(body, "");
    // A small capacity shows no buffer was reserved for the announced length.
    EXPECT_LT(body.capacity(), 4096u);
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(NetTcpClient, PeerClosingIsBrokenAndDisconnects) {
  // End of stream before the header, inside the header and inside the body.
  const std::string cases[] = {"", "QVTR0001", nettest::Header("00000010") + "abc"};
  for (const std::string& bytes : cases) {
    CLoopbackPeer peer([bytes](int fd) { nettest::WriteAll(fd, bytes); });
    CNetTcpClient client;
    ConnectTo(client, peer);
    std::string body = "stale";
    // The peer closes as soon as it has written, so each case ends in -2 and the client drops its
    // socket.
    EXPECT_EQ(client.RecvFrame(body, 2000), -2);
    EXPECT_EQ(body, "");
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsValid());
  }
}

TEST(NetTcpClient, LargeBodyArrivesWhole) {
  // 3 × 65536 + 17 = 196625 bytes; byte i is i × 7 cut to a char, so any lost or reordered byte
  // changes the echo.
  std::string big(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string echoed;
  CLoopbackPeer peer([&](int fd) {
    std::string header;
    nettest::ReadFrame(fd, &header, &echoed);
    nettest::WriteAll(fd, nettest::Frame(echoed));
  });
  CNetTcpClient client;
  ConnectTo(client, peer);
  std::string reply;
  // Transact sends one frame and then waits for one reply frame within the time-out.
  EXPECT_EQ(client.Transact(reply, big.data(), static_cast<int>(big.size()), 5000), 1);
  EXPECT_EQ(reply, big);
}

TEST(NetTcpClient, RequestAppendsOneCountedNewlineAndParsesReply) {
  std::string header, body;
  CLoopbackPeer peer([&](int fd) {
    nettest::ReadFrame(fd, &header, &body);
    nettest::WriteAll(fd, nettest::Frame("{\"params\":{\"code\":1,\"data\":[{\"videoSocket\":5}]}}"));
  });
  CNetTcpClient client;
  ConnectTo(client, peer);
  CProtocalJson request, reply;
  request.SetApi("getDeviceById");
  request.SetData("deviceId", "D1");
  // Request sends the envelope text plus one newline and parses the reply body into reply.
  EXPECT_EQ(client.Request(reply, request, 10000), 1);
  peer.Join();
  const std::string json =
      "{\"version\":0,\"kind\":0,\"sessionId\":\"0\",\"api\":\"getDeviceById\","
      "\"params\":{\"data\":[{\"deviceId\":\"D1\"}]}}";
  EXPECT_EQ(body, json + "\n");
  // Header bytes 16 to 23 hold the length, which counts the appended newline.
  EXPECT_EQ(std::atoi(header.substr(16).c_str()), static_cast<int>(json.size() + 1));
  EXPECT_EQ(reply.GetCode(), 1);
  EXPECT_EQ(HBX2::AsInt(reply.GetData(0, "videoSocket")), 5);
}

TEST(NetTcpClient, RequestRawSendsTextAsIs) {
  std::string header, body;
  CLoopbackPeer peer([&](int fd) {
    nettest::ReadFrame(fd, &header, &body);
    nettest::WriteAll(fd, nettest::Frame("not json"));
  });
  CNetTcpClient client;
  ConnectTo(client, peer);
  CProtocalJson request, reply;
  request.SetApi("/kbox/video/getrealstream.htm");
  // A reply that does not parse still gives the transport result 1.
  EXPECT_EQ(client.RequestRaw(reply, request, 10000), 1);
  peer.Join();
  // RequestRaw sends the compact text with no newline added.
  EXPECT_EQ(body, "{\"version\":0,\"kind\":0,\"sessionId\":\"0\",\"api\":\"/kbox/video/getrealstream.htm\"}");
  // The reply text is not JSON, so reply has no params.code and reads -1.
  EXPECT_EQ(reply.GetCode(), -1);
}

TEST(NetTcpClient, RequestToClosingPeerIsBroken) {
  CLoopbackPeer peer([](int fd) {
    std::string header, body;
    nettest::ReadFrame(fd, &header, &body);
  });
  CNetTcpClient client;
  ConnectTo(client, peer);
  CProtocalJson request, reply;
  // The peer closes after reading the request, so the wait for a reply ends in -2 and a
  // disconnect.
  EXPECT_EQ(client.Request(reply, request, 5000), -2);
  EXPECT_FALSE(client.IsConnected());
  // The owner connects again on the same object.
  CLoopbackPeer second(WriteThenWait(nettest::Frame("again")));
  // After a broken exchange the same object reconnects with no reset call.
  ASSERT_TRUE(client.Connect("127.0.0.1", second.Port(), true));
  std::string text;
  EXPECT_EQ(client.RecvText(text, 1000), 1);
  EXPECT_EQ(text, "again");
  client.Disconnect();
}

// A time-out of 0 or less stands for 10000 ms: a reply 50 ms late still arrives.
TEST(NetTcpClient, TimeoutZeroOrLessMeansTenSeconds) {
  for (int timeout : {0, -5}) {
    CLoopbackPeer peer([](int fd) {
      std::string header, body;
      nettest::ReadFrame(fd, &header, &body);
      // Taken literally, a 0 ms or negative time-out would miss this reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      nettest::WriteAll(fd, nettest::Frame("late"));
    });
    CNetTcpClient client;
    ConnectTo(client, peer);
    std::string reply;
    EXPECT_EQ(client.Transact(reply, "q", 1, timeout), 1) << timeout;
    EXPECT_EQ(reply, "late");
  }
}

// A stream thread sitting in a 30 s read is released at once by Abort from another thread.
TEST(NetTcpClient, AbortEndsLongReceive) {
  CLoopbackPeer peer([](int fd) { nettest::ReadExact(fd, 1); });
  CNetTcpClient client;
  ConnectTo(client, peer);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Abort is called from another thread while RecvText waits with a 30 s time-out.
    client.Abort();
  });
  std::string text;
  EXPECT_EQ(client.RecvText(text, 30000), -2);
  stopper.join();
  EXPECT_FALSE(client.IsConnected());
  // While the abort is in force Connect fails; ResetAbort clears it.
  EXPECT_FALSE(client.Connect("127.0.0.1", peer.Port(), true));
  client.ResetAbort();
}

// Random and mutated frames: every read ends with a valid code, nothing crashes or hangs.
TEST(NetTcpClient, FuzzedStreamsNeverCrashOrHang) {
  // Fixed seed so the 40 rounds repeat; the seeds include a negative length and a 99999999 length.
  std::mt19937 rng(12345);
  const std::string seeds[] = {nettest::Frame("{\"params\":{\"data\":[]}}"), nettest::Header("00000003") + "abc",
                               nettest::Header("-9999999"), nettest::Header("99999999")};
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    for (int part = 0; part < 4; ++part) {
      std::string piece = seeds[rng() % 4];
      // Each piece gets up to three random bytes and loses up to two bytes from its end, so
      // headers and bodies arrive damaged or cut short.
      for (int flips = rng() % 4; flips > 0; --flips) piece[rng() % piece.size()] = static_cast<char>(rng());
      bytes += piece.substr(0, piece.size() - rng() % 3);
    }
    // The peer closes after writing, so every stream ends.
    CLoopbackPeer peer([bytes](int fd) { nettest::WriteAll(fd, bytes); });
    CNetTcpClient client;
    ConnectTo(client, peer);
    for (int reads = 0; reads < 10; ++reads) {
      std::string body;
      // A 20 ms time-out keeps rounds whose bytes stall short.
      int code = client.RecvFrame(body, 20);
      ASSERT_TRUE(code == 1 || code == 0 || code == -1 || code == -2) << code;
      // -2 means the connection is gone, so further reads are pointless.
      if (code == -2) break;
      if (code == 1) {
        CProtocalJson doc;
        doc.Parse(body);
        (void)doc.GetCode();
        (void)doc.GetDataCount();
      }
    }
  }
}
