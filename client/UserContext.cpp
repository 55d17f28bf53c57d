#include "client/UserContext.h"

#include <cstdio>

#include "foundation/platform/Platform.h"

namespace MX {

CUserContext::CUserContext(const std::string& ip, int port) : id_(MakeGuidText()), serverIp_(ip), serverPort_(port) {}

void CUserContext::Notify(const std::string& text) {
  MX_MessageCallback callback;
  int user;
  {
    std::lock_guard<std::mutex> g(lock_);
    callback = callback_;
    user = user_;
  }
  // No message of a closed session reaches the host.
  if (callback == nullptr || IsRemoved()) return;
  try {
    callback(text.c_str(), static_cast<int>(text.size()), user);
  } catch (...) {
    // A C++ host's exception must not unwind through our threads.
  }
}

void CUserContext::SetCallback(MX_MessageCallback callback, int user) {
  std::lock_guard<std::mutex> g(lock_);
  callback_ = callback;
  user_ = user;
}

void CUserContext::SetCapturePath(const std::string& path) {
  std::lock_guard<std::mutex> g(lock_);
  capturePath_ = path;
}

std::string CUserContext::GetCapturePath() {
  std::lock_guard<std::mutex> g(lock_);
  return capturePath_;
}

std::string MakeGuidText() {
  // When the system gives no random bytes the previous text is used again.
  static std::mutex lock;
  static std::string previous;
  unsigned char b[16];
  std::lock_guard<std::mutex> g(lock);
  if (!HBX2::Platform::RandomBytes(b, sizeof(b))) return previous;
  unsigned data1 = (unsigned)b[0] << 24 | (unsigned)b[1] << 16 | (unsigned)b[2] << 8 | b[3];
  unsigned data2 = (unsigned)b[4] << 8 | b[5];
  unsigned data3 = (unsigned)b[6] << 8 | b[7];
  char text[64];
  snprintf(text, sizeof(text), "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
           b[10], b[11], b[12], b[13], b[14], b[15]);
  previous = text;
  return previous;
}

}  // namespace MX
