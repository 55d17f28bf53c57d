// CHandleTable: the integer handles that the C exports hand out. A handle is a positive
// int, never 0, -1, -2 or -4, never reused within the process; a lookup is the
// validation, so a stale or made-up handle is simply not found.
//
// `Ptr` is what the table keeps: std::shared_ptr<T> when a lookup must pin the object for
// the length of a call (the object dies with its last holder), or T* when another
// container owns the object and removes it from the table before deleting it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace HBX2 {

template <class Ptr>
class CHandleTable {
 public:
  // `first` is the first handle given out (players use values above 1).
  explicit CHandleTable(int first = 0x100) : next_(first > 0 ? first : 1) {}

  // 0 when the table has run out of handles.
  int Add(Ptr object) {
    std::lock_guard<std::shared_mutex> g(lock_);
    if (next_ <= 0) return 0;
    int handle = next_++;
    if (next_ == INT32_MAX) next_ = 0;
    entries_.emplace(handle, std::move(object));
    return handle;
  }

  // The object, or a null Ptr for an unknown handle.
  Ptr Find(int handle) const {
    std::shared_lock<std::shared_mutex> g(lock_);
    auto it = entries_.find(handle);
    return it == entries_.end() ? Ptr() : it->second;
  }

  // Takes the object out of the table and returns it (null when unknown).
  Ptr Remove(int handle) {
    std::lock_guard<std::shared_mutex> g(lock_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return Ptr();
    Ptr out = std::move(it->second);
    entries_.erase(it);
    return out;
  }

  // The handle of the first entry for which pred(object) is true, or 0.
  template <class Pred>
  int FindHandle(Pred pred) const {
    std::shared_lock<std::shared_mutex> g(lock_);
    for (const auto& e : entries_) {
      if (pred(e.second)) return e.first;
    }
    return 0;
  }

  std::vector<Ptr> All() const {
    std::shared_lock<std::shared_mutex> g(lock_);
    std::vector<Ptr> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.second);
    return out;
  }

  std::vector<Ptr> RemoveAll() {
    std::lock_guard<std::shared_mutex> g(lock_);
    std::vector<Ptr> out;
    for (auto& e : entries_) out.push_back(std::move(e.second));
    entries_.clear();
    return out;
  }

  size_t Count() const {
    std::shared_lock<std::shared_mutex> g(lock_);
    return entries_.size();
  }

 private:
  // Lookups share it: they come with every frame of every view, and a lookup whose thread
  // is preempted inside must not hold up the others.
  mutable std::shared_mutex lock_;
  int next_;                   // -- protected by lock_
  std::map<int, Ptr> entries_; // -- protected by lock_
};

}  // namespace HBX2
