/*
 * Checks a ducker that lowers a wet buffer's gain from the level of a key buffer. The tests cover
 * where ducking starts, the settled reduction along the knee and ratio, and the release's
 * per-sample shape. They also cover one gain for all channels, what prepare resets, the release
 * floor, the caller's floating-point mode, no allocation in process, and a key smaller than the
 * wet buffer. The helpers build constant or seeded-noise buffers, and the comparisons are exact to
 * the sample.
 */
#include <gtest/gtest.h>

#include "processor/FocusDucker.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <cmath>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <vector>

namespace
{
// Every channel holds the same value, so a constant key sits at one steady level from its first
// sample.
juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

// Each channel's seed is offset by its index, so the channels carry different noise.
juce::AudioBuffer<float> noiseBuffer (int channels, int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto n = testhelpers::noise ((size_t)samples, seed + (std::uint32_t)c, 0.3f);
        std::copy (n.begin(), n.end(), b.getWritePointer (c));
    }
    return b;
}

// Compares exactly, sample by sample, over a's channels and samples; any change to the wet signal
// counts.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}

// The gain a steady key level settles to, in dB, read from a wet signal of ones.
float settledReductionDb (float thresholdDb, float keyLevel)
{
    // One second at 48 kHz with a steady key lets the gain settle. On a wet signal of ones the
    // last output sample is the gain itself, and negating its dB gives a positive reduction: a
    // gain of 0.5 reads as about 6.02 dB.
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    ducker.setParameters (thresholdDb, 4.0f, 1.0f, 100.0f);

    auto key = constant (2, 48000, keyLevel);
    auto wet = constant (2, 48000, 1.0f);
    ducker.process (wet, key);
    return -juce::Decibels::gainToDecibels (wet.getSample (0, 47999));
}
} // namespace

TEST (FocusDucker, ZeroDbThresholdLeavesTheSignalAloneUntilTheKeyExceedsOne)
{
    struct Case
    {
        float keyLevel;
        bool ducked;
    };

    // A key of 1.0 is exactly 0 dB, so it is not over a 0 dB threshold and nothing is ducked. 1.01
    // is about 0.086 dB over.
    for (const auto& tc : {Case{0.0f, false}, Case{0.5f, false}, Case{0.999f, false}, Case{1.0f, false},
                           Case{1.01f, true}, Case{2.0f, true}})
    {
        SCOPED_TRACE (tc.keyLevel);
        FocusDucker ducker;
        ducker.prepare (48000.0, 2);
        ducker.setParameters (0.0f, 4.0f, 1.0f, 250.0f);

        const auto dry = noiseBuffer (2, 4800, 1);
        auto wet = dry;
        ducker.process (wet, constant (2, 4800, tc.keyLevel));

        // Both the output and the reported gain have to agree on whether ducking happened.
        EXPECT_EQ (!identical (wet, dry), tc.ducked);
        EXPECT_EQ (ducker.getGain() < 1.0f, tc.ducked);
    }
}

TEST (FocusDucker, SettledReductionFollowsTheKneeAndRatio)
{
    // Ratio 4 scales the knee by 0.75: quadratic over^2 / 24 below 6 dB over, over - 3 from there.
    struct Case
    {
        float overDb;
        float expectedDb;
    };

    // Traced with the rule above: 3 dB over gives 0.75 × 9 / 24 = 0.28125. 12 dB over gives 0.75 ×
    // (12 − 3) = 6.75, and 30 dB over gives 0.75 × 27 = 20.25.
    for (const auto& tc : {Case{-3.0f, 0.0f}, Case{1.0f, 0.75f / 24.0f}, Case{3.0f, 0.28125f},
                           Case{5.99f, 0.75f * 5.99f * 5.99f / 24.0f}, Case{6.01f, 0.75f * 3.01f}, Case{12.0f, 6.75f},
                           Case{30.0f, 20.25f}})
    {
        SCOPED_TRACE (tc.overDb);
        const float threshold = -20.0f;
        const float key = juce::Decibels::decibelsToGain (threshold + tc.overDb);
        EXPECT_NEAR (settledReductionDb (threshold, key), tc.expectedDb, 2.0e-3f);
    }
}

TEST (FocusDucker, ReductionStepsFromOneAndAnEighthToTwoAndAQuarterDbAtSixDbOver)
{
    // At 6 dB over, the quadratic piece gives 0.75 × 36 / 24 = 1.125 and the linear piece gives
    // 0.75 × 3 = 2.25. The reduction therefore jumps there instead of joining smoothly.
    const float below = settledReductionDb (-30.0f, juce::Decibels::decibelsToGain (-30.0f + 5.999f));
    const float above = settledReductionDb (-30.0f, juce::Decibels::decibelsToGain (-30.0f + 6.001f));

    EXPECT_NEAR (below, 1.125f, 2.0e-3f);
    EXPECT_NEAR (above, 2.25f, 2.0e-3f);
}

TEST (FocusDucker, OnceTheKeyIsQuietTheGainCloses0Point5PercentOfItsDistancePerSample)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 1);
    ducker.setParameters (0.0f, 4.0f, 1.0f, 10.0f);

    // 2000 samples of a loud key, then silence long enough for the envelope to drop below 1.
    juce::AudioBuffer<float> key (1, 6000);
    key.clear();
    juce::FloatVectorOperations::fill (key.getWritePointer (0), 4.0f, 2000);
    auto wet = constant (1, 6000, 1.0f);
    ducker.process (wet, key);

    const float* g = wet.getReadPointer (0);
    // Confirms the loud part really ducked before the release is measured.
    ASSERT_LT (g[1999], 0.7f);

    // The 10 ms release takes the envelope from 4 to 1 within about 670 samples.
    for (int i = 3000; i < 5999; ++i)
        ASSERT_EQ (g[i + 1], 1.0f * 0.004999995f + g[i] * 0.995f) << "sample " << i;

    // At sample 3000 the gain is still climbing and has not yet reached exactly one by the end.
    EXPECT_GT (g[3000], g[2999]);
    EXPECT_LT (g[5999], 1.0f);
}

