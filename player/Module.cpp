/*
 * Wraps the platform loader. Open first closes any module already held, and on failure keeps the
 * loader's text, or builds one from the error code when that text is empty. Symbol gives null
 * while nothing is loaded. The file also supplies the process id and the kernel's thread id.
 */
#include "player/Module.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/platform/Module.h"

namespace VXA {

bool CModule::Open(const std::string& path) {
  Close();
  int code = 0;
  handle_ = HBX2::Platform::ModuleLoad(path, &code, &error_);
  if (handle_ == nullptr) {
    if (error_.empty()) error_ = "load failed, error " + std::to_string(code);
    return false;
  }
  error_.clear();
  return true;
}

void CModule::Close() {
  HBX2::Platform::ModuleFree(handle_);
  handle_ = nullptr;
}

void* CModule::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return HBX2::Platform::ModuleSymbol(handle_, name);
}

int ProcessId() { return static_cast<int>(getpid()); }

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace VXA
