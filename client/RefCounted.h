// Reference counting for the objects that integer handles reach (sessions, tasks): the
// owning list holds one reference, and every call or thread that uses the object holds
// another for as long as it does. The object is deleted by whoever drops the last one,
// so a handle closed while a worker or an export still uses the object never leaves a
// dangling pointer behind.
#pragma once

#include <atomic>

namespace MX {

class CRefCounted {
 public:
  CRefCounted() = default;
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // acq_rel: the deleting thread must see every write made by the other holders.
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) DeleteSelf();
  }

 protected:
  virtual ~CRefCounted() = default;
  // `delete this` through the most derived class's primary base.
  virtual void DeleteSelf() = 0;

 private:
  std::atomic<int> refs_{1};  // the creator's reference
};

// Holds one reference for a scope; the object pointer may be null.
template <class T>
class CRef {
 public:
  CRef() = default;
  // Takes over a reference that the caller already holds.
  explicit CRef(T* object) : object_(object) {}
  ~CRef() { Reset(); }
  CRef(CRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  CRef& operator=(CRef&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference up to the caller.
  T* Detach() {
    T* out = object_;
    object_ = nullptr;
    return out;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace MX
