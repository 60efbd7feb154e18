/*
 * Checks the low-cut and high-cut filters bit for bit against a reference JUCE biquad that gets
 * fresh coefficients whenever its cutoff changes. Each typed test runs once per traits struct,
 * which names the filter class and the matching reference design, so both filters share one set of
 * expectations. glide replays the geometric cutoff glide the filter should follow, one step per
 * sample, starting from the 20000 Hz a prepared filter uses without a target. The tests then fix
 * when targets restart or keep a glide, behaviour before prepare and beyond the prepared channels,
 * stability near Nyquist, allocation, overshoot and targets set from another thread.
 */
#include <gtest/gtest.h>

#include "processor/CutFilters.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

struct LowCutTraits
{
    using Filter = LowCutFilter;
    // The low cut is compared against a second-order high pass with Q 0.7071.
    static Coefficients::Ptr make (double sr, float hz) { return Coefficients::makeHighPass (sr, hz, 0.7071f); }
};

struct HighCutTraits
{
    using Filter = HighCutFilter;
    // The high cut is compared against a low pass with the same Q.
    static Coefficients::Ptr make (double sr, float hz) { return Coefficients::makeLowPass (sr, hz, 0.7071f); }
};

// A straightforward filter that makes a fresh coefficient object whenever the cutoff changes.
template <typename Traits>
std::vector<float> referenceFilter (const std::vector<float>& in, const std::vector<float>& cutoffs, double sampleRate)
{
    juce::dsp::IIR::Filter<float> filter;
    // Starting from NaN forces coefficients on the first sample, since NaN equals no cutoff.
    float last = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> out (in.size());

    for (size_t i = 0; i < in.size(); ++i)
    {
        if (!(cutoffs[i] == last))
        {
            last = cutoffs[i];
            filter.coefficients = Traits::make (sampleRate, last);
        }
        // One filter carries its state across coefficient changes, as a glide requires.
        out[i] = filter.processSample (in[i]);
    }
    return out;
}

// The cutoff after each step of a geometric glide of floor(rate x rampSeconds) steps.
std::vector<float> glide (double sampleRate, float from, float to, size_t steps)
{
    // Multiplicative smoothing moves by a constant ratio per step, so the values are geometric
    // between from and to; both must be positive.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> s (from);
    // Takes floor(rate × rampSeconds) steps, which the tests below show to be 2400 at 48 kHz.
    s.reset (sampleRate, CutFilter::rampSeconds);
    s.setTargetValue (to);
    std::vector<float> v (steps);
    for (auto& x : v)
        x = s.getNextValue();
    return v;
}

std::vector<float> slice (const std::vector<float>& v, size_t from, size_t count)
{
    // The caller must keep from + count within the size of v.
    return std::vector<float> (v.begin() + (long)from, v.begin() + (long)(from + count));
}

juce::AudioBuffer<float> makeBuffer (const std::vector<std::vector<float>>& channels)
{
    // The length comes from channel 0, so the list must be non-empty and every channel at least
    // that long.
    juce::AudioBuffer<float> b ((int)channels.size(), (int)channels[0].size());
    for (int c = 0; c < b.getNumChannels(); ++c)
        std::copy (channels[(size_t)c].begin(), channels[(size_t)c].end(), b.getWritePointer (c));
    return b;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& b, int c)
{
    return std::vector<float> (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
}
} // namespace

// Empty fixture; only the type parameter matters.
template <typename Traits> class CutFilterTest : public ::testing::Test
{
};

using CutFilterKinds = ::testing::Types<LowCutTraits, HighCutTraits>;
TYPED_TEST_SUITE (CutFilterTest, CutFilterKinds);

