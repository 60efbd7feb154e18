/*
 * Unit tests for the reverb's building blocks: a plain delay, the modulated line that delaym and
 * allpassm share, a damped comb, and a tappable delayline_f. Most tests feed an element one sample
 * per call, often a unit impulse, and check exact output positions and values, the sizing rules,
 * mute, and how a resize keeps or clears content. The bad_alloc tests install a throwing
 * allocation hook and capture stderr, then check the printed report and that each element keeps
 * its old buffer, size and position. A last test counts allocations across the per-sample steps
 * and mute.
 */
#include "reverb/allocation.h"
#include "reverb/elements.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace reverb;

namespace
{
// Calls process once per input, in order, and collects the outputs; the element's state carries
// over between calls, so a second run continues the same stream.
template <typename Element> std::vector<float> run (Element& e, const std::vector<float>& in)
{
    std::vector<float> out;
    for (float x : in)
        out.push_back (e.process (x));
    return out;
}

// The outputs of `calls` steps fed a unit impulse at the first call.
std::vector<float> impulseResponse (const std::function<float (float)>& step, int calls)
{
    std::vector<float> out;
    for (int i = 0; i < calls; ++i)
        out.push_back (step (i == 0 ? 1.0f : 0.0f));
    return out;
}

// Finds the index of the one non-zero entry: -1 when every entry is zero, and -2 as soon as a
// second non-zero entry turns up, so comparing against a real index fails on silence and on a
// smeared impulse alike.
int onlyNonZeroIndex (const std::vector<float>& v)
{
    int found = -1;
    for (int i = 0; i < static_cast<int> (v.size()); ++i)
        if (v[static_cast<std::size_t> (i)] != 0.0f)
        {
            if (found >= 0)
                return -2;
            found = i;
        }
    return found;
}
} // namespace

//==============================================================================
TEST (Delay, SizeZeroPassesThroughAndSmallSizesAreIgnored)
{
    // A delay with size 0 returns its input unchanged.
    delay d;
    EXPECT_EQ (d.process (0.5f), 0.5f);
    d.setsize (3);
    // Sizes of 0 and below are ignored, so size stays 3; with size 3 the first input comes out on
    // the fourth call.
    d.setsize (0);
    d.setsize (-4);
    EXPECT_EQ (d.size, 3);
    EXPECT_EQ (run (d, {1, 2, 3, 4}), (std::vector<float>{0, 0, 0, 1}));
}

TEST (Delay, ResizeKeepsTheNewestContentAtItsAge)
{
    struct Case
    {
        int from;
        std::vector<float> fed;
        int to;
        std::vector<float> expected; // the next outputs for zero input
    };
    // Each case resizes after feeding and keeps the newest samples at their age: with 3 -> 5 after
    // 1, 2, 3, the newest sample (3) is still one step old and leaves on the fifth call, after two
    // zeros; with 5 -> 2 only 4 and 5 survive.
    const Case cases[] = {
        {3, {1, 2, 3}, 5, {0, 0, 1, 2, 3}},          {5, {1, 2, 3, 4, 5}, 2, {4, 5}},
        {4, {1, 2, 3, 4, 5, 6}, 4, {3, 4, 5, 6}},    // same size: nothing audible changes
        {3, {1, 2, 3, 4, 5}, 6, {0, 0, 0, 3, 4, 5}}, // wrapped write position
        {6, {1, 2, 3, 4, 5, 6, 7, 8}, 3, {6, 7, 8}},
    };
    for (const auto& c : cases)
    {
        delay d;
        d.setsize (c.from);
        run (d, c.fed);
        d.setsize (c.to);
        // Every resize restarts the position at 0, also when the write position had wrapped before
        // it.
        EXPECT_EQ (d.index, 0);
        EXPECT_EQ (run (d, std::vector<float> (c.expected.size(), 0.0f)), c.expected) << c.from << " -> " << c.to;
    }
}

TEST (Delay, MuteClearsContentAndPosition)
{
    delay d;
    // Muting before any setsize must not touch a buffer.
    d.mute(); // no buffer yet: nothing to do
    d.setsize (3);
    run (d, {1, 2});
    d.mute();
    EXPECT_EQ (d.index, 0);
    // After mute the earlier 1 and 2 are gone and the line behaves as freshly sized: 7 leaves
    // three calls later.
    EXPECT_EQ (run (d, {7, 0, 0, 0}), (std::vector<float>{0, 0, 0, 7}));
}

