#include "player/Module.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace VXA {

bool CModule::Open(const std::string& path) {
  Close();
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = text ? text : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void CModule::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

void* CModule::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

int ProcessId() { return static_cast<int>(getpid()); }

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace VXA