// Regression: one smoother stepped once per sample of every channel, so channel 0 took the first
// stretch of a glide and channel 1 started at the target (a one-sample spike on the right only).
TYPED_TEST (CutFilterTest, StereoChannelsFollowTheSameGlideSampleBySample)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 2);
    filter.setCutoffTarget (1000.0f);

    const auto in = testhelpers::noise (3000, 1);
    // The same signal goes to both channels, so both outputs must equal one reference.
    auto buffer = makeBuffer ({in, in});
    filter.process (buffer);

    // The glide runs from 20000 Hz, the cutoff after prepare, to 1000 Hz.
    const auto steps = glide (48000.0, 20000.0f, 1000.0f, 3000);
    // 2400 steps at 48 kHz; the 3000 samples leave 600 at the settled cutoff.
    ASSERT_GT (steps[2398], 1000.0f); // the glide ends at its 2400th step
    ASSERT_EQ (steps[2399], 1000.0f);

    const auto expected = referenceFilter<TypeParam> (in, steps, 48000.0);
    EXPECT_EQ (channelOf (buffer, 0), expected);
    EXPECT_EQ (channelOf (buffer, 1), expected);
    EXPECT_EQ (filter.getLastCutoff(), 1000.0f);
}

TYPED_TEST (CutFilterTest, SameTargetAgainDoesNotRestartTheGlide)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 1);
    filter.setCutoffTarget (1000.0f);

    const auto in = testhelpers::noise (2600, 3);
    // The first 40 samples carry the glide partway.
    auto first = makeBuffer ({slice (in, 0, 40)});
    filter.process (first);

    // Exactly equal, then one float step away: both count as the same target.
    filter.setCutoffTarget (1000.0f);
    // A target one float step above 1000 also counts as the same target, so the expected output is
    // the single uninterrupted glide below.
    filter.setCutoffTarget (std::nextafter (1000.0f, 2000.0f));
    auto second = makeBuffer ({slice (in, 40, 2560)});
    filter.process (second);

    auto got = channelOf (first, 0);
    const auto rest = channelOf (second, 0);
    got.insert (got.end(), rest.begin(), rest.end());

    // 2600 samples cover the whole 2400-step glide.
    auto steps = glide (48000.0, 20000.0f, 1000.0f, 2600);
    EXPECT_EQ (got, referenceFilter<TypeParam> (in, steps, 48000.0));
}

TYPED_TEST (CutFilterTest, NewTargetDuringAGlideRestartsFromTheCurrentValue)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 1);
    filter.setCutoffTarget (1000.0f);

    const auto in = testhelpers::noise (2540, 4);
    auto first = makeBuffer ({slice (in, 0, 40)});
    filter.process (first);
    // The cutoff after 40 steps, where the new glide must start.
    const float reached = filter.getCurrentCutoff();

    filter.setCutoffTarget (5000.0f);
    auto second = makeBuffer ({slice (in, 40, 2500)});
    filter.process (second);

    auto steps = glide (48000.0, 20000.0f, 1000.0f, 40);
    // Checks that the filter's 40th step equals the reference's 40th step.
    ASSERT_EQ (steps.back(), reached);
    // 2500 samples exceed 2400 steps, so the second glide ends at 5000 Hz.
    const auto more = glide (48000.0, reached, 5000.0f, 2500);
    steps.insert (steps.end(), more.begin(), more.end());

    auto got = channelOf (first, 0);
    const auto rest = channelOf (second, 0);
    got.insert (got.end(), rest.begin(), rest.end());
    EXPECT_EQ (got, referenceFilter<TypeParam> (in, steps, 48000.0));
    EXPECT_EQ (filter.getCurrentCutoff(), 5000.0f);
}

TYPED_TEST (CutFilterTest, WithoutATargetAPreparedFilterRunsAt20000Hz)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 2);

    const auto left = testhelpers::noise (256, 5);
    const auto right = testhelpers::noise (256, 6);
    auto buffer = makeBuffer ({left, right});
    filter.process (buffer);

    // Without a target the cutoff stays at 20000 Hz for every sample.
    const std::vector<float> at20k (256, 20000.0f);
    EXPECT_EQ (channelOf (buffer, 0), referenceFilter<TypeParam> (left, at20k, 48000.0));
    EXPECT_EQ (channelOf (buffer, 1), referenceFilter<TypeParam> (right, at20k, 48000.0));
    EXPECT_EQ (filter.getLastCutoff(), 20000.0f);
    EXPECT_EQ (filter.getCurrentCutoff(), 20000.0f);
}

