// CUserContext: one platform server session of the host: address, message callback,
// snapshot folder. Tasks, views and streams report to the host through Notify().
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "client/RefCounted.h"
#include "foundation/Entity.h"
#include "mx_video.h"

namespace MX {

class CUserContext : public HBX2::CEntity, public CRefCounted {
 public:
  // The host's two keys only tell sessions apart in the session list.
  CUserContext(const std::string& serverIp, int serverPort);
  ~CUserContext() override = default;

  // Calls the host's callback with `text` on the calling thread (a task worker or a view
  // thread) and returns after it. Without callback the message is dropped. No lock is
  // held during the callback, so the host may call any export from it.
  void Notify(const std::string& text);

  // Null switches messages off.
  void SetCallback(MX_MessageCallback callback, int user);
  // Snapshot folder, ending in '/' when set; empty until mx_setpath.
  void SetCapturePath(const std::string& path);
  std::string GetCapturePath();

  // Set once mx_destory has taken the session out of the list: no new task may join it.
  void MarkRemoved() { removed_.store(true, std::memory_order_release); }
  bool IsRemoved() const { return removed_.load(std::memory_order_acquire); }

  // The platform server: dotted address or host name, and port.
  const std::string& ServerIp() const { return serverIp_; }
  // GUID text made at creation.
  const std::string& Id() const { return id_; }
  int ServerPort() const { return serverPort_; }
  // The session list's handle; set once by the list before anyone else sees the session.
  int Handle() const { return handle_; }
  void SetHandle(int handle) { handle_ = handle; }

 protected:
  void DeleteSelf() override { delete this; }

 private:
  // Set at creation, read-only afterwards (the handle: see SetHandle).
  int handle_ = 0;
  const std::string id_;
  const std::string serverIp_;
  const int serverPort_;

  // -- protected by lock_ (host threads write, worker and view threads read)
  std::mutex lock_;
  MX_MessageCallback callback_ = nullptr;
  int user_ = 0;
  std::string capturePath_;

  std::atomic<bool> removed_{false};
};

// "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" from 16 random bytes.
std::string MakeGuidText();

}  // namespace MX
