/*
 * Tests the extended reverb zrev2_f, which is built on the zrev_f network, through its public
 * members and setters. They cover defaults, line and comb sizes, shelf and feedback coefficients,
 * and how the setters reach the shared recalculation. Processing tests run processStereo through
 * processWhole and compare outputs bit for bit, so block splits, in-place buffers, mode 40 and
 * zero wander depth must give exactly the same samples. Allocation tests either count allocations
 * in a scope or install a hook that throws, showing that processing and coefficient setters never
 * allocate and that a failed resize keeps the old buffers. The pre-delay tests build identical
 * reverbs rung with noise and compare their crossfaded moves sample by sample.
 */
#include "reverb/allocation.h"
#include "reverb/zrev2.h"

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

// Copies the inputs and returns outputs of the same size. The left length is the sample count for
// both channels, so callers must pass equal lengths.
StereoOut processWhole (revbase_f& r, std::vector<float> inL, std::vector<float> inR)
{
    StereoOut out{std::vector<float> (inL.size()), std::vector<float> (inR.size())};
    r.processStereo (inL.data(), inR.data(), out.left.data(), out.right.data(), static_cast<int> (inL.size()));
    return out;
}

// Counts the setDecay runs that reach the override.
class decayCounter : public zrev2_f
{
public:
    // Tests set this to 0 right before the calls they measure, so only those calls' setDecay runs
    // are counted.
    int decays = 0;
    // The override only counts and then defers to zrev2_f, so the object processes exactly like a
    // plain zrev2_f.
    void setDecay (float t) override
    {
        ++decays;
        zrev2_f::setDecay (t);
    }
};

// Counts nextafter steps from a toward b, which is how many representable floats lie between them.
// The cap of 1000 also ends the loop when the values never compare equal. Example: ulps(1.0f,
// nextafter(1.0f, 2.0f)) is 1.
int ulps (float a, float b)
{
    int steps = 0;
    while (a != b && steps < 1000)
    {
        a = std::nextafter (a, b);
        ++steps;
    }
    return steps;
}

// True only when every FDN delay and allpass and all twenty input allpasses have a zero output
// state and an all-zero buffer over their full length, headroom included. The wander combs and
// shelf states are not checked here.
bool networkIsSilent (const zrev2_f& r)
{
    const auto silent = [] (const modulatedline& m)
    { return m.state == 0.0f && testhelpers::peak (m.buffer.get(), static_cast<std::size_t> (m.length)) == 0.0f; };
    for (int k = 0; k < 8; ++k)
        if (!silent (r.fdnDelay[k]) || !silent (r.fdnAllpass[k]))
            return false;
    for (int i = 0; i < 10; ++i)
        if (!silent (r.inputAllpassL[i]) || !silent (r.inputAllpassR[i]))
            return false;
    return true;
}
} // namespace

// The 0.78 diffusion appears as feedback -0.78 on every input allpass. The 22 ms wander delay at
// the default 48 kHz rate gives the same 1061-sample comb that WanderCombSizes expects.
TEST (Zrev2, ConstructionDefaults)
{
    zrev2_f r;
    EXPECT_EQ (r.getDecay(), 2.0f);
    EXPECT_EQ (r.lowMultiplier, 1.3f);
    EXPECT_EQ (r.highMultiplier, 0.3f);
    EXPECT_EQ (r.getLowCrossover(), 500.0f);
    EXPECT_EQ (r.getHighCrossover(), 3600.0f);
    EXPECT_EQ (r.getDampingFreq(), 3600.0f);
    EXPECT_EQ (r.getInputDiffusion(), 0.78f);
    EXPECT_EQ (r.getWanderDelayMs(), 22.0f);
    EXPECT_EQ (r.getWanderLfoFreq(), 2.4f);
    EXPECT_EQ (r.wanderLfoDepth, 0.3f);
    EXPECT_EQ (r.getModeNumber(), 0);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (r.inputAllpassL[i].feedback, -0.78f);
        EXPECT_EQ (r.inputAllpassR[i].feedback, -0.78f);
    }
    EXPECT_EQ (r.wanderCombL.size, 1061);
    EXPECT_TRUE (networkIsSilent (r));
}