TYPED_TEST (CutFilterTest, TargetBeforePrepareJumpsAtOnceAndPrepareRestartsAt20000Hz)
{
    typename TypeParam::Filter filter;
    filter.setCutoffTarget (1000.0f);

    // Unprepared: no filters yet, the buffer passes unchanged, but the target is taken over
    // without a glide.
    const auto in = testhelpers::noise (64, 7);
    auto unprepared = makeBuffer ({in});
    filter.process (unprepared);
    // Unprepared, the buffer is untouched, yet the target becomes the current cutoff at once.
    EXPECT_EQ (channelOf (unprepared, 0), in);
    EXPECT_EQ (filter.getCurrentCutoff(), 1000.0f);

    // A target that arrives before prepare and is never processed is dropped by prepare.
    filter.setCutoffTarget (300.0f);
    // prepare resets the cutoff to 20000 Hz, so the 300 Hz target set earlier is lost.
    filter.prepare (48000.0, 1);
    EXPECT_EQ (filter.getCurrentCutoff(), 20000.0f);

    auto buffer = makeBuffer ({in});
    filter.process (buffer);
    EXPECT_EQ (channelOf (buffer, 0), referenceFilter<TypeParam> (in, std::vector<float> (64, 20000.0f), 48000.0));
    EXPECT_EQ (filter.getLastCutoff(), 20000.0f);
}

TYPED_TEST (CutFilterTest, TheGlideStepsOncePerSampleWhateverTheChannelCount)
{
    // After 24 samples the cutoff must sit at the 24th step for any channel count, which means one
    // step per sample rather than per channel sample.
    const auto steps = glide (48000.0, 20000.0f, 1000.0f, 24);

    for (int channels : {1, 2, 3, 4})
    {
        SCOPED_TRACE (channels);
        typename TypeParam::Filter filter;
        filter.prepare (48000.0, channels);
        filter.setCutoffTarget (1000.0f);

        juce::AudioBuffer<float> buffer (channels, 24);
        buffer.clear();
        filter.process (buffer);
        EXPECT_EQ (filter.getCurrentCutoff(), steps.back());
    }
}

TYPED_TEST (CutFilterTest, ProcessDoesNotAllocateDuringAGlide)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 2);
    // 4 blocks of 32 samples leave the 200 Hz glide midway; the 8000 Hz target then restarts it
    // inside the counted scope.
    filter.setCutoffTarget (200.0f);

    auto buffer = makeBuffer ({testhelpers::noise (32, 8), testhelpers::noise (32, 9)});

    testhelpers::ScopedAllocationCount allocations;
    for (int block = 0; block < 4; ++block)
        filter.process (buffer);
    filter.setCutoffTarget (8000.0f);
    filter.process (buffer);

    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_NE (filter.getLastCutoff(), 20000.0f); // the coefficients did follow the glide
}

TYPED_TEST (CutFilterTest, CutoffAtOrAboveNyquistStaysStable)
{
    // At these rates the 20000 Hz start and the target lie at or above half the sample rate.
    for (double rate : {22050.0, 32000.0, 40000.0})
    {
        SCOPED_TRACE (rate);
        typename TypeParam::Filter filter;
        filter.prepare (rate, 1);
        // Target and start are both 20000 Hz, at or above the Nyquist limits of 11025, 16000 and
        // 20000 Hz.
        filter.setCutoffTarget (20000.0f);

        const auto in = testhelpers::noise ((size_t)rate, 10, 0.3f);
        auto buffer = makeBuffer ({in});
        filter.process (buffer);

        const auto out = channelOf (buffer, 0);
        ASSERT_TRUE (testhelpers::allFinite (out));
        // A peak under 4 for noise of RMS 0.3 rules out a diverging filter.
        EXPECT_LT (testhelpers::peak (out), 4.0f);
        // The filter still does its job rather than passing or muting everything.
        EXPECT_GT (testhelpers::rms (out), 0.0);
    }
}

TYPED_TEST (CutFilterTest, NonFiniteTargetIsIgnored)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 1);
    // Both calls must be dropped, so the output matches 20000 Hz all the way through.
    filter.setCutoffTarget (std::numeric_limits<float>::quiet_NaN());
    filter.setCutoffTarget (std::numeric_limits<float>::infinity());

    const auto in = testhelpers::noise (128, 11);
    auto buffer = makeBuffer ({in});
    filter.process (buffer);
    EXPECT_EQ (channelOf (buffer, 0), referenceFilter<TypeParam> (in, std::vector<float> (128, 20000.0f), 48000.0));
}

