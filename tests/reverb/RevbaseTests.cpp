/*
 * Exercises revbase_f through probe, a minimal subclass whose recalculate and mute overrides count
 * their calls and then defer to the base. The tests show which setters reject invalid input and
 * which ones trigger recalculate and mute. They also show how the pre-delay moves between
 * milliseconds and samples, with positive values sizing the wet delays and negative values sizing
 * the dry delays. Further tests cover how wet gain and width become wet1 and wet2, how sizes are
 * scaled and rounded up to primes, the exact configuration printout, and what a refused allocation
 * through the allocation hook leaves behind.
 */
#include "reverb/allocation.h"
#include "reverb/revbase.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>
#include <string>

using namespace reverb;

namespace
{
// The smallest concrete reverb: counts the virtual recalculate and mute calls it receives.
class probe : public revbase_f
{
public:
    // Incremented by the overrides below, which still call the base versions, so counting leaves
    // the behaviour under test unchanged.
    int recalculations = 0;
    int mutes = 0;

    void recalculate() override
    {
        ++recalculations;
        revbase_f::recalculate();
    }
    void mute() override
    {
        ++mutes;
        revbase_f::mute();
    }
    // None of these tests process audio, so this override does nothing.
    void processStereo (float*, float*, float*, float*, int) override {}
};

float runDelay (delay& d, float x) { return d.process (x); }
} // namespace

TEST (Revbase, Defaults)
{
    probe r;
    EXPECT_EQ (r.getSampleRate(), 48000.0f);
    EXPECT_EQ (r.getTotalSampleRate(), 48000.0f);
    EXPECT_EQ (r.getRoomScale(), 1.0f);
    EXPECT_EQ (r.getTotalFactor(), 48000.0f);
    EXPECT_EQ (r.getWetGain(), 1.0f);
    EXPECT_EQ (r.getWetDb(), 0.0f);
    EXPECT_EQ (r.getDryGain(), 1.0f);
    EXPECT_EQ (r.getDryDb(), 0.0f);
    EXPECT_EQ (r.getWidth(), 1.0f);
    EXPECT_EQ (r.wet1, 1.0f);
    EXPECT_EQ (r.wet2, 0.0f);
    EXPECT_EQ (r.getPreDelaySamples(), 0);
    EXPECT_EQ (r.getPreDelayMs(), 0.0f);
    EXPECT_EQ (r.getLatency(), 0);
    EXPECT_TRUE (r.getPrimeSizes());
    EXPECT_FALSE (r.getMuteOnChange());
    EXPECT_EQ (r.getModeNumber(), 0);
    EXPECT_EQ (r.wetDelayL.size, 0);
    EXPECT_EQ (r.dryDelayR.size, 0);
    EXPECT_EQ (r.wetDelayL.buffer, nullptr); // the base allocates nothing
    EXPECT_EQ (r.recalculations, 0);
}

TEST (Revbase, SampleRateAndRoomScaleRecalculateThroughTheSubclass)
{
    probe r;
    // Zero, negative and NaN rates and room scales are ignored, and none of them triggers a
    // recalculation.
    r.setSampleRate (0.0f);
    r.setSampleRate (-1.0f);
    r.setSampleRate (std::numeric_limits<float>::quiet_NaN());
    r.setRoomScale (0.0f);
    r.setRoomScale (-2.0f);
    EXPECT_EQ (r.recalculations, 0);
    EXPECT_EQ (r.getSampleRate(), 48000.0f);
    EXPECT_EQ (r.getRoomScale(), 1.0f);

    r.setSampleRate (44100.0f);
    r.setRoomScale (0.8f);
    EXPECT_EQ (r.recalculations, 2);
    EXPECT_EQ (r.mutes, 0);
    // The total factor is the sample rate times the room scale.
    EXPECT_EQ (r.getTotalFactor(), 44100.0f * 0.8f);

    r.setMuteOnChange (true);
    EXPECT_TRUE (r.getMuteOnChange());
    // With mute-on-change set, each setter also mutes, even when it repeats the current room scale
    // of 0.8.
    r.setRoomScale (0.8f);
    r.setSampleRate (96000.0f);
    EXPECT_EQ (r.recalculations, 4);
    EXPECT_EQ (r.mutes, 2);
}