TEST (Zrev2, InputAllpassLengthsAndHeadroom)
{
    zrev2_f r;
    // length minus modSize is each stage's nominal length at room scale 0.8; both chains get 17
    // samples of headroom at the default rate.
    r.setRoomScale (0.8f);
    const int left[10] = {701, 607, 491, 397, 251, 191, 163, 137, 127, 83};
    const int right[10] = {683, 617, 479, 409, 269, 191, 157, 149, 127, 89};
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (r.inputAllpassL[i].length - r.inputAllpassL[i].modSize, left[i]) << "left stage " << i;
        EXPECT_EQ (r.inputAllpassR[i].length - r.inputAllpassR[i].modSize, right[i]) << "right stage " << i;
        EXPECT_EQ (r.inputAllpassL[i].modSize, 17);
    }

    // The headroom follows the sample rate alone.
    struct Case
    {
        float fs, scale;
        int headroom;
    };
    for (const auto& c : {Case{48000.0f, 0.168f, 17}, Case{44100.0f, 0.8f, 13}, Case{96000.0f, 0.5f, 29}})
    {
        zrev2_f s;
        s.setSampleRate (c.fs);
        s.setRoomScale (c.scale);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ (s.inputAllpassL[i].modSize, c.headroom) << c.fs;
            EXPECT_EQ (s.inputAllpassR[i].modSize, c.headroom) << c.fs;
        }
    }
}

// These are the zrev_f sizes at 44.1 kHz, so the extension keeps the base FDN lengths and the
// 44-sample headroom.
TEST (Zrev2, NetworkSizesMatchTheBase)
{
    zrev2_f r;
    r.setSampleRate (44100.0f);
    EXPECT_EQ (r.fdnDelay[3].length - r.fdnDelay[3].modSize, 10133);
    EXPECT_EQ (r.fdnAllpass[6].length - r.fdnAllpass[6].modSize, 593);
    EXPECT_EQ (r.fdnDelay[0].modSize, 44);
}

TEST (Zrev2, WanderCombSizes)
{
    struct Case
    {
        float fs, ms;
        int size;
    };
    // 22 ms gives 1061 samples and 5 ms gives 241 at 48 kHz. 0.15 ms gives 7 at both rates, and
    // zero and negative times both give a one-sample comb.
    const Case cases[] = {{48000.0f, 22.0f, 1061}, {48000.0f, 0.15f, 7}, {48000.0f, 0.0f, 1},
                          {48000.0f, -3.0f, 1},    {44100.0f, 0.15f, 7}, {48000.0f, 5.0f, 241}};
    for (const auto& c : cases)
    {
        zrev2_f r;
        r.setSampleRate (c.fs);
        r.setWanderDelayMs (c.ms);
        EXPECT_EQ (r.wanderCombL.size, c.size) << c.ms << " ms at " << c.fs;
        EXPECT_EQ (r.wanderCombR.size, c.size) << c.ms << " ms at " << c.fs;
        // A negative request is stored as non-negative, so the getter never reports below 0.
        EXPECT_GE (r.getWanderDelayMs(), 0.0f);
    }
}

// Multipliers of 1 give 0 dB shelves. The shelf precision leaves b0 and the low shelf's b2
// up to one unit in the last place off the identity (see the shelf tests), so that is allowed.
TEST (Zrev2, UnitMultipliersMakeTheShelvesPassThrough)
{
    zrev2_f r;
    r.setLowMultiplier (1.0f);
    r.setHighMultiplier (1.0f);
    // With b0 at 1, matching b1 to a1 and b2 to a2 makes numerator equal denominator, so each
    // shelf passes its input unchanged.
    for (const biquad* shelves : {r.lowShelves, r.highShelves})
        for (int k = 0; k < 8; ++k)
        {
            const biquad& b = shelves[k];
            EXPECT_LE (ulps (b.b0, 1.0f), 1) << k;
            EXPECT_EQ (b.b1, b.a1) << k;
            EXPECT_LE (ulps (b.b2, b.a2), 1) << k;
        }
}

