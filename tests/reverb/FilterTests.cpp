#include "reverb/filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace reverb;

namespace
{
struct Coefficients
{
    float b0, b1, b2, a1, a2;
};

Coefficients of (const biquad& b) { return {b.b0, b.b1, b.b2, b.a1, b.a2}; }

bool operator== (const Coefficients& x, const Coefficients& y)
{
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// Distance in units in the last place between two finite floats of the same sign.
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
} // namespace

TEST (FirstOrder, LowAndHighPassCoefficientsAt1kHz)
{
    firstorder f;
    f.setLowPass (1000.0f, 48000.0f);
    EXPECT_EQ (f.b0, 0.061511774f);
    EXPECT_EQ (f.b1, 0.061511774f);
    EXPECT_EQ (f.a1, 0.8769765f);
    // t itself: b0 = t / (t + 1) only reproduces from the exact float t.
    EXPECT_EQ (tanf (static_cast<float> (1000.0 * 3.141592653589793 / 48000.0)), 0.065543465f);

    f.setHighPass (1000.0f, 48000.0f);
    EXPECT_EQ (f.b0, 0.9384883f);
    EXPECT_EQ (f.b1, -0.9384883f);
    EXPECT_EQ (f.a1, 0.8769765f);
}

TEST (FirstOrder, ConstantInputSettlesAtDcGain)
{
    firstorder lp, hp;
    lp.setLowPass (1000.0f, 48000.0f);
    hp.setHighPass (1000.0f, 48000.0f);
    float l = 0.0f, h = 1.0f;
    for (int i = 0; i < 2000; ++i)
    {
        l = lp.process (0.75f);
        h = hp.process (0.75f);
    }
    EXPECT_NEAR (l, 0.75f, 1e-6f);
    EXPECT_NEAR (h, 0.0f, 1e-6f);
}

TEST (FirstOrder, SetUpKeepsStateAndMuteClearsIt)
{
    firstorder f;
    f.setLowPass (1000.0f, 48000.0f);
    f.process (1.0f);
    const float s = f.s;
    ASSERT_NE (s, 0.0f);
    f.setLowPass (2000.0f, 48000.0f);
    EXPECT_EQ (f.s, s);
    f.mute();
    EXPECT_EQ (f.s, 0.0f);
}

TEST (FirstOrder, NonFiniteInputLeavesNoTrace)
{
    firstorder f;
    f.setLowPass (1000.0f, 48000.0f);
    EXPECT_EQ (f.process (std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ (f.s, 0.0f);
    EXPECT_GT (f.process (1.0f), 0.0f);
}

TEST (Biquad, AllPassCoefficients)
{
    biquad b;
    b.setAllPass (750.0f, 4.0f, 48000.0f);
    EXPECT_EQ (b.b0, 0.68883693f);
    EXPECT_EQ (b.a2, 0.68883693f);
    EXPECT_EQ (b.b1, -1.6807047f);
    EXPECT_EQ (b.a1, -1.6807047f);
    EXPECT_EQ (b.b2, 1.0f);
}

TEST (Biquad, OutputsZeroUntilSetUp)
{
    biquad b;
    EXPECT_EQ (b.process (1.0f), 0.0f);
    EXPECT_EQ (b.process (-3.0f), 0.0f);
}

TEST (Biquad, ProcessFollowsTheDifferenceEquation)
{
    biquad b;
    b.b0 = 0.5f;
    b.b1 = 0.25f;
    b.b2 = 0.125f;
    b.a1 = -0.5f;
    b.a2 = 0.25f;
    // y0 = 0.5; y1 = 0.25 + 0.5 * 0.5 = 0.5; y2 = 0.125 + 0.5 * 0.5 - 0.25 * 0.5 = 0.25.
    EXPECT_EQ (b.process (1.0f), 0.5f);
    EXPECT_EQ (b.process (0.0f), 0.5f);
    EXPECT_EQ (b.process (0.0f), 0.25f);
    b.mute();
    EXPECT_EQ (b.x1, 0.0f);
    EXPECT_EQ (b.y2, 0.0f);
}

// A 0 dB shelf is the identity: b0 = 1, b1 = a1, b2 = a2. The prescribed precision (1/a0
// rounded to float, the low shelf's b2 formed entirely in float) cannot always give these
// exactly: b0 may come out one unit in the last place below 1 (for instance at 3600 Hz and
// 96 kHz), and the low shelf's b2 one unit off a2 (for instance at 6000 Hz and 48 kHz). So the
// check allows one unit in the last place for b0 and b2; b1 = a1 holds exactly.
TEST (Biquad, ZeroDbShelvesAreTheIdentity)
{
    const float rates[] = {44100.0f, 48000.0f, 96000.0f};
    const float corners[] = {1.0f, 200.0f, 500.0f, 3600.0f, 6000.0f, 20000.0f};
    const float slopes[] = {1.0f, 0.5f, 0.0001f};
    for (const float fs : rates)
        for (const float f : corners)
            for (const float slope : slopes)
                for (const bool low : {true, false})
                {
                    biquad b;
                    if (low)
                        b.setLowShelf (f, 0.0f, slope, fs);
                    else
                        b.setHighShelf (f, 0.0f, slope, fs);
                    SCOPED_TRACE (testing::Message() << (low ? "low" : "high") << " shelf " << f << " Hz, slope "
                                                     << slope << ", fs " << fs);
                    EXPECT_LE (ulps (b.b0, 1.0f), 1);
                    EXPECT_EQ (b.b1, b.a1);
                    EXPECT_LE (ulps (b.b2, b.a2), 1);
                }
}

TEST (Biquad, ShelfCornerAndSlopeAreLimited)
{
    struct Case
    {
        float f, slope, sameAsF, sameAsSlope;
    };
    const Case cases[] = {
        {0.5f, 1.0f, 1.0f, 1.0f},         // corner below 1 Hz acts as 1 Hz
        {-20.0f, 1.0f, 1.0f, 1.0f},       //
        {30000.0f, 1.0f, 24000.0f, 1.0f}, // above half the rate acts as half the rate
        {1000.0f, 2.0f, 1000.0f, 1.0f},   // slope above 1 acts as 1
        {1000.0f, 1e-6f, 1000.0f, 1e-4f}, // slope below 0.0001 acts as 0.0001
        {1000.0f, -1.0f, 1000.0f, 1e-4f}, //
    };
    for (const auto& c : cases)
        for (const float gainDb : {-12.0f, 6.0f})
        {
            biquad low, lowRef, high, highRef;
            low.setLowShelf (c.f, gainDb, c.slope, 48000.0f);
            lowRef.setLowShelf (c.sameAsF, gainDb, c.sameAsSlope, 48000.0f);
            high.setHighShelf (c.f, gainDb, c.slope, 48000.0f);
            highRef.setHighShelf (c.sameAsF, gainDb, c.sameAsSlope, 48000.0f);
            EXPECT_TRUE (of (low) == of (lowRef)) << c.f << " Hz, slope " << c.slope;
            EXPECT_TRUE (of (high) == of (highRef)) << c.f << " Hz, slope " << c.slope;
        }
}

// The shelved band gets the requested gain, the other band stays at unity.
TEST (Biquad, ShelvesHaveTheirGainInTheirBand)
{
    const auto magnitude = [] (const biquad& b, double f, double fs)
    {
        const double w = 2.0 * 3.141592653589793 * f / fs;
        const double cr = std::cos (w), ci = -std::sin (w), c2r = std::cos (2 * w), c2i = -std::sin (2 * w);
        const double nr = b.b0 + b.b1 * cr + b.b2 * c2r, ni = b.b1 * ci + b.b2 * c2i;
        const double dr = 1.0 + b.a1 * cr + b.a2 * c2r, di = b.a1 * ci + b.a2 * c2i;
        return 20.0 * std::log10 (std::sqrt ((nr * nr + ni * ni) / (dr * dr + di * di)));
    };
    biquad low, high;
    low.setLowShelf (500.0f, -9.0f, 1.0f, 48000.0f);
    high.setHighShelf (3600.0f, -9.0f, 1.0f, 48000.0f);
    EXPECT_NEAR (magnitude (low, 5.0, 48000.0), -9.0, 0.05);
    EXPECT_NEAR (magnitude (low, 20000.0, 48000.0), 0.0, 0.05);
    EXPECT_NEAR (magnitude (low, 500.0, 48000.0), -4.5, 0.05);
    EXPECT_NEAR (magnitude (high, 23999.0, 48000.0), -9.0, 0.05);
    EXPECT_NEAR (magnitude (high, 5.0, 48000.0), 0.0, 0.05);
    EXPECT_NEAR (magnitude (high, 3600.0, 48000.0), -4.5, 0.05);
}

TEST (DcBlocker, CutoffCoefficient)
{
    dcblocker d;
    EXPECT_EQ (d.c, 0.9999f);
    d.setCutoff (2.5f, 48000.0f);
    EXPECT_EQ (d.c, 0.99943334f);
    d.setCutoff (2.5f, 44100.0f);
    EXPECT_EQ (d.c, 0.9993833f);
}

TEST (DcBlocker, RemovesDcAndKeepsTheUnflushedState)
{
    dcblocker d;
    d.setCutoff (2.5f, 48000.0f);
    float y = 1.0f;
    for (int i = 0; i < 48000 * 4; ++i)
        y = d.process (1.0f);
    EXPECT_NEAR (y, 0.0f, 1e-6f);

    // A subnormal result is flushed at the output only.
    dcblocker e;
    const float tiny = std::numeric_limits<float>::denorm_min() * 8.0f;
    EXPECT_EQ (e.process (tiny), 0.0f);
    EXPECT_EQ (e.y1, tiny);
    EXPECT_EQ (e.x1, tiny);
}

// Regression: one infinite or NaN input sample used to stay in the states and turn every
// later output into NaN, which the output flush turned into permanent silence.
TEST (DcBlocker, RecoversFromANonFiniteInputSample)
{
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        dcblocker d;
        d.setCutoff (2.5f, 48000.0f);
        d.process (0.5f);
        EXPECT_EQ (d.process (bad), 0.0f);
        EXPECT_TRUE (std::isfinite (d.x1) && std::isfinite (d.y1));
        EXPECT_EQ (d.process (0.25f), 0.25f);
    }
}
