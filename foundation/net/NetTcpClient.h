// CNetTcpClient: a framed connection on one CTCPSocket. Every frame is a 24-byte text
// header ("QVTR0001", "00000000", the body length as 8 decimal digits) and the body.
//
// Thread: owned by one thread at a time (a task worker or a stream thread); no lock. Only
// the CTCPSocket::Abort() of the base may be called from another thread.
// Blocking: each send or receive step waits at most its time-out (ms; 0 or less = 10000),
// polling in steps of 2 ms; RecvFrame gives the header and the body one time-out each.
// Results of every frame operation:
//    1  success
//    0  time-out: fewer bytes than required moved in time (the stream is then out of step:
//       the owner should Disconnect and connect again)
//   -1  RecvFrame and the calls built on it: the header does not start with the magic (the
//       24 bytes are consumed, the connection stays open and out of step);
//       SendFrame: bad arguments to the socket's send
//   -2  broken connection or no socket: the socket is closed and IsConnected() is false
//   -3  internal error (bad arguments, out of memory), nothing sent
// Nothing throws. A received body grows as its bytes arrive, never by the announced length.
// Body limit: a frame announcing more than BodyLimit() bytes is never buffered: the
// connection is closed (-2) and "RecvFrame-limit" is logged to "hbxlog". Every kind of
// connection sets the limit of what it legitimately receives; the default bounds platform
// and search replies.
#pragma once

#include <string>

#include "foundation/json/IJson.h"
#include "foundation/net/TCPSocket.h"

namespace HBX2 {
namespace QV {

class CNetTcpClient : public CTCPSocket {
 public:
  static constexpr int kHeaderBytes = 24;
  // The length field has 8 digits.
  static constexpr int kMaxBodyBytes = 99999999;
  // Platform, search and command replies are small JSON documents.
  static constexpr int kDefaultBodyLimit = 4 << 20;

  // A fresh, unconnected socket (linger on, 0 s); connect with CTCPSocket::Connect.
  CNetTcpClient();
  ~CNetTcpClient();

  // Sends the header for `length`, then the body, each with the full time-out.
  // -3 for a negative length, a null body with a length, or more than kMaxBodyBytes.
  int SendFrame(const char* body, int length, int timeoutMs);
  // Receives one frame into `body` (emptied on any failure). A length field is read like C
  // atoi: "00000abc" is 0 (empty body, 1); a negative length reads no body byte and gives 0.
  int RecvFrame(std::string& body, int timeoutMs);
  // SendFrame, then RecvFrame into `reply`; the first code that is not 1.
  int Transact(std::string& reply, const char* body, int length, int timeoutMs);
  // Sends request.ToUtf8() + "\n" (the newline is counted in the length); on 1 the reply
  // is parsed with reply.ParseUtf8 (its parse result is not reported).
  int Request(IJson& reply, IJson& request, int timeoutMs);
  // Sends request.ToString() as is, no newline; on 1 the reply is parsed with reply.Parse.
  int RequestRaw(IJson& reply, IJson& request, int timeoutMs);
  // SendFrame of `text`; no reply awaited.
  int SendText(const std::string& text, int timeoutMs);
  // RecvFrame.
  int RecvText(std::string& text, int timeoutMs);

  // Largest body RecvFrame takes (0..kMaxBodyBytes).
  void SetBodyLimit(int bytes);
  int BodyLimit() const { return bodyLimit_; }

  // Writes the 24 header bytes for `length` (0..kMaxBodyBytes) into `out`.
  static void BuildHeader(int length, char out[kHeaderBytes]);
  // The body length of a header (24 bytes, magic already checked), read like C atoi on
  // the 8 characters of the length field (may be negative).
  static long ParseLength(const char* header);

 private:
  int bodyLimit_ = kDefaultBodyLimit;
};

}  // namespace QV
}  // namespace HBX2
