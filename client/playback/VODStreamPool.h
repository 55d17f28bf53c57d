// CVODStreamPool: the playback stream receivers, one per playback view. A receiver is
// listed by the view pool together with its view (CVODPlayPool::AddPlay) and leaves the
// list together with it: whoever removes a view takes its receiver out of the list too
// and stops both threads together, outside every lock (Retiring.h); one that does not
// end in time is given up whole and kept until its thread returns.
//
// The pool's own thread only reports and lets go of given-up receivers that ended; it
// wakes every kPassMs or when nudged.
//
// Lock: lock_ guards streams_ and is taken after the view pool's lock (AddPlay); no
// thread is waited for while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/Retiring.h"
#include "client/playback/VODStream.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CTask;
class CUserContext;

class CVODStreamPool : public HBX2::CThread {
 public:
  using StreamPtr = std::shared_ptr<CVODStream>;

  CVODStreamPool();
  ~CVODStreamPool() override;

  // A new receiver for the task's recording, listed but not started (the caller resumes
  // it); null when it cannot be made.
  StreamPtr Create(CTask* task, CUserContext* session);
  int Count();
  // Takes the receivers for which pred(receiver) holds out of the list, killed and asked
  // to stop; the caller stops them (StopTogether) and hands them back to Keep.
  std::vector<StreamPtr> Take(const std::function<bool(const CVODStream&)>& pred);
  std::vector<StreamPtr> TakeBySession(const CUserContext* session);
  // Keeps the receivers among `streams` whose threads still run until they end.
  void Keep(std::vector<StreamPtr> streams) { retiring_.Keep(std::move(streams), logName_.c_str()); }
  // Receivers given up at their stop whose threads still run.
  int GivenUpCount() { return retiring_.Count(); }

  // Pause between two passes of the pool's thread (ms).
  static constexpr int kPassMs = 10000;

 protected:
  void OnStop() override;
  void Run() override;

 private:
  // -- protected by lock_
  HBX2::CCriticalSection lock_;
  std::vector<StreamPtr> streams_;

  CRetiring<CVODStream> retiring_;
  const std::string logName_ = "VODStreamPool";
};

}  // namespace MX
