#pragma once

// Counts heap allocations made through the global operator new (replaced in
// AllocationCounter.cpp, which every test executable compiles in). A test brackets the code
// that must not allocate with a ScopedAllocationCount and reads the count afterwards. Only
// allocations on the thread that created the counter are counted.

#include <cstddef>

namespace testhelpers
{
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    std::size_t count() const;

    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace testhelpers
