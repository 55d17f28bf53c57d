// CNoDestroy<T>: a process-wide object that is constructed at load time and never
// destroyed. At process exit every static destructor of every shared object runs before
// the shared objects' unload hooks, so state that a tear-down (or a thread still running
// at exit) may use must not be a plain static object. Owners release the object's heap
// memory themselves when they are done with it, so that nothing is left for a leak check
// once the shared object is unloaded.
#pragma once

#include <new>
#include <utility>

namespace HBX2 {

template <class T>
class CNoDestroy {
 public:
  template <class... Args>
  explicit CNoDestroy(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  CNoDestroy(const CNoDestroy&) = delete;
  CNoDestroy& operator=(const CNoDestroy&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace HBX2
