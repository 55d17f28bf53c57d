// CModule: a shared library loaded at run time, owning its platform module handle; and
// the process and thread ids the player library writes into its log names and lines.
#pragma once

#include <string>

namespace VXA {

class CModule {
 public:
  CModule() = default;
  ~CModule() { Close(); }
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Loads `path` (a bare file name searches the system's library path). On failure
  // Error() holds the loader's text.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of `name`, or null.
  void* Symbol(const char* name) const;
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

int ProcessId();
// The kernel's id of the calling thread.
long CurrentThreadId();

}  // namespace VXA
