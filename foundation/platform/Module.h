// Run-time loading of shared objects: the Linux form of LoadLibrary/GetProcAddress/
// FreeLibrary. Modules are opened with RTLD_NOW | RTLD_LOCAL, so that a missing
// dependency fails the load at once and the module's symbols never mix with the host's.
#pragma once

#include <string>

namespace HBX2 {
namespace Platform {

// Opaque handle of a loaded module; null when not loaded.
using ModuleHandle = void*;

// Loads the shared object at `path`. On failure returns null and, when the pointers are
// given, an errno-like number (ENOENT: no such file, EACCES: not readable, ENOEXEC: not
// a loadable object or a dependency is missing) and the loader's own error text.
// keepMapped: the code stays mapped after ModuleFree (RTLD_NODELETE), for a module whose
// threads may outlive its release.
ModuleHandle ModuleLoad(const std::string& path, int* errorCode = nullptr, std::string* errorText = nullptr,
                        bool keepMapped = false);

// Address of the exported symbol `name`, or null when the module does not export it.
void* ModuleSymbol(ModuleHandle module, const char* name);

// Releases a module from ModuleLoad; null is ignored.
void ModuleFree(ModuleHandle module);

// A module owned by one object: released when it closes, is reopened or goes away.
class CModule {
 public:
  CModule() = default;
  ~CModule() { Close(); }
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Loads `path` (a bare file name searches the system's library path), as ModuleLoad
  // does. On failure ErrorCode() and Error() hold the errno-like number and the loader's
  // text.
  bool Open(const std::string& path, bool keepMapped = false);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of `name`, or null (also when not open).
  void* Symbol(const char* name) const { return ModuleSymbol(handle_, name); }
  int ErrorCode() const { return errorCode_; }
  const std::string& Error() const { return error_; }

 private:
  ModuleHandle handle_ = nullptr;
  int errorCode_ = 0;
  std::string error_;
};

// The process id, and the kernel's id of the calling thread (for log names and lines).
int ProcessId();
long CurrentThreadId();

}  // namespace Platform
}  // namespace HBX2