TEST (Zrev2, ShelfGainsFollowTheBandDecayTimes)
{
    zrev2_f r;
    r.setDecay (2.0f);
    r.setLowMultiplier (2.0f);
    r.setHighMultiplier (0.5f);
    // Per pass through line k the broadband gain loses 60 L / (fs t) dB; the shelves make that
    // 60 L / (fs t m) in their band, so the low shelf adds back half and the high shelf takes
    // off as much again.
    for (int k = 0; k < 8; ++k)
    {
        // L is the whole loop of line k, delay plus its allpass, so the decay budget covers both.
        const int L = r.fdnDelay[k].getsize() + r.fdnAllpass[k].getsize();
        // pass is the log10 gain of one trip: at 48 kHz with t = 2 s it is -3L/96000, i.e. a loss
        // of 60L/96000 dB.
        const float pass = (static_cast<float> (L) * -3.0f) / (48000.0f * 2.0f);
        // lowDb works out to 20·(pass/2)·(1−2) = −10·pass, a boost because pass is negative;
        // highDb to 20·(pass/0.5)·0.5 = 20·pass, a cut. The float route is fixed because the
        // coefficients are compared with EXPECT_EQ.
        const float lowDb = static_cast<float> (
            static_cast<double> (logf (powf (10.0f, (pass / 2.0f) * (1.0f - 2.0f)))) * 20.0 / double (logf (10.0f)));
        const float highDb = static_cast<float> (
            static_cast<double> (logf (powf (10.0f, (pass / 0.5f) * (1.0f - 0.5f)))) * 20.0 / double (logf (10.0f)));
        biquad low, high;
        low.setLowShelf (r.getLowCrossover(), lowDb, 1.0f, 48000.0f);
        high.setHighShelf (r.getHighCrossover(), highDb, 1.0f, 48000.0f);
        EXPECT_EQ (r.lowShelves[k].b0, low.b0) << k;
        EXPECT_EQ (r.lowShelves[k].a2, low.a2) << k;
        EXPECT_EQ (r.highShelves[k].b1, high.b1) << k;
        EXPECT_EQ (r.highShelves[k].a1, high.a1) << k;
        EXPECT_NEAR (lowDb, 20.0 * pass * -0.5, 1e-4);
        EXPECT_NEAR (highDb, 20.0 * pass, 1e-4);
        // The broadband feedback ignores the multipliers: 10^pass times 0.35355338, which equals
        // 1/sqrt(8).
        EXPECT_EQ (r.fdnDelay[k].feedback, powf (10.0f, pass) * 0.35355338f);
    }
}

TEST (Zrev2, CrossoversClampAndHighCrossoverFollowsDamping)
{
    zrev2_f r;
    r.setHighCrossover (30000.0f);
    // 24000 Hz is half the default rate; high crossover and damping frequency are one value, so
    // setting either moves the other.
    EXPECT_EQ (r.getHighCrossover(), 24000.0f);
    EXPECT_EQ (r.getDampingFreq(), 24000.0f);
    r.setDampingFreq (5000.0f);
    EXPECT_EQ (r.getHighCrossover(), 5000.0f);
    r.setLowCrossover (-10.0f);
    // Negative crossovers clamp to 0.
    EXPECT_EQ (r.getLowCrossover(), 0.0f);

    // Below 1 Hz the shelves use 1 Hz.
    zrev2_f a, b;
    a.setLowCrossover (0.5f);
    b.setLowCrossover (1.0f);
    // The stored value stays 0.5 and only the shelf design uses the 1 Hz floor, so the two reverbs
    // get identical coefficients.
    EXPECT_EQ (a.getLowCrossover(), 0.5f);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (a.lowShelves[k].b0, b.lowShelves[k].b0);
        EXPECT_EQ (a.lowShelves[k].a1, b.lowShelves[k].a1);
    }
}

