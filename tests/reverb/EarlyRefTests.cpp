/*
 * Checks the early-reflection object earlyref_f against exact expected values: its construction
 * defaults, how tap lines and tap delays follow sample rate and room scale, impulse responses
 * rebuilt stage by stage, what recalculation and mute() clear or keep, and how it is left after
 * allocation failures. Helpers run a whole buffer through one processStereo call and find the
 * first non-zero sample. An allocation hook refuses large sample buffers so that growing a tap
 * line can be made to fail. Most expectations read the object's fields directly and rebuild
 * outputs with fresh biquad and firstorder filters starting from rest.
 */
#include "reverb/allocation.h"
#include "reverb/earlyref.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

using namespace reverb;

namespace
{
struct StereoOut
{
    std::vector<float> left, right;
};

// Runs the object over the two inputs in one call.
StereoOut run (earlyref_f& e, std::vector<float> inL, std::vector<float> inR)
{
    StereoOut out{std::vector<float> (inL.size()), std::vector<float> (inR.size())};
    // The whole length goes in a single call, so BlockSplitDoesNotChangeOutput uses this as its
    // unsplit side.
    e.processStereo (inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int> (inL.size()));
    return out;
}

// Returns the index of the first sample that compares unequal to 0.0f, or -1 if there is none;
// -0.0f counts as zero. Tests use it to find when the first tap or the cross path arrives.
int firstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}

// Fails every sample-buffer allocation of at least `largeBuffer` floats.
constexpr std::size_t largeBuffer = 3000;
// The threshold lets the lines of room scale 0.5 be allocated but refuses the 3835-sample left
// line of room scale 1, so only growth fails.
void refuseLargeBuffers (std::size_t floats)
{
    if (floats >= largeBuffer)
        throw std::bad_alloc();
}
} // namespace

TEST (EarlyRef, ConstructionSettings)
{
    earlyref_f e;
    EXPECT_EQ (e.getDryGain(), 0.8f);
    EXPECT_EQ (e.getWetGain(), 0.5f);
    EXPECT_EQ (e.getWidth(), 0.2f);
    // These are derived from the width of 0.2, so they are compared within float tolerance rather
    // than bit for bit.
    EXPECT_FLOAT_EQ (e.wet1, 0.3f);
    EXPECT_FLOAT_EQ (e.wet2, 0.2f);
    EXPECT_EQ (e.getPreDelaySamples(), 0);
    EXPECT_EQ (e.patternNumber, 0);
    EXPECT_EQ (e.tapCountL, 18);
    EXPECT_EQ (e.tapCountR, 18);
    EXPECT_EQ (e.crossDelaySamples, 14); // 0.3 ms until the first recalculate
    EXPECT_EQ (e.crossDelayL.size, 14);
    EXPECT_EQ (e.crossDelayR.size, 14);
    EXPECT_EQ (e.outputLowPassFreq, 20000.0f);
    EXPECT_EQ (e.outputHighPassFreq, 4.0f);
    EXPECT_EQ (e.crossAllpassFreq, 750.0f);
    EXPECT_EQ (e.outAllpassFreq, 150.0f);
    // The cross all-pass is the 750 Hz, 4-octave all-pass at 48 kHz.
    EXPECT_EQ (e.crossAllpassL.b0, 0.68883693f);
    EXPECT_EQ (e.crossAllpassR.a1, -1.6807047f);
}

TEST (EarlyRef, TapLineSizesFollowSampleRateAndRoomScale)
{
    struct Case
    {
        float fs, scale;
        int left, right;
    };
    const Case cases[] = {
        {48000.0f, 1.0f, 3835, 3931},
        {44100.0f, 1.0f, 3524, 3612},
    };
    for (const auto& c : cases)
    {
        earlyref_f e;
        e.setSampleRate (c.fs);
        e.setRoomScale (c.scale);
        EXPECT_EQ (e.tapLineL.size, c.left) << c.fs;
        EXPECT_EQ (e.tapLineR.size, c.right) << c.fs;
    }

    earlyref_f fresh; // construction loads the pattern at 48 kHz, room scale 1
    EXPECT_EQ (fresh.tapLineL.size, 3835);
    EXPECT_EQ (fresh.tapLineR.size, 3931);

    earlyref_f half;
    half.setRoomScale (0.5f);
    // At 48 kHz, room scale 0.5 places the taps as a 24 kHz rate would: the first tap is 24000 *
    // 0.0043 = 103.2 samples.
    EXPECT_EQ (half.tapDelayL[0], 24000.0f * 0.0043f);
    EXPECT_EQ (half.tapLineL.size, static_cast<int> (24000.0f * 0.0797f + 10.0f));
}

