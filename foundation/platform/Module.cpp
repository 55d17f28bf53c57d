/*
 * Loads shared objects through dlopen, dlsym and dlclose, and gives the process id and the
 * kernel's id of the calling thread. Loads and releases are serialised on one process-wide mutex,
 * so the dlerror text read after a failed dlopen belongs to that load. CModule holds one handle
 * with the error of its last Open, and closes any previous handle before loading again.
 */
#include "foundation/platform/Module.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "foundation/platform/Platform.h"

namespace HBX2 {
namespace Platform {

namespace {
// dlerror() keeps its text per thread, but the loader's state is process-wide: one
// caller at a time keeps a load and its error text together.
std::mutex& LoaderLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

ModuleHandle ModuleLoad(const std::string& path, int* errorCode, std::string* errorText, bool keepMapped) {
  std::lock_guard<std::mutex> g(LoaderLock());
  // Clears any earlier error text, so the dlerror call after a failed dlopen reports only this
  // load.
  dlerror();
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepMapped ? RTLD_NODELETE : 0));
  if (module != nullptr) return module;
  const char* text = dlerror();
  if (errorText != nullptr) *errorText = text != nullptr ? text : "";
  if (errorCode != nullptr) {
    // The code is worked out after the failure from the path alone. A bare file name that only the
    // library path would find is not a file here, so it gives ENOENT.
    if (!IsFile(path)) *errorCode = ENOENT;
    else if (access(path.c_str(), R_OK) != 0) *errorCode = EACCES;
    else *errorCode = ENOEXEC;
  }
  return nullptr;
}

void* ModuleSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void ModuleFree(ModuleHandle module) {
  if (module == nullptr) return;
  std::lock_guard<std::mutex> g(LoaderLock());
  dlclose(module);
}

bool CModule::Open(const std::string& path, bool keepMapped) {
  Close();
  errorCode_ = 0;
  error_.clear();
  handle_ = ModuleLoad(path, &errorCode_, &error_, keepMapped);
  // When dlerror gives no text, the code stands in for it, e.g. "load failed, error 2" for ENOENT.
  if (handle_ == nullptr && error_.empty()) error_ = "load failed, error " + std::to_string(errorCode_);
  return handle_ != nullptr;
}

void CModule::Close() {
  ModuleFree(handle_);
  handle_ = nullptr;
}

int ProcessId() { return static_cast<int>(getpid()); }

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace Platform
}  // namespace HBX2
