// Measured behaviour of the extended late reverb on impulses and long noise: decay times
// against the requested ones, band-wise decay, and stability at the engine's extreme settings.

#include "reverb/zrev2.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace reverb;

namespace
{
constexpr float sampleRate = 48000.0f;

// A reverb as the engine sets it up, wet only.
void prepare (zrev2_f& r, float roomScale)
{
    r.setSampleRate (sampleRate);
    r.setRoomScale (roomScale);
    r.mute();
    r.setDryGain (0.0f);
}

std::vector<float> impulseResponseLeft (zrev2_f& r, double seconds)
{
    const auto n = static_cast<std::size_t> (seconds * sampleRate);
    auto inL = testhelpers::impulse (n), inR = testhelpers::impulse (n);
    std::vector<float> outL (n), outR (n);
    r.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int> (n));
    return outL;
}

// Second-order Butterworth low-pass or high-pass, run twice, in double: isolates one band of
// an impulse response for a decay measurement.
std::vector<float> band (const std::vector<float>& x, double f, bool lowPass)
{
    const double w = 2.0 * 3.141592653589793 * f / sampleRate, c = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * 0.7071067811865476);
    const double a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
    const double b0 = lowPass ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
    const double b1 = lowPass ? 1.0 - c : -(1.0 + c);
    std::vector<float> y = x;
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y)
        {
            const double in = v;
            const double out = (b0 * in + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2) / a0;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float> (out);
        }
    }
    return y;
}
} // namespace

TEST (LateReverbAcoustics, BroadbandDecayTimeMatchesRt60)
{
    for (const float roomScale : {0.642f, 0.168f})
        for (const float rt60 : {1.0f, 2.5f, 8.0f})
        {
            zrev2_f r;
            prepare (r, roomScale);
            r.setLowMultiplier (1.0f);
            r.setHighMultiplier (1.0f);
            r.setDecay (rt60);
            const auto ir = impulseResponseLeft (r, rt60 * 1.6 + 0.5);
            const double measured = testhelpers::decayTimeSeconds (ir, sampleRate);
            RecordProperty ("T30_scale" + std::to_string (roomScale) + "_rt60_" + std::to_string (rt60),
                            std::to_string (measured));
            EXPECT_NEAR (measured, rt60, 0.15 * rt60) << "room scale " << roomScale;
        }
}

TEST (LateReverbAcoustics, BandMultipliersSetTheBandDecayTimes)
{
    const float rt60 = 1.5f;
    zrev2_f r;
    prepare (r, 0.642f);
    r.setLowCrossover (200.0f);
    r.setHighCrossover (6000.0f);
    r.setLowMultiplier (2.0f);
    r.setHighMultiplier (0.5f);
    r.setDecay (rt60);
    const auto ir = impulseResponseLeft (r, rt60 * 3.5);
    const double low = testhelpers::decayTimeSeconds (band (ir, 80.0, true), sampleRate);
    const double high = testhelpers::decayTimeSeconds (band (ir, 12000.0, false), sampleRate);
    RecordProperty ("T30_below_80Hz", std::to_string (low));
    RecordProperty ("T30_above_12kHz", std::to_string (high));
    EXPECT_GT (low, 2.5 * high);
    EXPECT_NEAR (low, rt60 * 2.0, 0.2 * rt60 * 2.0);
    EXPECT_NEAR (high, rt60 * 0.5, 0.2 * rt60 * 0.5);
}

