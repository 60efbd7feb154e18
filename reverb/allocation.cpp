/*
 * Allocates zero-filled sample arrays, first calling an optional process-wide hook, swapped
 * atomically, with the requested count.
 */
#include "reverb/allocation.h"

#include <atomic>

namespace reverb
{
namespace
{
std::atomic<AllocationHook> allocationHook{nullptr};
}

void setAllocationHook (AllocationHook hook) noexcept { allocationHook.store (hook); }

std::unique_ptr<float[]> allocateSamples (std::size_t count)
{
    if (auto hook = allocationHook.load())
        hook (count);
    // The trailing () value-initialises every sample to zero.
    return std::unique_ptr<float[]> (new float[count]());
}
} // namespace reverb
