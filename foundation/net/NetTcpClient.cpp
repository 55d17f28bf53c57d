/*
 * Sends and receives framed messages over a TCP socket. Each frame starts with a header: the
 * magic, '0' fill up to offset 16, then the body length as eight zero-padded decimal digits; the
 * body follows. Results share one code: 1 complete, 0 short transfer or negative length, -1 send
 * error or bad magic, -2 connection closed by Disconnect, -3 bad argument or exception. Transact
 * sends a frame and then reads the reply frame. Request and RequestRaw serialise an IJson into the
 * body and parse the reply into another.
 */
#include "foundation/net/NetTcpClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/log/Logging.h"

namespace HBX2 {
namespace QV {

namespace {
const char kMagic[] = "QVTR0001";
constexpr int kMagicBytes = 8;
constexpr int kLengthOffset = 16;
constexpr int kLengthBytes = 8;
}  // namespace

CNetTcpClient::CNetTcpClient() : CTCPSocket(true) {}

CNetTcpClient::~CNetTcpClient() = default;

void CNetTcpClient::BuildHeader(int length, char out[kHeaderBytes]) {
  std::memcpy(out, kMagic, kMagicBytes);
  std::memset(out + kMagicBytes, '0', kLengthOffset - kMagicBytes);
  char digits[16];
  // E.g. length 1234: digits "1234", n 4, bytes 16..19 become '0' and 20..23 "1234". A value of
  // more than eight digits keeps only its first eight.
  int n = std::snprintf(digits, sizeof(digits), "%d", length);
  if (n < 0) n = 0;
  if (n > kLengthBytes) n = kLengthBytes;
  std::memset(out + kLengthOffset, '0', kLengthBytes);
  std::memcpy(out + kLengthOffset + (kLengthBytes - n), digits, static_cast<size_t>(n));
}

void CNetTcpClient::SetBodyLimit(int bytes) {
  // E.g. -5 stores 0 and a value above kMaxBodyBytes stores kMaxBodyBytes.
  bodyLimit_ = bytes < 0 ? 0 : (bytes > kMaxBodyBytes ? kMaxBodyBytes : bytes);
}

// E.g. field "00001234" gives 1234; a leading '-' yields a negative value, which RecvFrame answers
// with 0.
long CNetTcpClient::ParseLength(const char* header) {
  char field[kLengthBytes + 1];
  std::memcpy(field, header + kLengthOffset, kLengthBytes);
  field[kLengthBytes] = '\0';
  // atoi semantics; 8 characters cannot overflow a long.
  return std::strtol(field, nullptr, 10);
}

int CNetTcpClient::SendFrame(const char* body, int length, int timeoutMs) {
  // The range check comes first, so the later narrowing to the header digits and SendAll never
  // sees a negative or oversized length.
  if (length < 0 || length > kMaxBodyBytes || (body == nullptr && length > 0)) return -3;
  char header[kHeaderBytes];
  BuildHeader(length, header);
  int r = SendAll(header, kHeaderBytes, timeoutMs, length > 0);
  if (r == -2) {
    Disconnect();
    return -2;
  }
  if (r < 0) return -1;
  // A header only partly sent yields 0 and no body is attempted.
  if (r < kHeaderBytes) return 0;
  if (length == 0) return 1;
  r = SendAll(body, length, timeoutMs);
  if (r == -2) {
    Disconnect();
    return -2;
  }
  if (r < 0) return -1;
  return r < length ? 0 : 1;
}

int CNetTcpClient::RecvFrame(std::string& body, int timeoutMs) {
  try {
    std::string& header = header_;
    int r = RecvExact(header, kHeaderBytes, timeoutMs);
    if (r == -2) {
      body.clear();
      Disconnect();
      return -2;
    }
    if (r < kHeaderBytes) {
      body.clear();
      return 0;
    }
    if (std::memcmp(header.data(), kMagic, kMagicBytes) != 0) {
      body.clear();
      return -1;
    }
    long length = ParseLength(header.data());
    // A negative length returns 0 without closing the connection, unlike an over-limit one.
    if (length < 0) {
      body.clear();
      return 0;
    }
    if (length > bodyLimit_) {
      // Never buffered: reading it would cost its size; skipping it would let the peer
      // keep this thread busy for as long as it sends.
      LogPrintf("hbxlog", "RecvFrame-limit body of %ld bytes over the limit of %d, connection closed", length,
                bodyLimit_);
      body.clear();
      Disconnect();
      return -2;
    }
    // The whole body is reserved once (pages become resident only as bytes arrive), so
    // growing never copies it.
    body.reserve(static_cast<size_t>(length));
    r = RecvExact(body, static_cast<int>(length), timeoutMs);
    if (r == -2) {
      body.clear();
      Disconnect();
      return -2;
    }
    // A body shorter than announced is discarded whole; the caller never sees a partial body.
    if (r < length) {
      body.clear();
      return 0;
    }
    return 1;
  } catch (...) {
    body.clear();
    return -3;
  }
}

int CNetTcpClient::Transact(std::string& reply, const char* body, int length, int timeoutMs) {
  int r = SendFrame(body, length, timeoutMs);
  // When the send fails no reply is read; its code is returned with reply cleared.
  if (r != 1) {
    reply.clear();
    return r;
  }
  return RecvFrame(reply, timeoutMs);
}

int CNetTcpClient::Request(IJson& reply, IJson& request, int timeoutMs) {
  std::string text;
  std::string answer;
  try {
    request.ToUtf8(text);
    // Request ends its body with a newline; RequestRaw sends the text as serialised.
    text += '\n';
  } catch (...) {
    return -3;
  }
  // Checked before the narrowing cast to int in the Transact call.
  if (text.size() > static_cast<size_t>(kMaxBodyBytes)) return -3;
  int r = Transact(answer, text.data(), static_cast<int>(text.size()), timeoutMs);
  // The parse result is ignored: the return value reports only the transport.
  if (r == 1) (void)reply.ParseUtf8(answer);
  return r;
}

int CNetTcpClient::RequestRaw(IJson& reply, IJson& request, int timeoutMs) {
  std::string text;
  std::string answer;
  try {
    request.ToString(text);
  } catch (...) {
    return -3;
  }
  if (text.size() > static_cast<size_t>(kMaxBodyBytes)) return -3;
  int r = Transact(answer, text.data(), static_cast<int>(text.size()), timeoutMs);
  if (r == 1) (void)reply.Parse(answer);
  return r;
}

int CNetTcpClient::SendText(const std::string& text, int timeoutMs) {
  if (text.size() > static_cast<size_t>(kMaxBodyBytes)) return -3;
  return SendFrame(text.data(), static_cast<int>(text.size()), timeoutMs);
}

int CNetTcpClient::RecvText(std::string& text, int timeoutMs) { return RecvFrame(text, timeoutMs); }

}  // namespace QV
}  // namespace HBX2
