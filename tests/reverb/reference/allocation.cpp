// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#include "reverb/reference/allocation.h"

#include <atomic>

namespace reference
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
    return std::unique_ptr<float[]> (new float[count]());
}
} // namespace reference