TEST (Revbase, PreDelayConversions)
{
    probe r;
    r.setPreDelayMs (10.0f);
    // 10 ms at 48 kHz gives 480 samples, and that many samples size both wet delays.
    EXPECT_EQ (r.getPreDelaySamples(), 480);
    EXPECT_EQ (r.getPreDelayMs(), 10.0f);
    EXPECT_EQ (r.wetDelayL.size, 480);
    EXPECT_EQ (r.wetDelayR.size, 480);
    EXPECT_EQ (r.dryDelayL.size, 0);

    probe s;
    s.setSampleRate (44100.0f);
    s.setPreDelaySamples (25);
    // 25 samples at 44.1 kHz is 25 * 1000 / 44100, which is 0.5668934 ms.
    EXPECT_EQ (s.getPreDelayMs(), 0.5668934f);
    EXPECT_EQ (s.wetDelayL.size, 25);
    // The stored milliseconds times the rate lands just below 25 and truncates.
    s.recalculate();
    EXPECT_EQ (s.getPreDelaySamples(), 24);
    EXPECT_EQ (s.wetDelayR.size, 24);

    probe t;
    t.setPreDelaySamples (-100);
    // A negative pre-delay delays the dry path by its magnitude instead, and the wet delays get
    // size 0.
    EXPECT_EQ (t.dryDelayL.size, 100);
    EXPECT_EQ (t.dryDelayR.size, 100);
    EXPECT_EQ (t.wetDelayL.size, 0);
    EXPECT_EQ (t.getPreDelayMs(), -100.0f * 1000.0f / 48000.0f);
    EXPECT_LT (t.getPreDelayMs(), 0.0f);

    // Recalculating at another rate keeps the milliseconds and re-derives the samples.
    probe u;
    u.setPreDelayMs (10.0f);
    u.setSampleRate (96000.0f);
    // The stored 10 ms at 96 kHz gives 960 samples.
    EXPECT_EQ (u.getPreDelaySamples(), 960);
    EXPECT_EQ (u.wetDelayL.size, 960);
}

TEST (Revbase, ReapplyingThePreDelayKeepsTheDelayedSignal)
{
    probe r;
    r.setPreDelaySamples (4);
    runDelay (r.wetDelayL, 1.0f);
    // Reapplying the same pre-delay, and recalculating for a new room scale, keep the size at 4
    // and leave the buffered sample in place.
    r.setPreDelayMs (r.getPreDelayMs());
    r.setRoomScale (0.5f);
    EXPECT_EQ (r.wetDelayL.size, 4);
    float outputs[4];
    for (float& o : outputs)
        o = runDelay (r.wetDelayL, 0.0f);
    EXPECT_EQ (outputs[3], 1.0f); // four calls after it entered
    r.mute();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (runDelay (r.wetDelayL, 0.0f), 0.0f);
}

TEST (Revbase, LevelsAndWidthGains)
{
    struct Case
    {
        float width, wetGain, wet1, wet2;
    };
    // In each row, wet1 = wetGain * (1 + width) / 2 and wet2 = wetGain * (1 - width) / 2. For
    // example, width 0.2 and gain 0.5 give 0.3 and 0.2.
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.5f, 0.5f}, {-1.0f, 1.0f, 0.0f, 1.0f},
        {0.2f, 0.5f, 0.3f, 0.2f}, {0.5f, 2.0f, 1.5f, 0.5f},
    };
    for (const auto& c : cases)
    {
        probe r;
        r.setWetGain (c.wetGain);
        r.setWidth (c.width);
        EXPECT_EQ (r.getWidth(), c.width);
        EXPECT_FLOAT_EQ (r.wet1, c.wet1) << c.width << ", " << c.wetGain;
        EXPECT_FLOAT_EQ (r.wet2, c.wet2) << c.width << ", " << c.wetGain;
    }

    probe r;
    r.setWetDb (-6.0f);
    EXPECT_EQ (r.getWetGain(), 0.5011872f);
    EXPECT_EQ (r.wet1, 0.5011872f);
    r.setWetGain (0.5f);
    EXPECT_EQ (r.getWetDb(), -6.0206f);
    r.setDryDb (-6.0f);
    EXPECT_EQ (r.getDryGain(), 0.5011872f);
    r.setDryGain (0.5f);
    EXPECT_EQ (r.getDryDb(), -6.0206f);
    // A gain of 0 has no logarithm; it is recorded as -100 dB (silence).
    r.setWetGain (0.0f);
    r.setDryGain (0.0f);
    EXPECT_EQ (r.getWetDb(), -100.0f);
    EXPECT_EQ (r.getDryDb(), -100.0f);
    EXPECT_EQ (r.wet1, 0.0f);
}

