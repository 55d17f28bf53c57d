// CCommandSender: a thread of its own that runs a view's commands to its media server one
// at a time, in the order they were posted, each on a fresh connection. The host's call
// only queues: a media server that never accepts or never answers holds this thread, not
// the host. Abort ends the command in progress at once (its connect or exchange, through
// the connection's CTCPSocket::Abort) and drops the queued ones; End also joins the thread.
//
// Threads: Post and Abort from any thread; End from the owner (a view's own thread or its
// destructor), never from a command. Commands run on the sender's thread with no lock of
// ours held, so a command may call the host.
// Lock order: lock_, then the connection's socket lock (Abort).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace HBX2 {
namespace QV {
class CNetTcpClient;
}
}  // namespace HBX2

namespace MX {

class CCommandSender {
 public:
  // One command: runs on the sender's thread with an unconnected connection of its own.
  // After an Abort every wait on that connection ends at once with a failure.
  using Command = std::function<void(HBX2::QV::CNetTcpClient& connection)>;

  // `threadName`: the thread's name (at most 15 characters), for diagnostics.
  explicit CCommandSender(std::string threadName);
  ~CCommandSender();  // End()

  CCommandSender(const CCommandSender&) = delete;
  CCommandSender& operator=(const CCommandSender&) = delete;

  // Queues `command`; the thread starts with the first one. Returns at once; false once
  // aborted or when no thread can be started.
  bool Post(Command command);
  // Ends the command in progress, drops the queued ones; later ones are refused.
  void Abort();
  // Abort, then waits for the thread: bounded, an aborted connect or exchange ends within
  // about 100 ms.
  void End();

 private:
  void Loop();

  const std::string threadName_;

  // -- protected by lock_
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  bool aborted_ = false;
  HBX2::QV::CNetTcpClient* connection_ = nullptr;  // the command in progress
  std::thread thread_;
};

}  // namespace MX
