// Allocations through operator new so far, in a test program linked with
// AllocationCounter.cpp (the C++ code's own; malloc from C libraries is not counted).
#pragma once

namespace mxtest {
long AllocationCount();
}  // namespace mxtest
