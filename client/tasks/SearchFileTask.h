// CSearchFileTask: the task behind mx_file_search. Asks the platform server which media
// server serves a device, asks that server for the recordings of one channel in a time
// range and passes its answer to the host.
#pragma once

#include "client/tasks/Task.h"

namespace MX {

class CSearchFileTask : public CTask {
 public:
  bool Run() override;
  bool LoadJson(const std::string& text) override;
  const char* LogName() const override { return "CSearchTask"; }
};

}  // namespace MX