//==============================================================================
TEST (ModulatedLine, SizingClampsTheHeadroomAndResetsPositions)
{
    struct Case
    {
        int size, modsize, modSize, length, readIndex;
    };
    // Fields: requested size and headroom, expected headroom after clamping, length = size +
    // headroom, and read position = twice the headroom. For example, {100, 150} clamps the
    // headroom to 100, which gives length 200 and read 200; negative headroom becomes 0.
    const Case cases[] = {
        {100, 150, 100, 200, 200},
        {100, -5, 0, 100, 0},
        {100, 4, 4, 104, 8},
        {6373, 48, 48, 6421, 96},
    };
    for (const auto& c : cases)
    {
        delaym d;
        allpassm a;
        d.setsize (c.size, c.modsize);
        a.setsize (c.size, c.modsize);
        // Both elements share the modulatedline base, so one loop checks the same fields through a
        // base pointer.
        for (const modulatedline* line : {static_cast<modulatedline*> (&d), static_cast<modulatedline*> (&a)})
        {
            EXPECT_EQ (line->modSize, c.modSize);
            EXPECT_EQ (line->modSizeF, static_cast<float> (c.modSize));
            EXPECT_EQ (line->length, c.length);
            EXPECT_EQ (line->getsize(), c.length);
            EXPECT_EQ (line->readIndex, c.readIndex);
            EXPECT_EQ (line->writeIndex, 0);
        }
    }
    delaym d;
    d.setsize (10, 2);
    // A size of 0 makes the whole call a no-op, headroom included: the length stays 10 + 2 = 12
    // rather than taking the new headroom 5.
    d.setsize (0, 5);
    EXPECT_EQ (d.length, 12);
}

TEST (ModulatedLine, ConstructionValues)
{
    delaym d;
    allpassm a;
    // The delay writes its input unscaled (feedback 1), while the all-pass starts with a zero
    // coefficient.
    EXPECT_EQ (d.feedback, 1.0f);
    EXPECT_EQ (a.feedback, 0.0f);
    EXPECT_EQ (d.buffer, nullptr);
    EXPECT_EQ (d.length, 0);
}

TEST (Delaym, ImpulseLeavesAfterTheNominalSize)
{
    struct Case
    {
        int size, modsize, expectedCall;
    };
    // With the headroom equal to the size the read sits one sample further back.
    const Case cases[] = {{100, 4, 100}, {100, 100, 101}, {100, 1, 100}, {37, 10, 37}};
    for (const auto& c : cases)
    {
        delaym d;
        d.setsize (c.size, c.modsize);
        // q = 0 reads at the centre of the headroom.
        const auto out = impulseResponse ([&] (float x) { return d.process (x, 0.0f); }, 3 * c.size);
        EXPECT_EQ (onlyNonZeroIndex (out), c.expectedCall) << c.size << ", " << c.modsize;
        EXPECT_EQ (out[static_cast<std::size_t> (c.expectedCall)], 1.0f);
    }
}

TEST (Delaym, ModulationMovesTheReadByTheHeadroom)
{
    struct Case
    {
        float q;
        int expectedCall;
    };
    // Whole-sample positions need no interpolation: the impulse comes out exactly.
    const Case cases[] = {{-1.0f, 92}, {0.75f, 106}, {0.5f, 104}, {-0.25f, 98}};
    for (const auto& c : cases)
    {
        delaym d;
        d.setsize (100, 8);
        const auto out = impulseResponse ([&] (float x) { return d.process (x, c.q); }, 300);
        EXPECT_EQ (onlyNonZeroIndex (out), c.expectedCall) << c.q;
    }
}

TEST (Delaym, FractionalReadIsAnAllPassInterpolation)
{
    delaym d;
    d.setsize (100, 8);
    // q = 1/16: v = 8.5, so eta = 0.5 and the impulse response from the read is
    // 0.5, 1 - 0.25 = 0.75, -0.375, 0.1875, ...
    const auto out = impulseResponse ([&] (float x) { return d.process (x, 0.0625f); }, 110);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out[static_cast<std::size_t> (i)], 0.0f) << i;
    // All four values are exact binary fractions, so exact float equality holds.
    EXPECT_EQ (out[100], 0.5f);
    EXPECT_EQ (out[101], 0.75f);
    EXPECT_EQ (out[102], -0.375f);
    EXPECT_EQ (out[103], 0.1875f);
}

