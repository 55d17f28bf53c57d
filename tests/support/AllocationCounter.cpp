// Replaces the global operator new and delete of a test program with ones that count the
// allocations, so that a test can check that a steady stream of frames allocates nothing.
// Every plain variant is replaced, so that memory is always released by the family that
// took it (sanitizer runtimes replace the ones left out, with their own bookkeeping).
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace mxtest {
namespace {
std::atomic<long> gAllocations{0};

void* Allocate(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

long AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }
}  // namespace mxtest

void* operator new(std::size_t size) {
  if (void* p = mxtest::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = mxtest::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return mxtest::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return mxtest::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