TEST (EarlyRef, TapsKeepTableOrderAndFraction)
{
    earlyref_f e;
    // 48000 * 0.0043 = 206.4; the taps are fractional delays and are not rounded to whole samples.
    EXPECT_EQ (static_cast<int> (e.tapDelayL[0]), 206); // 206.4
    EXPECT_EQ (static_cast<int> (e.tapDelayR[0]), 254); // 254.4
    EXPECT_GT (e.tapDelayL[0], 206.0f);                 // the fraction is kept
    // Right taps 4 and 5 (0.029 s, 0.0288 s) are out of time order and stay so.
    EXPECT_GT (e.tapDelayR[4], e.tapDelayR[5]);
    EXPECT_EQ (e.tapGainR[4], 0.3f);
    EXPECT_EQ (e.tapGainL[17], 0.134f);
}

TEST (EarlyRef, LeftImpulseResponse)
{
    earlyref_f e;
    e.setSampleRate (48000.0f);
    const auto out = run (e, testhelpers::impulse (4096), std::vector<float> (4096, 0.0f));

    // Dry part at once, nothing else until the first left tap (206 samples).
    EXPECT_EQ (out.left[0], 0.8f);
    // ASSERT stops at the first stray sample, so a failure prints one index instead of hundreds.
    for (int i = 1; i < 206; ++i)
        ASSERT_EQ (out.left[i], 0.0f) << i;

    // The first tap through wet1, the output all-pass and the output filters, all from rest.
    biquad ap;
    ap.setAllPass (150.0f, 4.0f, 48000.0f);
    firstorder hp, lp;
    hp.setHighPass (4.0f, 48000.0f);
    lp.setLowPass (20000.0f, 48000.0f);
    EXPECT_EQ (out.left[206], lp.process (hp.process (ap.process (e.wet1 * 0.841f))));

    // The left input crosses to the right after the 0.2 ms cross delay (9 samples at 48 kHz),
    // through the cross all-pass and wet2.
    EXPECT_EQ (firstNonZero (out.right), 9);
    biquad cross, apR;
    cross.setAllPass (750.0f, 4.0f, 48000.0f);
    apR.setAllPass (150.0f, 4.0f, 48000.0f);
    firstorder hpR, lpR;
    hpR.setHighPass (4.0f, 48000.0f);
    lpR.setLowPass (20000.0f, 48000.0f);
    EXPECT_EQ (out.right[9], lpR.process (hpR.process (apR.process (e.wet2 * cross.process (1.0f)))));

    EXPECT_TRUE (testhelpers::allFinite (out.left));
    EXPECT_TRUE (testhelpers::allFinite (out.right));
}

TEST (EarlyRef, RightImpulseMirrorsOnItsOwnTaps)
{
    earlyref_f e;
    e.setSampleRate (48000.0f);
    const auto out = run (e, std::vector<float> (1024, 0.0f), testhelpers::impulse (1024));
    EXPECT_EQ (out.right[0], 0.8f);
    // The dry sample at index 0 is skipped so the first right tap is found; adding 1 maps the
    // index back, giving the integer part of 254.4.
    EXPECT_EQ (firstNonZero (std::vector<float> (out.right.begin() + 1, out.right.end())) + 1, 254);
    EXPECT_EQ (firstNonZero (out.left), 9);
}