TEST (Delaym, WritesInputTimesFeedback)
{
    delaym d;
    d.setsize (10, 2);
    d.setfeedback (0.5f);
    const auto out = impulseResponse ([&] (float x) { return d.process (x, 0.0f); }, 30);
    // Feedback 0.5 scales what is written, so the impulse read back ten calls later is 0.5.
    EXPECT_EQ (out[10], 0.5f);
}

TEST (ModulatedLine, ResizeToTheSameSizesClearsAndMuteRestarts)
{
    delaym d;
    allpassm a;
    d.setsize (20, 4);
    a.setsize (20, 4);
    a.setfeedback (0.5f);
    for (int i = 0; i < 10; ++i)
    {
        d.process (1.0f, 0.3f);
        a.process (1.0f, 0.3f);
    }
    // Resizing to the same sizes still clears the buffer and keeps the coefficient; 60 zero calls
    // pass more than twice over the 24-sample length.
    d.setsize (20, 4);
    a.setsize (20, 4);
    EXPECT_EQ (a.feedback, 0.5f);
    for (int i = 0; i < 60; ++i)
    {
        ASSERT_EQ (d.process (0.0f, 0.0f), 0.0f);
        ASSERT_EQ (a.process (0.0f, 0.0f), 0.0f);
    }

    for (int i = 0; i < 7; ++i)
        d.process (1.0f, 0.3f);
    // Mute clears the interpolation state and returns write and read to 0 and twice the headroom
    // (8), so the next impulse leaves at call 20.
    d.mute();
    EXPECT_EQ (d.state, 0.0f);
    EXPECT_EQ (d.writeIndex, 0);
    EXPECT_EQ (d.readIndex, 8);
    const auto out = impulseResponse ([&] (float x) { return d.process (x, 0.0f); }, 60);
    EXPECT_EQ (onlyNonZeroIndex (out), 20);
}

TEST (Allpassm, ImpulseResponseOfTheSection)
{
    allpassm a;
    a.setsize (5, 2);
    a.setfeedback (0.5f);
    // y = z - (z g + x) g: -g at once, then (1 - g^2) g^(k-1) every 5 samples.
    const auto out = impulseResponse ([&] (float x) { return a.process (x, 0.0f); }, 16);
    // With g = 0.5: -0.5 at once, then 1 - 0.25 = 0.75 at sample 5, and each later echo is half
    // the one before (0.375, 0.1875).
    const std::vector<float> expected{-0.5f, 0, 0, 0, 0, 0.75f, 0, 0, 0, 0, 0.375f, 0, 0, 0, 0, 0.1875f};
    EXPECT_EQ (out, expected);
}

// The lattice step is the same all-pass: a twin in direct form and one switched to lattice form
// part-way (memory and interpolation state scaled by c), then back, give the same output under
// a moving read.
TEST (Allpassm, LatticeFormIsTheSameSection)
{
    const float g = -0.7f;
    // c pairs with g as the rotation's other coefficient, so g squared plus c squared is 1; for g
    // = -0.7, c is about 0.714.
    const float c = std::sqrt (1.0f - g * g);
    allpassm direct, switched;
    for (allpassm* a : {&direct, &switched})
    {
        a->setsize (31, 6);
        a->setfeedback (g);
    }
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> input (-1.0f, 1.0f);
    for (int i = 0; i < 3000; ++i)
    {
        // The memory must be converted exactly at the sample where the call switches from process
        // to processLattice, and converted back at 2000, or the twins diverge.
        if (i == 1000)
            switched.scaleMemory (c);
        if (i == 2000)
            switched.divideMemory (c);
        const float x = input (rng);
        // q sweeps slowly over ±0.8, so the read crosses fractional positions and exercises the
        // interpolation in both forms.
        const float q = 0.8f * std::sin (static_cast<float> (i) * 0.01f);
        const float expected = direct.process (x, q);
        const float actual = i >= 1000 && i < 2000 ? switched.processLattice (x, q, g, c) : switched.process (x, q);
        ASSERT_NEAR (actual, expected, 1e-5f) << i;
    }
}

