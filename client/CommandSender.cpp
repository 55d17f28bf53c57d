#include "client/CommandSender.h"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "foundation/net/NetTcpClient.h"

namespace MX {

CCommandSender::CCommandSender(std::string threadName) : threadName_(std::move(threadName)) {}

CCommandSender::~CCommandSender() { End(); }

bool CCommandSender::Post(Command command) {
  std::lock_guard<std::mutex> g(lock_);
  if (aborted_) return false;
  queue_.push_back(std::move(command));
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&CCommandSender::Loop, this);
    } catch (const std::system_error&) {
      queue_.clear();
      return false;
    }
  }
  wake_.notify_one();
  return true;
}

void CCommandSender::Abort() {
  std::lock_guard<std::mutex> g(lock_);
  aborted_ = true;
  queue_.clear();
  if (connection_ != nullptr) connection_->Abort();
  wake_.notify_all();
}

void CCommandSender::End() {
  Abort();
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Never meant to happen (End from a command): the loop ends on its own once the
    // command returns, as it finds the sender aborted.
    thread.detach();
    return;
  }
  thread.join();
}

void CCommandSender::Loop() {
  (void)pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
  for (;;) {
    Command command;
    HBX2::QV::CNetTcpClient connection;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return aborted_ || !queue_.empty(); });
      if (aborted_) return;
      command = std::move(queue_.front());
      queue_.pop_front();
      connection_ = &connection;
    }
    try {
      command(connection);
    } catch (...) {
      // A command that throws (out of memory) is lost; the later ones still run.
    }
    connection.Disconnect();
    std::lock_guard<std::mutex> g(lock_);
    connection_ = nullptr;
  }
}

}  // namespace MX