TEST (EarlyRef, WidthOneSendsNothingAcross)
{
    earlyref_f e;
    e.setSampleRate (48000.0f);
    // Width 1 makes wet2 zero. The right input is silent, so its dry part is zero too, and the
    // right output must stay exactly zero.
    e.setWidth (1.0f);
    EXPECT_EQ (e.wet2, 0.0f);
    const auto out = run (e, testhelpers::noise (8192, 7), std::vector<float> (8192, 0.0f));
    EXPECT_EQ (firstNonZero (out.right), -1);
    EXPECT_GT (testhelpers::rms (out.left), 0.0);
}

TEST (EarlyRef, WidthZeroWeighsDirectAndCrossedEqually)
{
    earlyref_f e;
    e.setWidth (0.0f);
    EXPECT_EQ (e.wet1, e.wet2);
}

TEST (EarlyRef, CrossDelayIs03MsUntilFirstRecalculateThen02Ms)
{
    earlyref_f fresh;
    fresh.setWidth (0.0f);
    // A fresh object still uses 0.3 ms: 0.3 ms * 48000 = 14.4, truncated to 14.
    auto out = run (fresh, testhelpers::impulse (64), std::vector<float> (64, 0.0f));
    EXPECT_EQ (firstNonZero (out.right), 14);

    struct Case
    {
        float fs;
        int samples;
    };
    // These are 0.2 ms truncated at each rate: 8.82 gives 8 at 44.1 kHz and 19.2 gives 19 at 96
    // kHz.
    for (const Case c : {Case{48000.0f, 9}, Case{44100.0f, 8}, Case{96000.0f, 19}})
    {
        earlyref_f e;
        e.setSampleRate (c.fs);
        e.setWidth (0.0f);
        EXPECT_EQ (e.crossDelaySamples, c.samples) << c.fs;
        EXPECT_EQ (e.crossDelayL.size, c.samples) << c.fs;
        out = run (e, testhelpers::impulse (64), std::vector<float> (64, 0.0f));
        EXPECT_EQ (firstNonZero (out.right), c.samples) << c.fs;
    }

    earlyref_f scaled; // a room-scale change recalculates too
    scaled.setRoomScale (0.5f);
    // The cross delay stays 9 samples at room scale 0.5, so it follows the rate but not the room
    // scale.
    EXPECT_EQ (scaled.crossDelaySamples, 9);
}

TEST (EarlyRef, OutputFiltersKeepConstructionCoefficients)
{
    earlyref_f e;
    const float lpB0 = e.outLowPassL.b0, hpB0 = e.outHighPassR.b0;
    const float crossB0 = e.crossAllpassL.b0;
    // Only the all-passes are recomputed for the new rate; the output low-pass and high-pass keep
    // their 48 kHz coefficients.
    e.setSampleRate (44100.0f);
    EXPECT_EQ (e.outLowPassL.b0, lpB0);
    EXPECT_EQ (e.outHighPassR.b0, hpB0);
    EXPECT_EQ (e.outputLowPassFreq, 20000.0f);
    EXPECT_NE (e.crossAllpassL.b0, crossB0); // the all-passes do follow the rate
}

TEST (EarlyRef, OutputFrequencySettersClampToNyquist)
{
    earlyref_f e;
    e.setOutputLowPassFreq (30000.0f);
    // 24000 is half of the 48 kHz rate the object was built with.
    EXPECT_EQ (e.outputLowPassFreq, 24000.0f);
    e.setOutputHighPassFreq (-5.0f);
    EXPECT_EQ (e.outputHighPassFreq, 0.0f);
    e.setOutputLowPassFreq (1000.0f);
    firstorder ref;
    // An equal coefficient shows the setter designs the filter at the stored rate of 48000.
    ref.setLowPass (1000.0f, 48000.0f);
    EXPECT_EQ (e.outLowPassR.b0, ref.b0);
}