// Regression: a direct-form (Schroeder) all-pass whose coefficient jumps changes the energy its
// memory holds; inside the late reverb's loop, automated diffusion pumped the tail without
// bound. In lattice form every step is a rotation: whatever the coefficients do, the output
// never carries more energy than the input plus what was stored, and once the input stops the
// stored energy never grows.
TEST (Allpassm, LatticeFormNeverGainsEnergyUnderRandomCoefficients)
{
    constexpr int size = 23;
    for (const std::uint32_t seed : {1u, 2u, 3u})
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
        // Each run: a random coefficient every sample, or a random one held for a random time.
        const bool held = seed == 3u;
        allpassm lattice, schroeder;
        for (allpassm* a : {&lattice, &schroeder})
            a->setsize (size, 4); // read at q = 0: exactly `size` samples back
        // What the lattice memory still holds: the last `size` samples written.
        const auto stored = [&]
        {
            double e = 0.0;
            for (int age = 1; age <= size; ++age)
            {
                int at = lattice.writeIndex - age;
                if (at < 0)
                    at += lattice.length;
                e += static_cast<double> (lattice.buffer[at]) * lattice.buffer[at];
            }
            return e;
        };

        double in = 0.0, out = 0.0, schroederOut = 0.0, previousStored = 0.0;
        float g = 0.0f;
        for (int i = 0; i < 20000; ++i)
        {
            if (!held || rng() % 200 == 0)
                g = 0.99f * unit (rng);
            const float c = std::sqrt (1.0f - g * g);
            // Noise for the first 4000 samples, then silence, so the later samples test decay
            // alone.
            const float x = i < 4000 ? unit (rng) : 0.0f;
            const float y = lattice.processLattice (x, 0.0f, g, c);
            // The direct-form twin gets the same coefficient on each sample for the comparison at
            // the end.
            schroeder.setfeedback (g);
            const float ys = schroeder.process (x, 0.0f);
            in += static_cast<double> (x) * x;
            out += static_cast<double> (y) * y;
            schroederOut += static_cast<double> (ys) * ys;
            // Cumulative output energy may not exceed cumulative input by more than a relative
            // 1e-4 at any sample.
            ASSERT_LE (out, in * (1.0 + 1e-4)) << "seed " << seed << ", sample " << i;
            const double now = stored();
            if (i >= 4000)
            {
                // (the read's interpolation carries rounding errors of the loud part along)
                ASSERT_LE (now, previousStored * (1.0 + 1e-5) + 1e-9 * in) << "seed " << seed << ", sample " << i;
            }
            previousStored = now;
        }
        // Lossless: everything put in comes out (the memory has long decayed).
        EXPECT_NEAR (out, in, 1e-4 * in) << seed;
        // The same coefficients make the direct form put out more than it took in.
        EXPECT_GT (schroederOut, 1.02 * in) << seed;
    }
}

TEST (ModulatedLine, NonFiniteSamplesAreFlushedAtTheRead)
{
    delaym d;
    d.setsize (4, 1);
    // The NaN goes into the line; every read afterwards yields 0, over more than twice the
    // 5-sample length.
    d.process (std::numeric_limits<float>::quiet_NaN(), 0.0f);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (d.process (0.0f, 0.0f), 0.0f) << i;
    // The state is clean again: a later impulse comes out exactly.
    const auto out = impulseResponse ([&] (float x) { return d.process (x, 0.0f); }, 12);
    EXPECT_EQ (onlyNonZeroIndex (out), 4);
    EXPECT_EQ (out[4], 1.0f);
}