TEST (FocusDucker, ALoudKeyOnOneChannelDucksEveryChannelAlike)
{
    // Puts the loud key on each channel in turn, so a gain that follows only one channel would
    // fail one of the passes.
    for (int loudChannel : {0, 1})
    {
        SCOPED_TRACE (loudChannel);
        FocusDucker ducker;
        ducker.prepare (48000.0, 2);
        ducker.setParameters (-20.0f, 4.0f, 1.0f, 100.0f);

        juce::AudioBuffer<float> key (2, 2400);
        key.clear();
        const auto n = testhelpers::noise (2400, 5, 0.5f);
        std::copy (n.begin(), n.end(), key.getWritePointer (loudChannel));

        auto wet = constant (2, 2400, 1.0f);
        ducker.process (wet, key);

        // Equal samples on both channels show that one gain drives every channel.
        for (int i = 0; i < 2400; ++i)
            ASSERT_EQ (wet.getSample (0, i), wet.getSample (1, i)) << "sample " << i;
        EXPECT_LT (wet.getSample (0, 2399), 0.5f);
    }
}

TEST (FocusDucker, PrepareResetsGainToOneAndEnvelopesToZero)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    ducker.setParameters (-40.0f, 4.0f, 1.0f, 500.0f);
    auto wet = constant (2, 1000, 1.0f);
    ducker.process (wet, constant (2, 1000, 0.8f));
    ASSERT_LT (ducker.getGain(), 1.0f);
    ASSERT_GT (ducker.getEnvelope (1), 0.0f);

    // Preparing with a new rate and channel count resizes the envelopes to that count and clears
    // them.
    ducker.prepare (44100.0, 3);
    EXPECT_EQ (ducker.getGain(), 1.0f);
    ASSERT_EQ (ducker.getNumEnvelopes(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (ducker.getEnvelope (c), 0.0f);

    // With the previous threshold still set, a quiet key leaves the wet signal untouched again.
    const auto dry = noiseBuffer (3, 512, 2);
    auto wetAfter = dry;
    ducker.process (wetAfter, constant (3, 512, 0.0f));
    EXPECT_TRUE (identical (wetAfter, dry));

    // Zero channels still leaves one envelope.
    ducker.prepare (48000.0, 0);
    EXPECT_EQ (ducker.getNumEnvelopes(), 1);
}

TEST (FocusDucker, ReleaseIsFlooredAtFiveMilliseconds)
{
    auto run = [] (float releaseMs)
    {
        FocusDucker ducker;
        ducker.prepare (48000.0, 1);
        ducker.setParameters (-20.0f, 4.0f, 1.0f, releaseMs);
        juce::AudioBuffer<float> key (1, 4000);
        key.clear();
        juce::FloatVectorOperations::fill (key.getWritePointer (0), 1.0f, 1000);
        auto wet = constant (1, 4000, 1.0f);
        ducker.process (wet, key);
        return wet;
    };

    // The 0 ms and negative settings must match 5 ms exactly, while 6 ms must differ. This places
    // the floor at 5 ms and not above it.
    EXPECT_TRUE (identical (run (0.0f), run (5.0f)));
    EXPECT_TRUE (identical (run (-10.0f), run (5.0f)));
    EXPECT_FALSE (identical (run (6.0f), run (5.0f)));
}

TEST (FocusDucker, PrepareDoesNotLeaveFlushToZeroChangedOnTheCallingThread)
{
    // The calling thread must start with denormals enabled, or the later check after prepare would
    // prove nothing.
    ASSERT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());
#if defined(__SSE__)
    // Control bits only; the low six bits are sticky exception flags that any arithmetic sets.
    const auto before = _mm_getcsr() & ~0x3Fu;
#endif
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    EXPECT_FALSE (juce::FloatVectorOperations::areDenormalsDisabled());
#if defined(__SSE__)
    EXPECT_EQ (_mm_getcsr() & ~0x3Fu, before);
#endif
}

// Counting starts after prepare, so any allocation here comes from setParameters or process.
TEST (FocusDucker, ProcessAndSetParametersDoNotAllocate)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    const auto key = noiseBuffer (2, 256, 3);
    auto wet = noiseBuffer (2, 256, 4);

    testhelpers::ScopedAllocationCount allocations;
    for (int block = 0; block < 8; ++block)
    {
        ducker.setParameters (-30.0f, 4.0f, 1.0f, 200.0f);
        ducker.process (wet, key);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

TEST (FocusDucker, ShorterOrNarrowerKeyCountsAsSilence)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    ducker.setParameters (-20.0f, 4.0f, 1.0f, 50.0f);

    // The key has one channel and half the samples; the missing part is silence.
    auto key = constant (1, 256, 0.0f);
    const auto dry = noiseBuffer (2, 512, 6);
    auto wet = dry;
    ducker.process (wet, key);
    EXPECT_TRUE (identical (wet, dry));

    auto loudKey = constant (1, 256, 1.0f);
    ducker.process (wet, loudKey);
    EXPECT_LT (ducker.getGain(), 1.0f);
    // Channel 1 has no key, so its envelope stays at zero. The gain still drops because the loud
    // channel 0 drives it.
    EXPECT_EQ (ducker.getEnvelope (1), 0.0f);
}