TEST (EarlyRef, RecalculateSilencesLinesButNotOutputFilters)
{
    earlyref_f e;
    e.setSampleRate (48000.0f);
    // The impulse sits in the tap lines and cross delays, not yet at a tap.
    run (e, testhelpers::impulse (100), std::vector<float> (100, 0.0f));
    e.setRoomScale (e.getRoomScale()); // the same scale still recalculates

    // What is left is the output filters' memory alone: the output is their free decay.
    firstorder hpL = e.outHighPassL, lpL = e.outLowPassL, hpR = e.outHighPassR, lpR = e.outLowPassR;
    ASSERT_NE (lpR.s, 0.0f);
    const auto after = run (e, std::vector<float> (8192, 0.0f), std::vector<float> (8192, 0.0f));
    for (size_t i = 0; i < after.left.size(); ++i)
    {
        ASSERT_EQ (after.left[i], lpL.process (hpL.process (0.0f))) << i;
        ASSERT_EQ (after.right[i], lpR.process (hpR.process (0.0f))) << i;
    }
}

TEST (EarlyRef, MuteKeepsOutputFilterStates)
{
    earlyref_f e;
    run (e, testhelpers::noise (2048, 3, 0.5f), testhelpers::noise (2048, 4, 0.5f));
    // hpL is asserted non-zero so that keeping it proves something.
    const float hpL = e.outHighPassL.s, lpR = e.outLowPassR.s;
    ASSERT_NE (hpL, 0.0f);
    e.mute();
    EXPECT_EQ (e.outHighPassL.s, hpL);
    EXPECT_EQ (e.outLowPassR.s, lpR);
    EXPECT_EQ (e.crossAllpassL.y1, 0.0f);
    EXPECT_EQ (e.outAllpassR.x1, 0.0f);
    EXPECT_EQ (e.tapLineL.readTap (206), 0.0f);
}

TEST (EarlyRef, NothingWrittenForEmptyBlocksOrWithoutTaps)
{
    std::vector<float> inL (16, 1.0f), inR (16, 1.0f);
    std::vector<float> outL (16, 7.0f), outR (16, 7.0f);

    earlyref_f e;
    e.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 0);
    e.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), -3);
    // Zero and negative counts return before writing any output.
    EXPECT_EQ (outL, std::vector<float> (16, 7.0f));

    const float time = 0.001f, gain = 1.0f;
    e.loadReflection (&time, &gain, &time, &gain, 1, 0); // the right channel has no taps
    e.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 16);
    // The left channel has a tap, yet neither output is written: processing is skipped when either
    // channel has no taps.
    EXPECT_EQ (outL, std::vector<float> (16, 7.0f));
    EXPECT_EQ (outR, std::vector<float> (16, 7.0f));
}

TEST (EarlyRef, LoadReflectionInstallsAnyPattern)
{
    earlyref_f e;
    const float timesL[] = {0.001f, 0.0005f};
    const float gainsL[] = {0.5f, 0.25f};
    const float timesR[] = {0.002f};
    const float gainsR[] = {1.0f};
    e.loadReflection (timesL, gainsL, timesR, gainsR, 2, 1);
    EXPECT_EQ (e.tapCountL, 2);
    EXPECT_EQ (e.tapCountR, 1);
    // The size follows the longest time (0.001 s, listed first), not the last one: 48000 * 0.001 +
    // 10 = 58.
    EXPECT_EQ (e.tapLineL.size, static_cast<int> (48000.0f * 0.001f + 10.0f));
    EXPECT_EQ (e.tapLineR.size, static_cast<int> (48000.0f * 0.002f + 10.0f));

    // selectReflectionPattern restores pattern 0 whatever the number.
    e.patternNumber = 3;
    e.selectReflectionPattern (5);
    EXPECT_EQ (e.patternNumber, 0);
    EXPECT_EQ (e.tapCountL, 18);
    EXPECT_EQ (e.tapLineR.size, 3931);
}

TEST (EarlyRef, LoadReflectionAllocationFailureLeavesNoTaps)
{
    // Each of the four tap arrays in turn fails to allocate.
    for (std::size_t failing = 0; failing < 4; ++failing)
    {
        earlyref_f e;
        testing::internal::CaptureStderr();
        {
            // The scope limits the injected failure to this one load; the reload at the end of the
            // loop runs without it.
            testhelpers::ScopedAllocationFailure failure (failing);
            EXPECT_THROW (e.selectReflectionPattern (0), std::bad_alloc) << failing;
        }
        // The same message appears whichever array fails, and every failure leaves both counts at
        // zero and the arrays null.
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "earlyref::loadReflection() bad_alloc\n");
        EXPECT_EQ (e.tapCountL, 0);
        EXPECT_EQ (e.tapCountR, 0);
        EXPECT_EQ (e.tapGainL, nullptr);
        EXPECT_EQ (e.tapDelayR, nullptr);

        std::vector<float> in (32, 1.0f), outL (32, 7.0f), outR (32, 7.0f);
        e.processStereo (in.data(), in.data(), outL.data(), outR.data(), 32);
        EXPECT_EQ (outL, std::vector<float> (32, 7.0f));

        e.selectReflectionPattern (0); // a later load succeeds
        EXPECT_EQ (e.tapCountL, 18);
    }
}

