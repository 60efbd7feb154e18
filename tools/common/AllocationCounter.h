#pragma once

// Counts heap allocations made through the global operator new (replaced in
// AllocationCounter.cpp, which every test executable and the soak tool link in). A test brackets the code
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

// Makes one heap allocation on the current thread fail with std::bad_alloc: the first
// `allocationsBeforeFailure` allocations after construction succeed, the next one throws, and
// later ones succeed again. Lets a test drive the out-of-memory path of code that allocates.
class ScopedAllocationFailure
{
public:
    explicit ScopedAllocationFailure (std::size_t allocationsBeforeFailure);
    ~ScopedAllocationFailure();
    bool triggered() const;

    ScopedAllocationFailure (const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator= (const ScopedAllocationFailure&) = delete;
};
} // namespace testhelpers
