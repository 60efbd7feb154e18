/*
 * Tests the base reverb zrev_f and its quadlfo oscillator. They cover nominal line lengths and
 * headroom per sample rate, default coefficients, clamping setters, the sign pattern of the
 * hadamard butterfly, and LFO renormalisation and smoothing. Processing is driven through
 * processWhole, with dry gain or decay set so that one path can be isolated, and tails are
 * compared by energy or RMS. Allocation tests count allocations to show that processing,
 * coefficient setters and mute never allocate. A throwing allocation hook shows that a failed line
 * resize stops recalculation and propagates bad_alloc.
 */
#include "reverb/allocation.h"
#include "reverb/zrev.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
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

// Copies the inputs and returns outputs of the same size; the left length is the count for both
// channels.
StereoOut processWhole (revbase_f& r, std::vector<float> inL, std::vector<float> inR)
{
    StereoOut out{std::vector<float> (inL.size()), std::vector<float> (inR.size())};
    r.processStereo (inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int> (inL.size()));
    return out;
}

// Energy of the wet output after `skip` samples of an impulse response.
double tailEnergy (const std::vector<float>& v, std::size_t skip)
{
    double e = 0.0;
    for (std::size_t i = skip; i < v.size(); ++i)
        e += static_cast<double> (v[i]) * v[i];
    return e;
}

// The using-declaration only makes the butterfly callable from the test.
struct hadamardProbe : zrev_f
{
    using zrev_f::hadamard;
};
} // namespace

TEST (Zrev, LineSizesAndHeadroom)
{
    struct Case
    {
        float fs;
        // The nominal lengths are length minus modSize; headroom is 48 samples at 48 kHz and 44 at
        // 44.1 kHz, the same for delays and allpasses.
        int delays[8], allpasses[8], headroom;
    };
    const Case cases[] = {
        {48000.0f,
         {6373, 8929, 4621, 11027, 7297, 7829, 5381, 9643},
         {977, 1181, 1523, 1319, 1103, 1409, 647, 919},
         48},
        {44100.0f,
         {5857, 8209, 4243, 10133, 6701, 7193, 4919, 8861},
         {907, 1087, 1399, 1213, 1013, 1291, 593, 853},
         44},
    };
    for (const auto& c : cases)
    {
        zrev_f r;
        r.setSampleRate (c.fs);
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ (r.fdnDelay[k].length - r.fdnDelay[k].modSize, c.delays[k]) << k << " at " << c.fs;
            EXPECT_EQ (r.fdnAllpass[k].length - r.fdnAllpass[k].modSize, c.allpasses[k]) << k << " at " << c.fs;
            EXPECT_EQ (r.fdnDelay[k].modSize, c.headroom);
            EXPECT_EQ (r.fdnAllpass[k].modSize, c.headroom);
        }
    }
}

TEST (Zrev, ConstructionDefaultsAndCoefficients)
{
    zrev_f r;
    EXPECT_EQ (r.getDecay(), 2.0f);
    EXPECT_EQ (r.getDiffusion(), 0.6f);
    EXPECT_EQ (r.getDampingFreq(), 3600.0f);
    EXPECT_EQ (r.getOutputLowPassFreq(), 10000.0f);
    EXPECT_EQ (r.getOutputHighPassFreq(), 4.0f);
    EXPECT_EQ (r.getDcCutFreq(), 2.5f);
    EXPECT_EQ (r.getLfo1Freq(), 0.9f);
    EXPECT_EQ (r.getLfo2Freq(), 1.3f);
    EXPECT_EQ (r.lfoDepth, 0.31f);
    EXPECT_EQ (r.dcCutL.c, 0.99943334f);
    for (int k = 0; k < 8; ++k)
    {
        // Default diffusion 0.6 alternates sign: positive on even lines, negative on odd.
        EXPECT_EQ (r.fdnAllpass[k].feedback, (k & 1) == 0 ? 0.6f : -0.6f);
        const int L = r.fdnDelay[k].getsize() + r.fdnAllpass[k].getsize();
        // The divisor 96000 is fs times the 2 s decay, so a loop of L samples loses 60L/96000 dB
        // per pass and reaches -60 dB after 2 s; 0.35355338 is 1/sqrt(8).
        EXPECT_EQ (r.fdnDelay[k].feedback, powf (10.0f, (static_cast<float> (L) * -3.0f) / 96000.0f) * 0.35355338f);
    }
    firstorder lp;
    // The damping filter matches a standalone first-order low-pass at 3600 Hz bit for bit.
    lp.setLowPass (3600.0f, 48000.0f);
    EXPECT_EQ (r.damping[7].b0, lp.b0);
    EXPECT_EQ (r.lfo1.interval, 10000);
}