TEST (EarlyRef, NegativeTapCountTakesTheFailurePath)
{
    earlyref_f e;
    const float t = 0.001f, g = 1.0f;
    testing::internal::CaptureStderr();
    // A negative count follows the allocation-failure path: the same exception, the same message,
    // and no taps.
    EXPECT_THROW (e.loadReflection (&t, &g, &t, &g, -1, 1), std::bad_alloc);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "earlyref::loadReflection() bad_alloc\n");
    EXPECT_EQ (e.tapCountL, 0);
    EXPECT_EQ (e.tapCountR, 0);
}

// A tap line that could not grow keeps its old length; taps scaled to the larger room would
// read past its end. The object must be left without taps instead.
TEST (EarlyRef, FailedTapLineGrowthDoesNotLeaveTapsBeyondTheLine)
{
    earlyref_f e;
    e.setRoomScale (0.5f); // tap lines of 1927 and 1975 samples
    ASSERT_LT (e.tapLineL.size, static_cast<int> (largeBuffer));

    setAllocationHook (refuseLargeBuffers);
    testing::internal::CaptureStderr();
    EXPECT_THROW (e.setRoomScale (1.0f), std::bad_alloc);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The hook is removed before the final setRoomScale call, which must succeed.
    setAllocationHook (nullptr);

    // The requested size in the message is the room-scale-1 left line, 48000 * 0.0797 + 10
    // truncated.
    EXPECT_NE (printed.find ("delayline::setsize(3835) bad_alloc"), std::string::npos) << printed;
    EXPECT_EQ (e.tapCountL, 0);
    EXPECT_EQ (e.tapCountR, 0);
    std::vector<float> in (4096, 1.0f), outL (4096, 7.0f), outR (4096, 7.0f);
    e.processStereo (in.data(), in.data(), outL.data(), outR.data(), 4096);
    // 4096 samples outlast every tap delay, so an untouched last sample means no tap was read at
    // all.
    EXPECT_EQ (outL[4095], 7.0f);

    e.setRoomScale (1.0f); // succeeds now
    EXPECT_EQ (e.tapCountL, 18);
    EXPECT_EQ (e.tapLineL.size, 3835);
}

TEST (EarlyRef, ProcessingAllocatesNothing)
{
    earlyref_f e;
    e.setSampleRate (44100.0f);
    auto inL = testhelpers::noise (4096, 1), inR = testhelpers::noise (4096, 2);
    std::vector<float> outL (4096), outR (4096);
    // The counter is created after the buffers are allocated, so only allocations made inside
    // processStereo are counted.
    testhelpers::ScopedAllocationCount count;
    e.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 4096);
    EXPECT_EQ (count.count(), 0u);
}

TEST (EarlyRef, BlockSplitDoesNotChangeOutput)
{
    const auto inL = testhelpers::noise (5000, 11), inR = testhelpers::noise (5000, 12);
    earlyref_f whole, split;
    const auto a = run (whole, inL, inR);
    StereoOut b{std::vector<float> (5000), std::vector<float> (5000)};
    auto l = inL, r = inR;
    // 333 does not divide 5000: fifteen full blocks leave a final block of 5 samples.
    for (int s = 0; s < 5000; s += 333)
    {
        const int c = std::min (333, 5000 - s);
        split.processStereo (l.data() + s, r.data() + s, b.left.data() + s, b.right.data() + s, c);
    }
    // Exact vector equality: splitting the blocks must not change a single bit.
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}
