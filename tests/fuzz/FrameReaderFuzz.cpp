// The frame reader over a real loopback connection: the input is what a server sends;
// frames are read until the connection ends, then the bodies go through the envelope.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json/ProtocalJson.h"
#include "foundation/net/NetTcpClient.h"
#include "tests/support/HostileBits.h"

namespace {

int g_listen = -1;
int g_port = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_listen < 0) g_listen = mxtest::ListenLoopback(&g_port);
  if (size > 1 << 20) return 0;
  HBX2::QV::CNetTcpClient client;
  // Small limit so that the limit path is reached by small inputs as well.
  if (size > 0 && data[0] == 'L') client.SetBodyLimit(64);
  if (!client.Connect("127.0.0.1", g_port, true)) return 0;
  int peer = accept(g_listen, nullptr, nullptr);
  if (peer < 0) return 0;
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(peer, SHUT_WR);
  for (int frames = 0; frames < 64; ++frames) {
    std::string body;
    int r = client.RecvFrame(body, 50);
    if (r == 1) {
      HBX2::CProtocalJson doc;
      doc.Parse(body);
      (void)doc.GetCode();
      (void)doc.GetDataCount();
      continue;
    }
    if (r != -1) break;
  }
  client.Disconnect();
  close(peer);
  return 0;
}