TEST (Zrev2, InputDiffusionSetsAllTwentyAllpasses)
{
    zrev2_f r;
    // Every input allpass in both chains takes the negated diffusion as its feedback.
    r.setInputDiffusion (0.5f);
    EXPECT_EQ (r.getInputDiffusion(), 0.5f);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (r.inputAllpassL[i].feedback, -0.5f);
        EXPECT_EQ (r.inputAllpassR[i].feedback, -0.5f);
    }
}

TEST (Zrev2, RecalculateRunsSetDecayFiveTimes)
{
    decayCounter r;
    // Cleared so that only calls made by the setters below are counted.
    r.decays = 0;
    r.setRoomScale (0.5f);
    // Recalculation after a room-scale change calls the virtual setDecay five times, and each call
    // reaches the override.
    EXPECT_EQ (r.decays, 5);
    r.decays = 0;
    r.setLowCrossover (300.0f);
    r.setHighMultiplier (0.7f);
    // setLowCrossover and setHighMultiplier each lead to exactly one setDecay run.
    EXPECT_EQ (r.decays, 2);
}

TEST (Zrev2, NonPositiveCountWritesNothing)
{
    zrev2_f r;
    // Outputs are primed with 7 so that any write would show; counts of 0 and -1 must both leave
    // them alone.
    std::vector<float> in (8, 0.5f), outL (8, 7.0f), outR (8, 7.0f);
    r.processStereo (in.data(), in.data(), outL.data(), outR.data(), 0);
    r.processStereo (in.data(), in.data(), outL.data(), outR.data(), -1);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE (outL[i] == 7.0f && outR[i] == 7.0f);
    // LFO step counters still at 0 show that no sample was processed.
    EXPECT_EQ (r.wanderLfo.count, 0);
    EXPECT_EQ (r.lfo1.count, 0);
}

TEST (Zrev2, ModeFortyProcessesLikeTheBase)
{
    zrev2_f extended;
    zrev_f base;
    // Shared settings go through the revbase_f interface so both reverbs get identical values.
    for (revbase_f* r : {static_cast<revbase_f*> (&extended), static_cast<revbase_f*> (&base)})
    {
        r->setSampleRate (44100.0f);
        r->setRoomScale (0.7f);
        r->setPreDelayMs (3.0f);
        r->setWidth (0.6f);
    }
    extended.setDecay (4.0f);
    base.setDecay (4.0f);
    extended.setDiffusion (0.7f);
    base.setDiffusion (0.7f);
    // In mode 40 the extended reverb must produce exactly the samples of zrev_f with the same
    // settings.
    extended.setModeNumber (40);
    const auto inL = testhelpers::noise (9000, 21), inR = testhelpers::noise (9000, 22);
    const auto a = processWhole (extended, inL, inR);
    const auto b = processWhole (base, inL, inR);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // Back in its own mode it sounds different.
    extended.setModeNumber (0);
    // Both reverbs are muted so the second run starts from cleared state, and only the mode can
    // explain a difference.
    base.mute();
    extended.mute();
    const auto c = processWhole (extended, inL, inR);
    const auto d = processWhole (base, inL, inR);
    EXPECT_NE (c.left, d.left);
}

