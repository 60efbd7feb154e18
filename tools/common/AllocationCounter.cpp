/*
 * Replaces the global operator new and delete with malloc, aligned_alloc and free. Each thread
 * keeps its own counter, which moves only while a ScopedAllocationCount has switched counting on,
 * and its own countdown, which a ScopedAllocationFailure arms to throw once. Scopes save and
 * restore the counting flag, so nested counters work and all read the same running total.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
// Allocations still allowed before the injected failure; negative = no failure armed.
thread_local long long failureCountdown = -1;
thread_local bool failureTriggered = false;

void injectFailure()
{
    if (failureCountdown < 0)
        return;
    // A countdown of N lets N allocations through and throws on the next one; the post-decrement
    // leaves -1, which disarms it. The failure is checked before counting, so a failed allocation
    // is never counted.
    if (failureCountdown-- == 0)
    {
        failureTriggered = true;
        throw std::bad_alloc();
    }
}

void* allocate (std::size_t size)
{
    injectFailure();
    if (counting)
        ++allocations;
    // malloc (0) may return null, so at least one byte is always requested.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    injectFailure();
    if (counting)
        ++allocations;
    const auto align = static_cast<std::size_t> (alignment);
    // aligned_alloc needs the size to be a multiple of the alignment; for example, 40 bytes at
    // alignment 32 becomes 64.
    size = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, size == 0 ? align : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// Any failure, including an injected one, is caught here and returned as nullptr.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every allocator above is freed with free, so every delete form goes to free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace testhelpers
{
// The previous flag is saved so the destructor can restore it for an enclosing counter.
ScopedAllocationCount::ScopedAllocationCount() : startCount (allocations), wasCounting (counting) { counting = true; }
ScopedAllocationCount::~ScopedAllocationCount() { counting = wasCounting; }
// The running total minus the total at construction.
std::size_t ScopedAllocationCount::count() const { return allocations - startCount; }

ScopedAllocationFailure::ScopedAllocationFailure (std::size_t allocationsBeforeFailure)
{
    failureCountdown = static_cast<long long> (allocationsBeforeFailure);
    failureTriggered = false;
}
// Disarms the countdown even if it never fired.
ScopedAllocationFailure::~ScopedAllocationFailure() { failureCountdown = -1; }
bool ScopedAllocationFailure::triggered() const { return failureTriggered; }
} // namespace testhelpers