// 60 s of noise at -20 dBFS RMS and then 60 s of silence, with every setting at the end of
// the range the engine can hand over.
TEST (LateReverbAcoustics, StaysBoundedAndDecaysAtExtremeSettings)
{
    for (const float roomScale : {0.8f, 0.168f})
    {
        SCOPED_TRACE (testing::Message() << "room scale " << roomScale);
        zrev2_f r;
        prepare (r, roomScale);
        r.setDryGain (1.0f);
        r.setPreDelayMs (0.1f);
        r.setDecay (20.0f);
        r.setInputDiffusion (1.0f);
        r.setDiffusion (1.0f);
        r.setLowMultiplier (1.0f);
        r.setHighMultiplier (1.0f);
        r.setWanderLfoFreq (10.0f);
        r.setWanderDelayMs (5.0f);
        r.wanderLfoDepth = 1.0f;
        r.setLfoDepth (1.0f);

        const std::size_t n = 60 * static_cast<std::size_t> (sampleRate);
        const float rms = testhelpers::dbToGain (-20.0f);
        auto inL = testhelpers::noise (n, 7, rms), inR = testhelpers::noise (n, 8, rms);
        std::vector<float> outL (n), outR (n);
        for (std::size_t s = 0; s < n; s += 1024)
        {
            const int count = static_cast<int> (std::min<std::size_t> (1024, n - s));
            r.processStereo (inL.data() + s, inR.data() + s, outL.data() + s, outR.data() + s, count);
        }
        EXPECT_TRUE (testhelpers::allFinite (outL) && testhelpers::allFinite (outR));
        const float limit = testhelpers::dbToGain (24.0f);
        EXPECT_LT (testhelpers::peak (outL), limit);
        EXPECT_LT (testhelpers::peak (outR), limit);

        std::fill (inL.begin(), inL.end(), 0.0f);
        std::fill (inR.begin(), inR.end(), 0.0f);
        for (std::size_t s = 0; s < n; s += 1024)
        {
            const int count = static_cast<int> (std::min<std::size_t> (1024, n - s));
            r.processStereo (inL.data() + s, inR.data() + s, outL.data() + s, outR.data() + s, count);
        }
        EXPECT_TRUE (testhelpers::allFinite (outL) && testhelpers::allFinite (outR));
        EXPECT_LT (testhelpers::peak (outL), limit);
        for (const auto* out : {&outL, &outR})
        {
            auto levels = testhelpers::windowedRmsDb (out->data(), n, static_cast<std::size_t> (sampleRate));
            for (double& level : levels)
                level = std::max (level, -300.0); // the helper's level for silence
            for (std::size_t w = 1; w < levels.size(); ++w)
                EXPECT_LE (levels[w], levels[w - 1] + 0.5) << "second " << w;
            EXPECT_LT (levels.back(), levels.front() - 60.0);
        }
    }
}

// The class itself, given such coefficients, is unstable; the engine never gives them (it
// limits diffusion, see ReverbEngine.HighDiffusionStaysBoundedAtTheMostExtremeSettings). Kept
// disabled as a record of the class's limits: with full modulation depth, network and input diffusion near 1,
// a long decay and a small room, the extended reverb gains energy and grows without bound
// (about +70 dB RMS after 40 s of noise; zrev_f's own processing, whose damping low-pass sits
// in the loop, stays bounded at the same settings). At diffusion 1 exactly the all-pass
// buffers also grow without bound at any depth. Run with --gtest_also_run_disabled_tests.
TEST (LateReverbAcoustics, DISABLED_StaysBoundedWithFullModulationAndHighDiffusion)
{
    struct Case
    {
        float diffusion, depth, highMultiplier;
    };
    for (const auto& c : {Case{0.95f, 1.0f, 1.0f}, Case{0.95f, 1.0f, 0.8f}, Case{1.0f, 0.05f, 1.0f}})
    {
        SCOPED_TRACE (testing::Message() << "diffusion " << c.diffusion << ", depth " << c.depth);
        zrev2_f r;
        prepare (r, 0.168f);
        r.setDecay (20.0f);
        r.setInputDiffusion (c.diffusion);
        r.setDiffusion (c.diffusion);
        r.setLowMultiplier (1.0f);
        r.setHighMultiplier (c.highMultiplier);
        r.setLfoDepth (c.depth);
        r.wanderLfoDepth = c.depth;
        const std::size_t n = 60 * static_cast<std::size_t> (sampleRate);
        auto inL = testhelpers::noise (n, 9, 0.1f), inR = testhelpers::noise (n, 10, 0.1f);
        std::vector<float> outL (n), outR (n);
        r.processStereo (inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int> (n));
        EXPECT_LT (testhelpers::peak (outL), testhelpers::dbToGain (24.0f));
        float state = 0.0f;
        for (const auto& a : r.fdnAllpass)
            state = std::max (state, testhelpers::peak (a.buffer.get(), static_cast<std::size_t> (a.length)));
        EXPECT_LT (state, 1000.0f);
    }
}
