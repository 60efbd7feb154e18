#pragma once

// Block-processing helpers of the late reverbs. A reverb's per-sample steps keep their state in
// the element objects; at the start of a block these helpers copy what the steps need (buffer
// pointers, indices, states, coefficients) into locals, which the compiler can keep in
// registers because no sample buffer can alias them, and write it back at the end. Every step
// performs exactly the operations of the element's own per-sample step, in the same order, so
// the output is the same to the bit.

#include "reverb/elements.h"
#include "reverb/flush.h"

#include <cmath>

namespace reverb
{
namespace blockdsp
{
// Samples per pass of the block stages: the per-sample tables below live on the stack.
constexpr int maxRun = 128;

// Read offsets and interpolation weights of a modulated read, for a run of samples: every line
// that shares one oscillator sign and one headroom reads at the same offset, so the offset and
// weight are worked out once per sample instead of once per line.
struct ModulationTable
{
    int offset[maxRun];
    float eta[maxRun];
};

// The read position of modulatedline::readModulated for q = sign * u[i].
inline void makeModulationTable (const float* u, bool negate, float modSizeF, int n, ModulationTable& t) noexcept
{
    const double m = static_cast<double> (modSizeF);
    for (int i = 0; i < n; ++i)
    {
        const float q = negate ? -u[i] : u[i];
        const float v = static_cast<float> ((1.0 + static_cast<double> (q)) * m);
        const float k = std::floor (v);
        t.offset[i] = static_cast<int> (k);
        t.eta[i] = static_cast<float> (1.0 - static_cast<double> (v - k));
    }
}

// A modulated line (delaym or allpassm) held in locals for the duration of a block.
struct ModulatedLineView
{
    float* buffer;
    float state;
    float feedback;
    int length;
    int readIndex;
    int writeIndex;

    void load (const modulatedline& line) noexcept
    {
        buffer = line.buffer.get();
        state = line.state;
        feedback = line.feedback;
        length = line.length;
        readIndex = line.readIndex;
        writeIndex = line.writeIndex;
    }

    void store (modulatedline& line) const noexcept
    {
        line.state = state;
        line.readIndex = readIndex;
        line.writeIndex = writeIndex;
    }

    // modulatedline::readModulated with the offset and weight of a ModulationTable.
    inline float read (int k, float eta) noexcept
    {
        int j = readIndex - k;
        if (j < 0)
            j += length;
        else if (j >= length)
            j -= length;
        int j1 = j - 1;
        if (j1 < 0)
            j1 += length;
        state = flush (eta * (buffer[j] - state) + buffer[j1]);
        if (++readIndex >= length)
            readIndex = 0;
        return state;
    }

    inline void advanceWrite() noexcept
    {
        if (++writeIndex >= length)
            writeIndex = 0;
    }

    // allpassm::process.
    inline float allpass (float x, int k, float eta) noexcept
    {
        const float z = read (k, eta);
        const float w = z * feedback + x;
        buffer[writeIndex] = w;
        const float y = z - w * feedback;
        advanceWrite();
        return y;
    }

    // delaym::process (its result is the new state).
    inline void delay (float x, int k, float eta) noexcept
    {
        read (k, eta);
        buffer[writeIndex] = x * feedback;
        advanceWrite();
    }
};

// A plain delay held in locals: delay::process.
struct DelayView
{
    float* buffer;
    int size;
    int index;

    void load (const delay& d) noexcept
    {
        buffer = d.buffer.get();
        size = d.size;
        index = d.index;
    }

    void store (delay& d) const noexcept { d.index = index; }

    inline float process (float x) noexcept
    {
        if (size == 0)
            return x;
        const float y = buffer[index];
        buffer[index] = x;
        if (++index >= size)
            index = 0;
        return y;
    }
};

// A comb's feed-forward step held in locals: comb::processFeedForward with a per-sample gain.
struct FeedForwardView
{
    float* buffer;
    int size;
    int index;

    void load (const comb& c) noexcept
    {
        buffer = c.buffer.get();
        size = c.size;
        index = c.index;
    }

    void store (comb& c) const noexcept { c.index = index; }

    inline float process (float x, float feedback) noexcept
    {
        const float y = feedback * buffer[index] + x;
        buffer[index] = x;
        if (++index >= size)
            index = 0;
        return flush (y);
    }
};
} // namespace blockdsp
} // namespace reverb
