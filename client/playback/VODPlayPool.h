// CVODPlayPool: the playback views and the thread that deletes stopped ones once their
// threads have ended.
#pragma once

#include <cstdint>
#include <string>

#include "client/playback/VODPlay.h"
#include "foundation/Thread.h"
#include "foundation/platform/CriticalSection.h"

namespace MX {

class CUserContext;
class CTask;

class CVODPlayPool : public HBX2::CThread {
 public:
  CVODPlayPool() : CThread(true) {}

  // A new playback view for the task's recording, or null.
  CVODPlay* AddPlay(CTask* task, CUserContext* session);
  // The running view of the task with this "taskId", or null.
  CVODPlay* FindByTaskId(const std::string& taskId);
  // Asks the view `view` (a value kept in a task) to stop; unknown values are ignored.
  bool StopView(intptr_t view);
  // Snapshot of the view `view`; `path` gets the written file's path. False when the
  // view is unknown or the picture could not be written.
  bool Snapshot(intptr_t view, std::string& path);
  // Stops every view of `session`.
  void DeleteBySession(const CUserContext* session);

 protected:
  void Run() override {}

 private:
  HBX2::CCriticalSection lock_;
};

}  // namespace MX
