// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#pragma once

// Sample buffers of the delay elements. Every element allocates through allocateSamples, so a
// test can install a hook that makes the allocation fail and check the failure handling.

#include <cstddef>
#include <memory>

namespace reference
{
// Called with the number of floats before each buffer allocation; it may throw
// std::bad_alloc to simulate an exhausted heap. Meant for tests only; none is installed by
// default.
using AllocationHook = void (*) (std::size_t floats);
void setAllocationHook (AllocationHook hook) noexcept;

// A buffer of `count` zeroed floats; throws std::bad_alloc when it cannot be allocated.
std::unique_ptr<float[]> allocateSamples (std::size_t count);
} // namespace reference
