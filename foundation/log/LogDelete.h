// CLogDelete: the logger's clean-up thread. Each Resume() performs one pass over the log
// root, deleting day folders that are at least `keepDays` days old, then the thread
// suspends itself again.
#pragma once

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Thread.h"

namespace HBX2 {

class CLogDelete : public CThread {
 public:
  static constexpr int kDefaultKeepDays = 5;
  static constexpr int kMaxKeepDays = 60;

  explicit CLogDelete(std::string root);

  // 1..60 are kept as given; any other value stores 5.
  void SetKeepDays(int days);
  int GetKeepDays() const { return keepDays_.load(std::memory_order_relaxed); }

  // Age in whole calendar days between the local dates of `a` and `b` (never negative).
  static int AgeInDays(std::time_t a, std::time_t b);

 protected:
  void Run() override;

 private:
  void CleanupPass();
  // Deletes the regular files directly inside `folder` (stopping at the first that
  // cannot be deleted), then the folder if it is empty.
  void DeleteFolder(const std::string& folder);

  const std::string root_;  // with a trailing '/'
  std::atomic<int> keepDays_{kDefaultKeepDays};
  std::vector<std::string> found_;  // -- clean-up thread only
};

}  // namespace HBX2