TEST (Zrev2, MuteSilencesEverythingAndRestartsTheOscillators)
{
    zrev2_f r;
    processWhole (r, testhelpers::noise (20000, 1), testhelpers::noise (20000, 2));
    r.mute();
    EXPECT_TRUE (networkIsSilent (r));
    EXPECT_EQ (testhelpers::peak (r.wanderCombL.buffer.get(), static_cast<std::size_t> (r.wanderCombL.size)), 0.0f);
    EXPECT_EQ (r.lowShelves[3].y1, 0.0f);
    EXPECT_EQ (r.highShelves[5].x2, 0.0f);
    // Each oscillator's first step after mute returns 0, the sine of a restarted phase times its
    // depth.
    EXPECT_EQ (r.lfo1.step (r.lfoDepth, r.lfo1Smoother), 0.0f);
    EXPECT_EQ (r.lfo2.step (r.lfoDepth, r.lfo2Smoother), 0.0f);
    EXPECT_EQ (r.wanderLfo.step (r.wanderLfoDepth, r.wanderLfoSmoother), 0.0f);
    // Muted again because the step calls above advanced the oscillators and smoothers.
    r.mute();
    // 30000 silent input samples must give exactly zero output, so no state anywhere in the signal
    // path survived the mute.
    const auto out = processWhole (r, std::vector<float> (30000), std::vector<float> (30000));
    EXPECT_EQ (testhelpers::peak (out.left), 0.0f);
    EXPECT_EQ (testhelpers::peak (out.right), 0.0f);
}

TEST (Zrev2, InPlaceEqualsOutOfPlace)
{
    zrev2_f a, b;
    auto inL = testhelpers::noise (6000, 31), inR = testhelpers::noise (6000, 32);
    const auto separate = processWhole (a, inL, inR);
    // The output pointers alias the inputs, so each input sample must be read before its output
    // slot is written.
    b.processStereo (inL.data(), inR.data(), inL.data(), inR.data(), static_cast<int> (inL.size()));
    EXPECT_EQ (inL, separate.left);
    EXPECT_EQ (inR, separate.right);
}

TEST (Zrev2, BlockSplitDoesNotChangeTheOutput)
{
    zrev2_f a, b;
    const auto inL = testhelpers::noise (5000, 41), inR = testhelpers::noise (5000, 42);
    const auto whole = processWhole (a, inL, inR);
    std::vector<float> outL (5000), outR (5000);
    auto l = inL, r = inR;
    // Blocks of 1024, 1024, 1024, 1024 and 904 samples. State carries across calls, so the split
    // run must equal the single call exactly.
    for (int start = 0; start < 5000; start += 1024)
        b.processStereo (l.data() + start, r.data() + start, outL.data() + start, outR.data() + start,
                         std::min (1024, 5000 - start));
    EXPECT_EQ (outL, whole.left);
    EXPECT_EQ (outR, whole.right);
}

// With no wander depth the combs add nothing: the comb length must not matter.
TEST (Zrev2, ZeroWanderDepthPassesTheTapsUnchanged)
{
    zrev2_f a, b;
    a.setWanderDelayMs (22.0f);
    b.setWanderDelayMs (3.0f);
    for (zrev2_f* r : {&a, &b})
    {
        // Depth is zeroed before mute so both reverbs start from cleared state.
        r->wanderLfoDepth = 0.0f;
        r->mute();
    }
    const auto inL = testhelpers::noise (8000, 51), inR = testhelpers::noise (8000, 52);
    const auto x = processWhole (a, inL, inR);
    const auto y = processWhole (b, inL, inR);
    EXPECT_EQ (x.left, y.left);
    EXPECT_EQ (x.right, y.right);

    // Continuing from their states with depth 0.8, the two comb lengths now must change the
    // output.
    a.wanderLfoDepth = 0.8f;
    b.wanderLfoDepth = 0.8f;
    const auto u = processWhole (a, inL, inR);
    const auto v = processWhole (b, inL, inR);
    EXPECT_NE (u.left, v.left);
}