TEST (Zrev, SettersClampAndOnlyChangeCoefficients)
{
    zrev_f r;
    // Frequencies clamp to the range 0 to 24000 Hz, half the default rate.
    r.setDampingFreq (30000.0f);
    EXPECT_EQ (r.getDampingFreq(), 24000.0f);
    r.setOutputLowPassFreq (-3.0f);
    EXPECT_EQ (r.getOutputLowPassFreq(), 0.0f);
    r.setDcCutFreq (5.0f);
    EXPECT_EQ (r.getDcCutFreq(), 5.0f);
    r.setLfo1Freq (99999.0f);
    EXPECT_EQ (r.getLfo1Freq(), 24000.0f);
    r.setDiffusion (0.4f);
    EXPECT_EQ (r.fdnAllpass[3].feedback, -0.4f);
    EXPECT_EQ (r.fdnAllpass[4].feedback, 0.4f);
    r.setLfoDepth (0.5f);
    EXPECT_EQ (r.lfoDepth, 0.5f);

    // Zero and negative decay times both give exactly zero feedback on every line.
    r.setDecay (0.0f);
    for (const auto& d : r.fdnDelay)
        EXPECT_EQ (d.feedback, 0.0f);
    r.setDecay (-1.0f);
    for (const auto& d : r.fdnDelay)
        EXPECT_EQ (d.feedback, 0.0f);
}

TEST (Zrev, HadamardButterflyMatchesTheSignTable)
{
    const char* rows[8] = {"++++++++", "+-+-+-+-", "++--++--", "+--++--+",
                           "++++----", "+-+--+-+", "++------", "+--+-++-"};
    // Row 6 is checked against the string assigned here, which replaces the initializer's entry.
    rows[6] = "++----++";
    for (int k = 0; k < 8; ++k)
    {
        // Feeding unit vector k through the butterfly gives column k. Each entry j must be exactly
        // +1 or -1, as rows[j][k] says, so the butterfly applies no scaling.
        float v[8] = {};
        v[k] = 1.0f;
        hadamardProbe::hadamard (v);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ (v[j], rows[j][k] == '+' ? 1.0f : -1.0f) << "row " << j << " column " << k;
    }
}

TEST (QuadLfo, RenormalisesOnceEvery10002Steps)
{
    quadlfo lfo;
    firstorder smoother;
    lfo.set (1.3f, 48000.0f, smoother);
    // reset puts the phase at (1, 0) and clears the smoother before counting starts.
    lfo.reset (smoother);
    // Steps 1 to 10001 only count; the 10002nd resets the count to 0 and rescales (x, y) to unit
    // length.
    for (int i = 1; i <= 10001; ++i)
        lfo.step (1.0f, smoother);
    EXPECT_EQ (lfo.count, 10001);
    lfo.step (1.0f, smoother); // step 10002
    EXPECT_EQ (lfo.count, 0);
    EXPECT_NEAR (std::hypot (lfo.x, lfo.y), 1.0, 1e-6);
    for (int i = 0; i < 10001; ++i)
        lfo.step (1.0f, smoother);
    EXPECT_EQ (lfo.count, 10001);
    lfo.step (1.0f, smoother); // step 20004
    EXPECT_EQ (lfo.count, 0);

    // Between renormalisations the magnitude drifts by rounding only (about 1e-8 a step).
    for (int i = 0; i < 10000; ++i)
        lfo.step (1.0f, smoother);
    // 10000 steps without renormalisation stay within 5e-4 of unit magnitude.
    EXPECT_NEAR (std::hypot (lfo.x, lfo.y), 1.0, 5e-4);
}

