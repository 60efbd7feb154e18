#pragma once

// Shared input for the benchmarks: a few seconds of seeded stereo noise that the benchmarks
// step through block by block, so that every block carries fresh samples.

#include "reverb/ReverbEngine.h"

#include <random>
#include <vector>

namespace bench
{
class NoiseSource
{
public:
    explicit NoiseSource (int length = 1 << 17) : left (static_cast<size_t> (length)), right (left.size())
    {
        std::minstd_rand random (1);
        std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = uniform (random);
            right[i] = uniform (random);
        }
    }

    // Start of the next block of n samples (n must not exceed the length).
    size_t next (int n) noexcept
    {
        if (position + static_cast<size_t> (n) > left.size())
            position = 0;
        const size_t start = position;
        position += static_cast<size_t> (n);
        return start;
    }

    std::vector<float> left, right;

private:
    size_t position = 0;
};

// The record a freshly created processor hands the engine at its parameter defaults.
inline ReverbSettings defaultRecord()
{
    ReverbSettings s;
    writeReverbSettings (s, ReverbParameterValues{});
    s.version = 1;
    return s;
}
} // namespace bench