TEST (Revbase, ClampToNyquist)
{
    probe r;
    // Negative and NaN frequencies clamp to 0, and anything above half the sample rate clamps to
    // half the rate.
    EXPECT_EQ (r.clampToNyquist (-5.0f), 0.0f);
    EXPECT_EQ (r.clampToNyquist (30000.0f), 24000.0f);
    EXPECT_EQ (r.clampToNyquist (1000.0f), 1000.0f);
    EXPECT_EQ (r.clampToNyquist (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    r.setSampleRate (44100.0f);
    EXPECT_EQ (r.clampToNyquist (30000.0f), 22050.0f);
}

TEST (Revbase, ScaledSizes)
{
    struct Case
    {
        float a, b;
        int size, primeSize;
    };
    // The size is a * b truncated, so 0.020346 * 48000 = 976.6 gives 976, raised to the prime 977.
    // Zero, negative, NaN and out-of-int-range products all give 1.
    const Case cases[] = {
        {0.020346f, 48000.0f, 976, 977},
        {0.0f, 48000.0f, 1, 1},
        {0.001f, 44100.0f, 44, 47},
        {0.001f, 48000.0f, 48, 53},
        {0.132783f, 48000.0f, 6373, 6373},
        {-1.0f, 48000.0f, 1, 1},
        {1.0e10f, 1.0f, 1, 1}, // past the int range
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1, 1},
    };
    for (const auto& c : cases)
    {
        probe r;
        EXPECT_EQ (r.scaledSize (c.a, c.b), c.size) << c.a << " * " << c.b;
        EXPECT_EQ (r.scaledPrimeSize (c.a, c.b), c.primeSize) << c.a << " * " << c.b;
        r.setPrimeSizes (false);
        EXPECT_FALSE (r.getPrimeSizes());
        // With prime sizes off, scaledPrimeSize returns the plain scaled size.
        EXPECT_EQ (r.scaledPrimeSize (c.a, c.b), c.size) << c.a << " * " << c.b;
    }
    probe r;
    const float b = 38400.0f / 34125.0f;
    // 617 * 38400 / 34125 is about 694.3, which truncates to 694; the next prime is 701.
    EXPECT_EQ (r.scaledSize (617, b), 694);
    EXPECT_EQ (r.scaledPrimeSize (617, b), 701);
}

TEST (Revbase, PrintConfig)
{
    probe r;
    testing::internal::CaptureStderr();
    r.printConfig();
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "*** revbase config ***\nFs = 48000.000000[Hz]\nWet 1.000000 Dry 1.000000 Width 1.000000\n");
}

namespace
{
// Requests over 300 floats throw, so the earlier 200-sample pre-delay succeeds and the later
// 480-sample one fails.
void refuseLargeBuffers (std::size_t floats)
{
    if (floats > 300)
        throw std::bad_alloc();
}
} // namespace

TEST (Revbase, FailedPreDelayAllocationPassesOutAndKeepsTheSizesSetSoFar)
{
    probe r;
    r.setPreDelaySamples (200);
    setAllocationHook (refuseLargeBuffers);
    testing::internal::CaptureStderr();
    EXPECT_THROW (r.setPreDelayMs (10.0f), std::bad_alloc);
    const std::string printed = testing::internal::GetCapturedStderr();
    // The hook is removed before the checks so that later allocations are not refused.
    setAllocationHook (nullptr);
    // The failing size is reported on stderr and the bad_alloc still reaches the caller.
    EXPECT_EQ (printed, "delay::setsize(480) bad_alloc\n");
    // The left wet delay failed first, so neither wet delay changed.
    EXPECT_EQ (r.wetDelayL.size, 200);
    EXPECT_EQ (r.wetDelayR.size, 200);
    // The sample count is already updated to 480, even though both wet buffers kept their
    // 200-sample size.
    EXPECT_EQ (r.getPreDelaySamples(), 480);
}
