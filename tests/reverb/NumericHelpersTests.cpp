/*
 * Checks the small numeric helpers the reverb relies on, and the float rules the library must be
 * built with. The flush cases show that normal values and both signed zeros pass unchanged, while
 * subnormals, infinities and NaNs of either sign become +0. The prime cases pin down the edges of
 * isPrime and nextPrime up to the int limit. The decibel values are compared exactly as floats.
 * The last two tests show that each multiply and add is rounded on its own and that the NaN
 * clean-up is not optimised away.
 */
#include "reverb/filters.h"
#include "reverb/flush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace reverb;

namespace
{
// Comparing bit patterns rather than values tells -0.0f apart from +0.0f, and stops a NaN result
// from ever matching an expected value.
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; }
} // namespace

TEST (Flush, KeepsNormalsAndZerosAndClearsEverythingElse)
{
    using L = std::numeric_limits<float>;
    struct Case
    {
        float in, out;
    };
    const Case cases[] = {
        {1.0f, 1.0f},
        {-0.25f, -0.25f},
        {L::min(), L::min()},
        {-L::min(), -L::min()},
        {L::max(), L::max()},
        {-0.0f, -0.0f},
        {0.0f, 0.0f},
        {L::denorm_min(), 0.0f},
        {-L::denorm_min(), 0.0f},
        {L::min() * 0.5f, 0.0f},
        {L::infinity(), 0.0f},
        {-L::infinity(), 0.0f},
        {L::quiet_NaN(), 0.0f},
        {-L::quiet_NaN(), 0.0f},
        {L::signaling_NaN(), 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_TRUE (sameBits (flush (c.in), c.out)) << "input " << c.in << " gave " << flush (c.in);
}

TEST (IsPrime, AcceptsOneTwoAndOddNumbersWithoutOddDivisors)
{
    struct Case
    {
        int n;
        bool prime;
    };
    // 2147483647 is the int maximum. 2147117569 is 46337 squared, so it has no divisor below its
    // square root other than 46337 itself.
    const Case cases[] = {{1, true},          {2, true},   {3, true},    {17, true},  {977, true},
                          {2147483647, true}, {0, false},  {4, false},   {9, false},  {15, false},
                          {25, false},        {49, false}, {976, false}, {-3, false}, {1057, false} /* 7 * 151 */,
                          {2147117569, false} /* 46337 squared */};
    for (const auto& c : cases)
        EXPECT_EQ (isPrime (c.n), c.prime) << c.n;
}

TEST (IsPrime, NextPrimeSearchesUpwardsAndStopsAtTheIntLimit)
{
    EXPECT_EQ (nextPrime (976), 977);
    EXPECT_EQ (nextPrime (977), 977);
    EXPECT_EQ (nextPrime (1056), 1061);
    // The search from 0 stops at 1, because isPrime accepts 1.
    EXPECT_EQ (nextPrime (0), 1);
    // The upward search ends exactly at the int maximum, which is prime.
    EXPECT_EQ (nextPrime (2147483630), 2147483647);
}

TEST (Decibels, ConvertAsPrinted)
{
    EXPECT_EQ (dbToGain (-6.0f), 0.5011872f);
    EXPECT_EQ (dbToGain (0.0f), 1.0f);
    EXPECT_EQ (dbToGain (20.0f), 10.0f);
    EXPECT_EQ (gainToDb (1.0f), 0.0f);
    EXPECT_EQ (gainToDb (0.5f), -6.0206f);
    EXPECT_EQ (gainToDb (10.0f), 20.0f);
}

TEST (ClampAndZeroFill, Basics)
{
    EXPECT_EQ (clamp (-2.0f, -1.0f, 1.0f), -1.0f);
    EXPECT_EQ (clamp (2.0f, -1.0f, 1.0f), 1.0f);
    EXPECT_EQ (clamp (0.5f, -1.0f, 1.0f), 0.5f);
    std::vector<float> v{1.0f, 2.0f, 3.0f, 4.0f};
    zeroFill (v.data(), 3);
    EXPECT_EQ (v, (std::vector<float>{0.0f, 0.0f, 0.0f, 4.0f}));
}

// The reverb's numbers depend on every float operation being rounded on its own. With
// contraction into fused multiply-adds, b0 * x + s below would keep the product's low bits and
// give 2^-24 instead of 0; with fast-math the NaN clean-up could be optimised away.
TEST (FloatSemantics, NoFusedMultiplyAddInTheLibrary)
{
    // Here a * a is exactly 1 + 2^-11 + 2^-24. Rounded on its own, the 2^-24 is a tie that goes to
    // the even neighbour 1 + 2^-11, which s then cancels exactly.
    const float a = 1.0f + std::ldexp (1.0f, -12);
    firstorder f;
    f.b0 = a;
    f.b1 = 0.0f;
    f.a1 = 0.0f;
    f.s = -(1.0f + std::ldexp (1.0f, -11));
    EXPECT_EQ (f.process (a), 0.0f);

    // The same through the biquad's sum (b1 x1 + b2 x2) + b0 x - (a1 y1 + a2 y2).
    biquad b;
    b.b1 = a;
    b.x1 = a;
    b.a1 = 1.0f;
    b.y1 = 1.0f + std::ldexp (1.0f, -11);
    EXPECT_EQ (b.process (0.0f), 0.0f);
}

TEST (FloatSemantics, NaNCleanUpSurvivesOptimisation)
{
    // The volatile keeps 0 / 0 from being folded at compile time, so the NaN is produced while the
    // test runs.
    volatile float zero = 0.0f;
    firstorder f;
    f.setLowPass (1000.0f, 48000.0f);
    EXPECT_EQ (f.process (zero / zero), 0.0f);
    EXPECT_EQ (f.s, 0.0f);
}