TEST (Zrev2, RoomScaleClearsTheNetworkButCrossoverChangesDoNot)
{
    zrev2_f r;
    processWhole (r, testhelpers::noise (20000, 61), testhelpers::noise (20000, 62));
    // None of these setters clears the network, which still rings from the noise.
    r.setLowCrossover (300.0f);
    r.setHighCrossover (5000.0f);
    r.setLowMultiplier (1.5f);
    r.setHighMultiplier (0.4f);
    r.setInputDiffusion (0.6f);
    r.setDiffusion (0.5f);
    r.setDecay (3.0f);
    EXPECT_FALSE (networkIsSilent (r));
    // Reads the comb from its index onward and wraps around, so the comparison holds even if
    // recalculation moves the index, as long as the order is kept.
    const auto oldestFirst = [] (const comb& c)
    {
        std::vector<float> v;
        for (int i = 0; i < c.size; ++i)
            v.push_back (c.buffer[static_cast<std::size_t> ((c.index + i) % c.size)]);
        return v;
    };
    const auto combContent = oldestFirst (r.wanderCombL);
    ASSERT_GT (testhelpers::peak (combContent), 0.0f);
    // Passing the current room scale still triggers a full recalculation, which clears the FDN and
    // the input allpasses.
    r.setRoomScale (1.0f); // unchanged value
    EXPECT_TRUE (networkIsSilent (r));
    // The wander combs keep their content, in order, across the recalculation.
    EXPECT_EQ (oldestFirst (r.wanderCombL), combContent);
}

TEST (Zrev2, ProcessingDoesNotAllocate)
{
    zrev2_f r;
    auto inL = testhelpers::noise (4096, 1), inR = testhelpers::noise (4096, 2);
    std::vector<float> outL (4096), outR (4096);
    // Counts every allocation until the end of the test, so the setters and mute below are covered
    // as well as processStereo.
    testhelpers::ScopedAllocationCount count;
    r.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 4096);
    // Only coefficient and mode setters are included; room scale and sample rate, which resize
    // lines, are not.
    r.setDecay (5.0f);
    r.setLowCrossover (250.0f);
    r.setHighMultiplier (0.8f);
    r.setInputDiffusion (0.7f);
    r.setWanderLfoFreq (3.0f);
    r.setModeNumber (40);
    r.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), 4096);
    r.mute();
    EXPECT_EQ (count.count(), 0u);
}

namespace
{
// Allocation hook that receives the float count of each requested buffer. It refuses only 241, the
// comb size for 5 ms at 48 kHz, and lets every other request through.
void refuseCombs (std::size_t floats)
{
    if (floats == 241)
        throw std::bad_alloc();
}
} // namespace

TEST (Zrev2, FailedWanderAllocationKeepsTheCombs)
{
    zrev2_f r;
    setAllocationHook (refuseCombs);
    testing::internal::CaptureStderr();
    // The failing setsize prints its message to stderr and rethrows to the caller.
    EXPECT_THROW (r.setWanderDelayMs (5.0f), std::bad_alloc);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The hook is cleared right after the throwing call so that later allocations proceed
    // normally.
    setAllocationHook (nullptr);
    EXPECT_EQ (printed, "comb::setsize(241) bad_alloc\n");
    // Both combs keep their 1061-sample buffers from construction, so neither was replaced.
    EXPECT_EQ (r.wanderCombL.size, 1061);
    EXPECT_EQ (r.wanderCombR.size, 1061);
}

namespace
{
// A late reverb with a 10 ms pre-delay and history for 250 ms, rung by 0.5 s of noise.
std::unique_ptr<zrev2_f> rungWithReserve()
{
    auto r = std::make_unique<zrev2_f>();
    // The reserve is set before the pre-delay so the line is sized for 250 ms (12000 samples at 48
    // kHz); moves within it can then reuse history without allocating.
    r->preDelayReserveMs = 250.0f;
    r->setPreDelayMs (10.0f);
    // 24000 samples of noise (0.5 s) fill the history that the moves will read.
    processWhole (*r, testhelpers::noise (24000, 1), testhelpers::noise (24000, 2));
    return r;
}
} // namespace