//==============================================================================
TEST (Comb, FeedForwardAddsTheScaledInputOfSizeCallsEarlier)
{
    comb c;
    c.setsize (4);
    c.setfeedback (0.0f);
    // With feedback 0 the feed-forward term vanishes and the output is the input, after three
    // process calls have moved the position.
    EXPECT_EQ (run (c, std::vector<float> (3, 0.0f)).size(), 3u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (c.processFeedForward (0.3f), 0.3f);

    comb d;
    d.setsize (4);
    d.setfeedback (-1.0f);
    // Feedback -1 subtracts the input from four calls back: 0.7 until the first copy returns, then
    // 0.7 - 0.7 = 0.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (d.processFeedForward (0.7f), i < 4 ? 0.7f : 0.0f) << i;

    comb e;
    e.setsize (2);
    e.setfeedback (0.5f);
    EXPECT_EQ (e.processFeedForward (1.0f), 1.0f);
    EXPECT_EQ (e.processFeedForward (0.0f), 0.0f);
    // The stored 1 returns scaled by 0.5 two calls later; an infinite input then yields 0.
    EXPECT_EQ (e.processFeedForward (0.0f), 0.5f);
    EXPECT_EQ (e.processFeedForward (std::numeric_limits<float>::infinity()), 0.0f);
}

TEST (Comb, DampedFeedbackStep)
{
    comb c;
    EXPECT_EQ (c.process (0.25f), 0.25f); // size 0 passes through
    c.setsize (3);
    c.setfeedback (0.5f);
    c.setdamp (0.25f);
    // damp2 is 1 - damp1, here 0.75.
    EXPECT_EQ (c.damp2, 0.75f);
    // Impulse: out at 3 = 1; filterStore = 0.75; written back 0.375; out at 6 = 0.375.
    const auto out = run (c, {1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ (out, (std::vector<float>{0, 0, 0, 1, 0, 0, 0.375f}));
}

TEST (Comb, NonFiniteStoredSamplesComeOutAndAreCopiedAsZero)
{
    using L = std::numeric_limits<float>;
    // The smallest denormal is treated like the infinities and NaN.
    for (const float bad : {L::denorm_min(), L::infinity(), -L::infinity(), L::quiet_NaN()})
    {
        comb c;
        c.setsize (3);
        c.setfeedback (0.0f);
        // With size 3 and feedback 0, call 3 reads the empty buffer, call 4 reads the bad sample
        // as 0 without disturbing filterStore, and call 5 returns the 1.
        c.process (bad);
        c.process (1.0f);
        EXPECT_EQ (c.process (0.0f), 0.0f);
        EXPECT_EQ (c.process (0.0f), 0.0f) << bad; // the bad sample
        EXPECT_EQ (c.filterStore, 0.0f);
        EXPECT_EQ (c.process (0.0f), 1.0f);

        comb d;
        d.setsize (3);
        d.process (1.0f);
        d.process (bad);
        // A same-size resize still copies the buffer: the 1 is kept and the bad sample becomes 0;
        // the reset index gives {0, 1, 0}.
        d.setsize (3);
        EXPECT_EQ (d.buffer[1], 1.0f);
        EXPECT_EQ (d.buffer[2], 0.0f) << bad;
        EXPECT_EQ (run (d, {0, 0, 0}), (std::vector<float>{0, 1, 0}));
    }
}

TEST (Comb, ResizeKeepsContentAndCoefficients)
{
    comb c;
    c.setsize (3);
    c.setfeedback (0.5f);
    c.setdamp (0.2f);
    run (c, {1, 2, 3});
    c.filterStore = 0.9f;
    // Growing from 3 to 5 clears filterStore but keeps feedback and damping; the stored 1, 2, 3
    // leave after two new zeros.
    c.setsize (5);
    EXPECT_EQ (c.filterStore, 0.0f);
    EXPECT_EQ (c.feedback, 0.5f);
    EXPECT_EQ (c.damp1, 0.2f);
    c.setfeedback (0.0f);
    EXPECT_EQ (run (c, {0, 0, 0, 0, 0}), (std::vector<float>{0, 0, 1, 2, 3}));
    c.setsize (3);
    c.setsize (3);
    // Same-size resizes keep the size and -1 is ignored; mute puts the comb's index back to 0.
    c.setsize (-1);
    EXPECT_EQ (c.size, 3);
    c.mute();
    EXPECT_EQ (c.index, 0);
}

//==============================================================================
TEST (DelayLine, ProcessWritesTheNewestSampleAndTapsCountBack)
{
    delayline_f line;
    // The sample rate defaults to 48 kHz.
    EXPECT_EQ (line.getSampleRate(), 48000.0f);
    line.setsize (4);
    // process returns the sample written size calls earlier; readTap (d) reads the one written d
    // calls back, with 0 being the newest.
    std::vector<float> out = run (line, {1, 2, 3, 4, 5});
    EXPECT_EQ (out, (std::vector<float>{0, 0, 0, 0, 1}));
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ (line.readTap (d), 5.0f - static_cast<float> (d));
}

TEST (DelayLine, ResizeKeepsSamplesAtTheirAge)
{
    struct Case
    {
        int from, to;
        std::vector<float> taps; // readTap (0 .. to - 1) after feeding 1 .. 5
    };
    const Case cases[] = {
        {4, 6, {0, 0, 5, 4, 3, 2}}, // growing puts the zeros at the newest end
        {4, 2, {5, 4}},
        {4, 4, {5, 4, 3, 2}},
    };
    for (const auto& c : cases)
    {
        delayline_f line;
        line.setsize (c.from);
        run (line, {1, 2, 3, 4, 5});
        line.setsize (c.to);
        EXPECT_EQ (line.index, 0);
        std::vector<float> taps;
        for (int d = 0; d < c.to; ++d)
            taps.push_back (line.readTap (d));
        EXPECT_EQ (taps, c.taps) << c.from << " -> " << c.to;
    }

    // The next write after growing overwrites the oldest old sample.
    delayline_f line;
    line.setsize (3);
    run (line, {1, 2, 3});
    line.setsize (5);
    EXPECT_EQ (line.process (9.0f), 1.0f);
    // Size 0 is ignored here too.
    line.setsize (0);
    EXPECT_EQ (line.size, 5);
}

TEST (DelayLine, MuteZerosSamplesButKeepsThePosition)
{
    delayline_f line;
    line.setsize (5);
    run (line, {1, 2, 3});
    const int index = line.index;
    line.mute();
    // Unlike delay and comb, mute keeps the write position.
    EXPECT_EQ (line.index, index);
    for (int d = 0; d < 5; ++d)
        EXPECT_EQ (line.readTap (d), 0.0f);
}

TEST (DelayLine, MsToSamples)
{
    delayline_f line;
    struct Case
    {
        float fs, ms;
        bool prime;
        int expected;
    };
    // 10 ms at 48 kHz is 480 samples, or 487 (the first prime above 480) with prime sizes; 1 ms at
    // 44.1 kHz gives 44, or 47 with primes; 0 ms with primes gives 1; -2 ms passes through as -96
    // without primes and becomes 1 with them.
    const Case cases[] = {
        {48000.0f, 10.0f, false, 480}, {48000.0f, 10.0f, true, 487}, {44100.0f, 1.0f, false, 44},
        {44100.0f, 1.0f, true, 47},    {48000.0f, 0.0f, true, 1},    {48000.0f, -2.0f, false, -96},
        {48000.0f, -2.0f, true, 1},
    };
    for (const auto& c : cases)
    {
        line.setSampleRate (c.fs);
        line.setPrimeSizes (c.prime);
        EXPECT_EQ (line.getPrimeSizes(), c.prime);
        EXPECT_EQ (line.msToSamples (c.ms), c.expected) << c.ms << " ms at " << c.fs << (c.prime ? " prime" : "");
    }
}

//==============================================================================
namespace
{
// The hook throws only while this flag is set.
bool failAllocations = false;

void failingHook (std::size_t)
{
    if (failAllocations)
        throw std::bad_alloc();
}

// Makes every element allocation fail while it lives.
struct AllocationFailure
{
    // Sets the flag and installs the hook; the destructor undoes both even when the resize threw.
    AllocationFailure()
    {
        failAllocations = true;
        setAllocationHook (failingHook);
    }
    ~AllocationFailure()
    {
        failAllocations = false;
        setAllocationHook (nullptr);
    }
};

// Runs `resize` with allocations failing; returns what it printed and whether bad_alloc came out.
std::string failedResize (const std::function<void()>& resize, bool& threw)
{
    threw = false;
    // The element prints its report to stderr, so stderr is captured for the comparison.
    testing::internal::CaptureStderr();
    {
        AllocationFailure failure;
        try
        {
            resize();
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }
    }
    return testing::internal::GetCapturedStderr();
}
} // namespace

TEST (BadAlloc, ElementsReportKeepTheirBufferAndPassTheFailureOn)
{
    delay d;
    d.setsize (3);
    run (d, {1, 2});
    delaym dm;
    dm.setsize (10, 2);
    allpassm ap;
    ap.setsize (10, 2);
    ap.setfeedback (0.5f);
    comb c;
    c.setsize (4);
    c.process (1.0f);
    delayline_f line;
    line.setsize (6);
    line.process (2.0f);

    struct Case
    {
        std::function<void()> resize;
        std::string line;
    };
    // Each report names the element and the length it tried to allocate: delaym (100, 150) reports
    // 200 because the headroom is clamped to 100, and allpassm (100, -5) reports 100.
    const Case cases[] = {
        {[&] { d.setsize (5); }, "delay::setsize(5) bad_alloc\n"},
        {[&] { dm.setsize (100, 150); }, "delaym::setsize(200) bad_alloc\n"},
        {[&] { ap.setsize (100, -5); }, "allpassm::setsize(100) bad_alloc\n"},
        {[&] { c.setsize (7); }, "comb::setsize(7) bad_alloc\n"},
        {[&] { line.setsize (9); }, "delayline::setsize(9) bad_alloc\n"},
    };
    // The buffer addresses are kept to show that each failed resize left the old buffer in place.
    const float* buffers[] = {d.buffer.get(), dm.buffer.get(), ap.buffer.get(), c.buffer.get(), line.buffer.get()};
    for (const auto& k : cases)
    {
        bool threw = false;
        EXPECT_EQ (failedResize (k.resize, threw), k.line);
        EXPECT_TRUE (threw) << k.line;
    }

    EXPECT_EQ (d.buffer.get(), buffers[0]);
    EXPECT_EQ (d.size, 3);
    // The delay fed 1 and 2 stays at index 2, so its next three outputs are 0, 1, 2, as if no
    // resize had been tried.
    EXPECT_EQ (d.index, 2);
    EXPECT_EQ (run (d, {0, 0, 0}), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ (dm.buffer.get(), buffers[1]);
    EXPECT_EQ (dm.length, 12);
    EXPECT_EQ (dm.modSize, 2);
    EXPECT_EQ (ap.buffer.get(), buffers[2]);
    EXPECT_EQ (ap.length, 12);
    EXPECT_EQ (ap.feedback, 0.5f);
    EXPECT_EQ (c.buffer.get(), buffers[3]);
    EXPECT_EQ (c.size, 4);
    // The comb stays at index 1 after its single process call.
    EXPECT_EQ (c.index, 1);
    EXPECT_EQ (line.buffer.get(), buffers[4]);
    EXPECT_EQ (line.size, 6);
    EXPECT_EQ (line.readTap (0), 2.0f);
}

// A line whose size plus headroom does not fit an int fails like a refused allocation
// instead of overflowing its length.
TEST (BadAlloc, ModulatedLineLengthPastTheIntRange)
{
    delaym d;
    d.setsize (10, 2);
    bool threw = false;
    // 2000000000 + 2000000000 is past the int maximum of about 2.147e9; the report shows the full
    // 4000000000, and the length stays at 12.
    EXPECT_EQ (failedResize ([&] { d.setsize (2000000000, 2000000000); }, threw),
               "delaym::setsize(4000000000) bad_alloc\n");
    EXPECT_TRUE (threw);
    EXPECT_EQ (d.length, 12);
}

TEST (Elements, PerSampleStepsDoNotAllocate)
{
    delay d;
    d.setsize (8);
    delaym dm;
    dm.setsize (8, 2);
    allpassm ap;
    ap.setsize (8, 2);
    comb c;
    c.setsize (8);
    delayline_f line;
    line.setsize (8);
    // Counts allocations from here on; the hundred steps of every element and their mutes must
    // make none.
    testhelpers::ScopedAllocationCount count;
    float acc = 0.0f;
    for (int i = 0; i < 100; ++i)
    {
        const float x = static_cast<float> (i % 3);
        acc += d.process (x) + dm.process (x, 0.3f) + ap.process (x, -0.3f) + c.process (x) + c.processFeedForward (x) +
               line.process (x) + line.readTap (3);
    }
    d.mute();
    dm.mute();
    ap.mute();
    c.mute();
    line.mute();
    EXPECT_EQ (count.count(), 0u);
    // Accumulating the outputs keeps the calls in use, and the finiteness check covers every
    // element's output.
    EXPECT_TRUE (std::isfinite (acc));
}