TEST (QuadLfo, OutputIsTheSmoothedSineTimesTheDepth)
{
    quadlfo lfo;
    firstorder smoother;
    lfo.set (1000.0f, 48000.0f, smoother);
    // set also tunes the smoother to the oscillator frequency; 1000 Hz at 48 kHz gives this
    // coefficient.
    EXPECT_EQ (smoother.b0, 0.061511774f);
    // The first step returns the sine before rotation: 0.
    EXPECT_EQ (lfo.step (0.5f, smoother), 0.0f);
    // 4800 samples, 100 cycles at 1000 Hz, let the smoother settle; the next 480 samples cover ten
    // full cycles for the peak.
    for (int i = 0; i < 4800; ++i)
        lfo.step (0.5f, smoother);
    float peak = 0.0f;
    for (int i = 0; i < 480; ++i)
        peak = std::max (peak, std::fabs (lfo.step (0.5f, smoother)));
    // A first-order low-pass at the oscillator's own frequency passes it at -3 dB.
    EXPECT_NEAR (peak, 0.5f * 0.70710678f, 0.01f);
    // A frequency change keeps the phase.
    const float x = lfo.x, y = lfo.y;
    // set changes only the rotation rate; x and y carry over unchanged.
    lfo.set (2.0f, 48000.0f, smoother);
    EXPECT_EQ (lfo.x, x);
    EXPECT_EQ (lfo.y, y);
    lfo.reset (smoother);
    EXPECT_EQ (lfo.x, 1.0f);
    EXPECT_EQ (lfo.y, 0.0f);
    EXPECT_EQ (smoother.s, 0.0f);
}

TEST (Zrev, NonPositiveCountWritesNothingAndKeepsState)
{
    zrev_f r;
    // Outputs start at 7 so any write would show.
    std::vector<float> in (16, 0.5f), outL (16, 7.0f), outR (16, 7.0f);
    r.processStereo (in.data(), in.data(), outL.data(), outR.data(), 0);
    r.processStereo (in.data(), in.data(), outL.data(), outR.data(), -3);
    for (float v : outL)
        EXPECT_EQ (v, 7.0f);
    EXPECT_EQ (r.lfo1.count, 0);
    // dcCutL's input history stays 0, so no input sample was read.
    EXPECT_EQ (r.dcCutL.x1, 0.0f);
}

TEST (Zrev, DryPathAndPreDelayedWet)
{
    zrev_f r;
    r.setPreDelaySamples (1000);
    // With an impulse only on the left, sample 0 is the dry path alone at its default gain of 1.
    const auto out = processWhole (r, testhelpers::impulse (1200), std::vector<float> (1200));
    EXPECT_EQ (out.left[0], 1.0f); // dry gain 1, wet not yet arrived
    for (int i = 1; i < 1000; ++i)
        ASSERT_EQ (out.left[static_cast<std::size_t> (i)], 0.0f) << i;
}

TEST (Zrev, ZeroDecayStopsTheTailAfterOnePass)
{
    zrev_f r;
    r.setDryGain (0.0f);
    r.setDecay (0.0f);
    auto in = testhelpers::impulse (48000);
    std::vector<float> outL (in.size()), outR (in.size());
    // One sample per call, so every line's output is checked after each sample rather than only at
    // the end.
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        r.processStereo (&in[i], &in[i], &outL[i], &outR[i], 1);
        for (const auto& d : r.fdnDelay)
            ASSERT_EQ (d.state, 0.0f) << "line output at sample " << i;
    }
    // Zero feedback still carries the impulse once through the network, so the output is not
    // silent.
    EXPECT_GT (tailEnergy (outL, 0), 0.0);

    zrev_f ringing;
    ringing.setDryGain (0.0f);
    // The reference rings with the default 2 s decay.
    const auto reference = processWhole (ringing, testhelpers::impulse (48000), testhelpers::impulse (48000));
    // One pass through the all-passes fades long before a second of ringing ends.
    EXPECT_LT (tailEnergy (outL, 24000), 1e-6 * tailEnergy (reference.left, 24000));
}

TEST (Zrev, MuteSilencesEverythingAndRestartsTheLfos)
{
    zrev_f r;
    processWhole (r, testhelpers::noise (20000, 3), testhelpers::noise (20000, 4));
    r.mute();
    for (const auto& d : r.fdnDelay)
        EXPECT_EQ (d.state, 0.0f);
    // mute restarts both phases at (1, 0).
    EXPECT_EQ (r.lfo1.x, 1.0f);
    EXPECT_EQ (r.lfo2.y, 0.0f);
    EXPECT_EQ (r.lfo1.step (r.lfoDepth, r.lfo1Smoother), 0.0f);
    EXPECT_EQ (r.lfo2.step (r.lfoDepth, r.lfo2Smoother), 0.0f);
    // The second mute clears what the step calls advanced.
    r.mute();
    const auto out = processWhole (r, std::vector<float> (20000), std::vector<float> (20000));
    EXPECT_EQ (testhelpers::peak (out.left), 0.0f);
    EXPECT_EQ (testhelpers::peak (out.right), 0.0f);
}