// A pre-delay move crossfades linearly, sample by sample, from the read at the old length to
// the read at the new one (which is real history, not silence), allocating nothing; then it is
// the new length exactly.
TEST (Zrev2, PreDelayMoveCrossfadesFromTheOldReadToTheNewOne)
{
    // Three identical reverbs: one stays at 10 ms, one moves to 20 ms within a single sample, and
    // one fades over 480 samples.
    auto held = rungWithReserve(), atOnce = rungWithReserve(), faded = rungWithReserve();
    atOnce->movePreDelayMs (20.0f, 1);
    {
        testhelpers::ScopedAllocationCount count;
        faded->movePreDelayMs (20.0f, 480);
        EXPECT_EQ (count.count(), 0u);
    }
    // The 20 ms target, 960 samples, is reported at once, before the fade runs.
    EXPECT_EQ (faded->getPreDelaySamples(), 960);
    const auto tail = std::vector<float> (2400, 0.0f);
    const auto a = processWhole (*held, tail, tail);
    const auto b = processWhole (*atOnce, tail, tail);
    const auto c = processWhole (*faded, tail, tail);
    EXPECT_GT (testhelpers::rms (b.left.data(), 480), 1e-3); // the new read is not silence
    for (size_t i = 0; i < 480; ++i)
    {
        // The weight reaches 1 at i = 479, so the last fade sample already equals the new read;
        // for example, i = 239 gives t = 0.5.
        const float t = static_cast<float> (i + 1) / 480.0f;
        ASSERT_NEAR (c.left[i], a.left[i] + (b.left[i] - a.left[i]) * t, 1e-6f) << i;
        ASSERT_NEAR (c.right[i], a.right[i] + (b.right[i] - a.right[i]) * t, 1e-6f) << i;
    }
    for (size_t i = 480; i < tail.size(); ++i)
    {
        ASSERT_EQ (c.left[i], b.left[i]) << i;
        ASSERT_EQ (c.right[i], b.right[i]) << i;
    }
}

// A move arriving during a crossfade waits for it to end and then crossfades on from there,
// whatever the block size; a length beyond the reserve re-sizes at once.
TEST (Zrev2, PreDelayMoveDuringACrossfadeFollowsItAndBeyondTheReserveResizes)
{
    auto queued = rungWithReserve(), stepped = rungWithReserve();
    const auto quiet = std::vector<float> (480, 0.0f);
    // This starts a 480-sample fade to 20 ms, but only 100 samples of it run before the second
    // move to 5 ms (240 samples).
    queued->movePreDelayMs (20.0f, 480);
    auto first = processWhole (*queued, std::vector<float> (100, 0.0f), std::vector<float> (100, 0.0f));
    queued->movePreDelayMs (5.0f, 480);
    // The reported length is already the latest target, although 380 samples of the first fade
    // remain.
    EXPECT_EQ (queued->getPreDelaySamples(), 240);
    // This reverb makes the same two moves, each fade completed within its own 480-sample block.
    stepped->movePreDelayMs (20.0f, 480);
    const auto s1 = processWhole (*stepped, quiet, quiet);
    stepped->movePreDelayMs (5.0f, 480);
    const auto s2 = processWhole (*stepped, quiet, quiet);
    // 100 + 860 = 960 samples, the same span as the two blocks, so equal output shows the second
    // fade began exactly when the first ended.
    const auto rest = processWhole (*queued, std::vector<float> (860, 0.0f), std::vector<float> (860, 0.0f));
    first.left.insert (first.left.end(), rest.left.begin(), rest.left.end());
    auto expected = s1.left;
    expected.insert (expected.end(), s2.left.begin(), s2.left.end());
    EXPECT_EQ (first.left, expected);
    EXPECT_FALSE (queued->isPreDelayFading());

    // 300 ms exceeds the 250 ms reserve, so the line resizes to 0.3 × 48000 = 14400 samples and no
    // fade starts.
    queued->movePreDelayMs (300.0f, 480);
    EXPECT_FALSE (queued->isPreDelayFading());
    EXPECT_EQ (queued->wetDelayL.size, 14400);
}
