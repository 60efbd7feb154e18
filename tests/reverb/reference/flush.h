// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#pragma once

// Numeric helpers shared by every reverb class: the value clean-up `flush`, the prime test
// behind prime-rounded delay sizes, decibel conversions, a clamp and a zero-fill.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__FAST_MATH__)
#error "The reverb relies on exact IEEE float semantics; do not build it with -ffast-math."
#endif

namespace reference
{
// Passes normal numbers and zeros (keeping the sign of -0) and turns subnormal, infinite and
// NaN values into +0. Decided on the bit pattern, so it also works while the FPU flushes
// denormals and cannot be optimised away by assumptions about NaN.
inline float flush (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    const std::uint32_t exponent = bits & 0x7f800000u;
    if (exponent == 0x7f800000u) // infinite or NaN
        return 0.0f;
    if (exponent == 0 && (bits & 0x007fffffu) != 0) // subnormal
        return 0.0f;
    return v;
}

// 2 and the odd numbers without an odd divisor up to their square root. 1 counts as prime,
// 0 and negative numbers do not.
inline bool isPrime (int n) noexcept
{
    if (n == 2)
        return true;
    if (n < 1 || (n & 1) == 0)
        return false;
    const int limit = static_cast<int> (std::sqrt (static_cast<double> (n))) + 1;
    for (int j = 3; j < limit; j += 2)
        if (n % j == 0)
            return false;
    return true;
}

// The smallest value >= n that isPrime accepts (1 for anything below 1). The search ends at
// the latest at 2147483647, which is prime.
inline int nextPrime (int n) noexcept
{
    if (n < 1)
        return 1;
    while (!isPrime (n))
        ++n;
    return n;
}

inline float dbToGain (float dB) noexcept
{
    return static_cast<float> (std::pow (10.0, static_cast<double> (dB) / 20.0));
}

// Defined for g > 0.
inline float gainToDb (float g) noexcept
{
    return static_cast<float> (static_cast<double> (logf (g)) * 20.0 / static_cast<double> (logf (10.0f)));
}

inline float clamp (float x, float lo, float hi) noexcept
{
    if (x < lo)
        return lo;
    return hi < x ? hi : x;
}

inline void zeroFill (float* p, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        p[i] = 0.0f;
}
} // namespace reference