TEST (Zrev, InPlaceEqualsOutOfPlace)
{
    zrev_f a, b;
    // A 20-sample pre-delay makes the in-place run also go through the pre-delay line.
    a.setPreDelaySamples (20);
    b.setPreDelaySamples (20);
    auto inL = testhelpers::noise (6000, 11), inR = testhelpers::noise (6000, 12);
    const auto separate = processWhole (a, inL, inR);
    b.processStereo (inL.data(), inR.data(), inL.data(), inR.data(), static_cast<int> (inL.size()));
    EXPECT_EQ (inL, separate.left);
    EXPECT_EQ (inR, separate.right);
}

TEST (Zrev, RoomScaleChangeCutsTheTail)
{
    // Two identical reverbs ring after noise and a short pause (which lets the DC cuts, whose
    // states survive a recalculation, settle); one is given its unchanged room scale again.
    zrev_f cut, kept;
    for (zrev_f* r : {&cut, &kept})
    {
        // Zero dry gain leaves only the wet path in the output.
        r->setDryGain (0.0f);
        processWhole (*r, testhelpers::noise (20000, 5), testhelpers::noise (20000, 6));
        processWhole (*r, std::vector<float> (48000), std::vector<float> (48000));
    }
    // An unchanged value still recalculates, clearing every FDN delay and allpass.
    cut.setRoomScale (1.0f);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (cut.fdnDelay[k].state, 0.0f);
        EXPECT_EQ (testhelpers::peak (cut.fdnDelay[k].buffer.get(), static_cast<std::size_t> (cut.fdnDelay[k].length)),
                   0.0f);
        EXPECT_EQ (
            testhelpers::peak (cut.fdnAllpass[k].buffer.get(), static_cast<std::size_t> (cut.fdnAllpass[k].length)),
            0.0f);
    }
    // Only the output filters' states carry over; the 4 Hz high-pass lets its residue fade
    // within a quarter of a second, while the network left alone still rings.
    const auto silent = processWhole (cut, std::vector<float> (24000), std::vector<float> (24000));
    const auto ringing = processWhole (kept, std::vector<float> (24000), std::vector<float> (24000));
    // Only the second half, samples 12000 to 23999, is compared.
    EXPECT_LT (testhelpers::rms (silent.left.data() + 12000, 12000),
               1e-2 * testhelpers::rms (ringing.left.data() + 12000, 12000));
    EXPECT_LT (testhelpers::rms (silent.right.data() + 12000, 12000),
               1e-2 * testhelpers::rms (ringing.right.data() + 12000, 12000));
}

TEST (Zrev, ProcessingDoesNotAllocate)
{
    zrev_f r;
    auto inL = testhelpers::noise (4096, 1), inR = testhelpers::noise (4096, 2);
    std::vector<float> outL (4096), outR (4096);
    testhelpers::ScopedAllocationCount count;
    r.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 4096);
    // Decay, damping and mute change coefficients or clear buffers in place, so nothing is
    // allocated.
    r.setDecay (3.0f);
    r.setDampingFreq (5000.0f);
    r.mute();
    EXPECT_EQ (count.count(), 0u);
}

namespace
{
// Refuses any buffer over 12000 floats. Every line at 48 kHz fits under that; the largest is 11027
// + 48.
void refuseLongLines (std::size_t floats)
{
    if (floats > 12000)
        throw std::bad_alloc();
}
} // namespace

TEST (Zrev, FailedAllocationStopsRecalculate)
{
    zrev_f r;
    setAllocationHook (refuseLongLines);
    testing::internal::CaptureStderr();
    // The 96 kHz rate needs longer lines, so the first resize throws and the bad_alloc reaches the
    // caller.
    EXPECT_THROW (r.setSampleRate (96000.0f), std::bad_alloc);
    const std::string printed = testing::internal::GetCapturedStderr();
    setAllocationHook (nullptr);
    // Line 0 is the first to need more: 12757 samples plus 96 of headroom at 96 kHz.
    EXPECT_EQ (printed, "delaym::setsize(12853) bad_alloc\n");
    EXPECT_EQ (r.fdnDelay[0].length, 6373 + 48);  // untouched
    EXPECT_EQ (r.fdnAllpass[0].length, 977 + 48); // never reached
    // The new rate is stored even though no line was resized.
    EXPECT_EQ (r.getSampleRate(), 96000.0f);
}
