// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#pragma once

// The small recursive filter sections of the reverbs. Coefficients and states are floats;
// the set-ups evaluate in double exactly where stated and round once, so coefficients are
// reproducible to the bit. The per-sample steps flush their outputs and states so that no
// subnormal, infinite or NaN value can linger in a recursion.

#include "reverb/reference/flush.h"

#include <cmath>

namespace reference
{
// First-order section in transposed form: H(z) = (b0 + b1 z^-1) / (1 - a1 z^-1).
class firstorder
{
public:
    float a1 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float s = 0.0f;

    void setLowPass (float f, float fs) noexcept;
    void setHighPass (float f, float fs) noexcept;

    inline float process (float x) noexcept
    {
        const float y = flush (b0 * x + s);
        s = flush (a1 * y + b1 * x);
        return y;
    }

    void mute() noexcept { s = 0.0f; }
};

// Second-order section: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Outputs 0
// until it is set up.
class biquad
{
public:
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    // All-pass centred on f with a bandwidth of bw octaves.
    void setAllPass (float f, float bw, float fs) noexcept;
    // Shelves with shelf slope `slope` (limited to [0.0001, 1]) and a corner limited to
    // [1, fs / 2]; gainDb is the gain of the shelved band.
    void setLowShelf (float f, float gainDb, float slope, float fs) noexcept;
    void setHighShelf (float f, float gainDb, float slope, float fs) noexcept;

    inline float process (float x) noexcept
    {
        const float y = flush ((b1 * x1 + b2 * x2) + b0 * x - (a1 * y1 + a2 * y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void mute() noexcept
    {
        x1 = 0.0f;
        x2 = 0.0f;
        y1 = 0.0f;
        y2 = 0.0f;
    }
};

// One-pole DC cut: H(z) = (1 - z^-1) / (1 - c z^-1).
class dcblocker
{
public:
    float c = 0.9999f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    void setCutoff (float f, float fs) noexcept;

    inline float process (float x) noexcept
    {
        const float y = c * y1 + (x - x1);
        // The states keep the unflushed values, except that an infinite or NaN value is
        // dropped: kept, it would turn every later output into NaN (flushed to silence) and
        // the section would never recover.
        x1 = std::isfinite (x) ? x : 0.0f;
        y1 = std::isfinite (y) ? y : 0.0f;
        return flush (y);
    }

    void mute() noexcept
    {
        x1 = 0.0f;
        y1 = 0.0f;
    }
};
} // namespace reference