TYPED_TEST (CutFilterTest, ChannelsBeyondThePreparedCountPassUnchanged)
{
    typename TypeParam::Filter filter;
    filter.prepare (48000.0, 1);
    // Channel 0 glides over the 96 samples; channel 1 lies beyond the one prepared channel.
    filter.setCutoffTarget (500.0f);

    const auto left = testhelpers::noise (96, 12);
    const auto right = testhelpers::noise (96, 13);
    auto buffer = makeBuffer ({left, right});
    filter.process (buffer);

    EXPECT_EQ (channelOf (buffer, 0),
               referenceFilter<TypeParam> (left, glide (48000.0, 20000.0f, 500.0f, 96), 48000.0));
    EXPECT_LT (filter.getCurrentCutoff(), 20000.0f);
    EXPECT_EQ (channelOf (buffer, 1), right);
}

// Regression: a low cut stepped from 1000 to 20 Hz under a 220 Hz tone overshot its settled output
// by 14 dB for tens of milliseconds (a 2 ms linear glide the biquad's state could not follow).
TEST (CutFilterGlides, LowCutStepFrom1000To20HzOvershootsTheSettledToneByAtMostOneDb)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        // n is one second of samples at each rate.
        const auto n = (size_t)rate;
        LowCutFilter filter;
        filter.prepare (rate, 1);
        // Starts the filter at 1000 Hz; the first half second lets the tone settle there.
        filter.startAt (1000.0f);
        const auto tone = testhelpers::sine (2 * n, 220.0, rate, 0.5f);

        auto before = makeBuffer ({slice (tone, 0, n / 2)});
        filter.process (before);
        filter.setCutoffTarget (20.0f);
        // The remaining 1.5 s of tone after the step to 20 Hz.
        auto after = makeBuffer ({slice (tone, n / 2, n + n / 2)});
        filter.process (after);

        const auto out = channelOf (after, 0);
        // The peak over the first 0.3 s after the step is compared with the peak over 0.8 to 1.0
        // s, by which time the filter has settled; their ratio must stay within 1 dB.
        const float transition = testhelpers::peak (out.data(), n * 3 / 10);
        const float settled = testhelpers::peak (out.data() + n * 8 / 10, n / 5);
        EXPECT_LE (20.0f * std::log10 (transition / settled), 1.0f);
    }
}

// Targets arrive from a listener thread while the audio thread processes. Run under
// ThreadSanitizer (SELVANE_SANITIZE=thread) this shows the handover is free of data races.
TEST (CutFilterThreads, TargetsFromAnotherThreadWhileProcessing)
{
    LowCutFilter filter;
    filter.prepare (48000.0, 2);

    // The audio loop waits on this flag so that setter calls and process calls overlap.
    std::atomic<bool> started{false};
    constexpr float finalTarget = 440.0f;

    std::thread listener (
        [&]
        {
            started.store (true);
            for (int i = 0; i < 20000; ++i)
                filter.setCutoffTarget (20.0f + (float)(i % 1000) * 19.98f);
            filter.setCutoffTarget (finalTarget);
        });

    while (!started.load())
        std::this_thread::yield();

    // The buffer is processed in place again and again, so finiteness is checked on a signal
    // filtered many times over.
    auto buffer = makeBuffer ({testhelpers::noise (64, 14), testhelpers::noise (64, 15)});
    bool finite = true;

    for (int block = 0; block < 2000; ++block)
    {
        filter.process (buffer);
        // One non-finite sample keeps finite false for the rest of the run.
        finite = finite && testhelpers::allFinite (buffer.getReadPointer (0), 64) &&
                 testhelpers::allFinite (buffer.getReadPointer (1), 64);
    }

    // After join every target has been set; the 40 blocks below, 2560 samples, cover a full
    // 2400-step glide to the final target.
    listener.join();

    // The last target wins once the audio thread has taken it over and glided there.
    for (int block = 0; block < 40; ++block)
        filter.process (buffer);

    EXPECT_TRUE (finite);
    EXPECT_EQ (filter.getCurrentCutoff(), finalTarget);
    EXPECT_EQ (filter.getLastCutoff(), finalTarget);
}
