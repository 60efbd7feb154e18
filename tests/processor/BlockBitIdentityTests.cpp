// The processor's blocks take faster paths over whole blocks where nothing changes from sample
// to sample; their output must stay exactly that of the plain per-sample computation, kept here
// as the reference.

#include "processor/CutFilters.h"
#include "processor/FocusDucker.h"
#include "processor/SmoothedTarget.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The cut filter computed sample by sample: the smoothed cutoff stepped once per sample, the
// coefficients remade whenever it moved, then every channel filtered.
class ReferenceCutFilter
{
public:
    void prepare (double fs, int channels)
    {
        sampleRate = static_cast<float> (fs);
        filters.resize (static_cast<size_t> (std::max (1, channels)));
        // Assigning the one reference-counted Coefficients object to every filter makes all
        // channels share it, so makeFor rewrites the values in place for every channel at once and
        // no filter needs reassigning.
        for (auto& f : filters)
            f.coefficients = coefficients;
        // The ramp is reset and then both current and target are set to startCutoff, so the first
        // block starts steady with no glide; the coefficients are made for that value before the
        // filters' state is cleared.
        cutoff.reset (fs, CutFilter::rampSeconds);
        cutoff.setCurrentAndTargetValue (CutFilter::startCutoff);
        makeFor (CutFilter::startCutoff);
        lastCutoff = CutFilter::startCutoff;
        for (auto& f : filters)
            f.reset();
    }

    void setTarget (float hz) { selvane::setSmoothedTarget (cutoff, hz); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        // Buffer channels beyond the prepared count pass unchanged, and prepared filters beyond
        // the buffer's channels sit idle.
        const int channels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
        for (int k = 0; k < buffer.getNumSamples(); ++k)
        {
            const float f = cutoff.getNextValue();
            // Written as a negated equality so that a NaN cutoff also counts as a change;
            // coefficients are remade only on samples where the smoothed value actually moved, so
            // a steady block makes none.
            if (!(f == lastCutoff))
            {
                lastCutoff = f;
                makeFor (f);
            }
            // All channels at sample k use the same coefficients, filtered in place.
            for (int c = 0; c < channels; ++c)
                buffer.getWritePointer (c)[k] =
                    filters[static_cast<size_t> (c)].processSample (buffer.getSample (c, k));
        }
    }

private:
    void makeFor (float hz)
    {
        // The cutoff is clamped to a band set by fractions of the sample rate before the high-pass
        // is designed.
        const float limited = std::min (std::max (hz, sampleRate * CutFilter::minCutoffFraction),
                                        sampleRate * CutFilter::maxCutoffFraction);
        *coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (static_cast<double> (sampleRate),
                                                                                limited, CutFilter::quality);
    }

    float sampleRate = 44100.0f;
    float lastCutoff = CutFilter::startCutoff;
    // Multiplicative smoothing glides in equal ratios per sample rather than equal steps in Hz.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoff{CutFilter::startCutoff};
    std::vector<juce::dsp::IIR::Filter<float>> filters;
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients = new juce::dsp::IIR::Coefficients<float>();
};

// The focus ducker computed with the general per-sample loop.
class ReferenceDucker
{
public:
    void prepare (double fs, int channels)
    {
        sampleRate = static_cast<float> (fs);
        envs.resize (static_cast<size_t> (std::max (1, channels)));
        for (auto& e : envs)
        {
            e.sampleRate = sampleRate;
            // One-pole coefficient exp(-1/(fs·t)): at 44100 Hz and 1 ms this is exp(-1/44.1) ≈
            // 0.9776, and 150 ms gives the release default.
            e.attackCoeff = std::exp (-1.0f / (sampleRate * 0.001f));
            e.releaseCoeff = std::exp (-1.0f / (sampleRate * 0.15f));
            e.envelope = 0.0f;
        }
        gain = 1.0f;
    }

    void setParameters (float newThresholdDb, float newRatio, float attackMs, float releaseMs)
    {
        thresholdDb = newThresholdDb;
        thresholdGain = juce::Decibels::decibelsToGain (newThresholdDb);
        ratio = newRatio;
        // Release is floored at 5 ms but attack is not; the test's 2 ms release on every third
        // block is raised to 5 ms here.
        const float release = std::max (releaseMs, 5.0f);
        for (auto& e : envs)
        {
            e.attackCoeff = std::exp (-1.0f / (attackMs * 0.001f * e.sampleRate));
            e.releaseCoeff = std::exp (-1.0f / (release * 0.001f * e.sampleRate));
        }
    }

    void process (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& key)
    {
        // Only the first min(wet channels, prepared envelopes) channels follow the key, but the
        // gain below scales every wet channel. For Shape{2, 1, 2, 0}, only key channel 0 is
        // followed while both wet channels are ducked.
        const int numFollowed = std::min (wet.getNumChannels(), static_cast<int> (envs.size()));
        for (int i = 0; i < wet.getNumSamples(); ++i)
        {
            float level = 0.0f;
            for (int c = 0; c < numFollowed; ++c)
            {
                // A key channel or sample that is absent reads as silence, so a short key makes
                // the envelopes release. With n 257 and keyShortBy 5, the last five samples read
                // zero.
                const float x =
                    (c < key.getNumChannels() && i < key.getNumSamples()) ? std::abs (key.getReadPointer (c)[i]) : 0.0f;
                auto& e = envs[static_cast<size_t> (c)];
                // Attack while the key rises above the envelope; release otherwise.
                const float a = e.envelope < x ? e.attackCoeff : e.releaseCoeff;
                e.envelope = (1.0f - a) * x + a * e.envelope;
                // The detector is linked: the loudest followed envelope drives one shared gain.
                level = std::max (level, e.envelope);
            }
            float target = 1.0f;
            if (level > thresholdGain)
            {
                const float levelDb = juce::Decibels::gainToDecibels (level);
                const float over = levelDb - thresholdDb;
                // Gain reduction in dB is the knee times (1 − 1/ratio). At 3 dB over, 9/24 = 0.375
                // dB, which at ratio 4 gives 0.28 dB; at 10 dB over, 7 dB gives 5.25 dB.
                const float knee = over < 6.0f ? over * over / 24.0f : over - 3.0f;
                target = juce::Decibels::decibelsToGain (-(knee * (1.0f - 1.0f / ratio)));
            }
            // A fixed per-sample one-pole with coefficient 0.995, independent of the sample rate,
            // moves the gain toward its target.
            gain = target * (1.0f - 0.995f) + gain * 0.995f;
            for (int c = 0; c < wet.getNumChannels(); ++c)
                wet.getWritePointer (c)[i] *= gain;
        }
    }

private:
    // Each entry holds one followed channel's rate, coefficients and envelope.
    std::vector<ChannelEnv> envs;
    float sampleRate = 44100.0f, thresholdDb = 0.0f, thresholdGain = 1.0f, ratio = 4.0f, gain = 1.0f;
};

juce::AudioBuffer<float> noiseBuffer (int channels, int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        // Each channel is seeded seed + c, so channels carry different noise.
        const auto n = testhelpers::noise (static_cast<size_t> (samples), seed + static_cast<std::uint32_t> (c), 0.3f);
        b.copyFrom (c, 0, n.data(), samples);
    }
    return b;
}

// memcmp compares bits, which is stricter than ==: +0 and −0 differ. b must have at least as many
// channels and samples as a.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

// Steady blocks, glides that start and end inside blocks and targets changed between blocks,
// for one, two and three channels and irregular block sizes.
TEST (CutFilterBitIdentity, MatchesThePerSampleComputation)
{
    for (int channels : {1, 2, 3})
    {
        LowCutFilter filter;
        ReferenceCutFilter reference;
        filter.prepare (48000.0, channels);
        reference.prepare (48000.0, channels);

        // Glides last 2400 samples at this rate: some end inside the long blocks, some are
        // restarted before they end.
        const int blocks[] = {512, 7, 64, 3000, 1, 1024, 33, 2500};
        const float targets[] = {0.0f, 150.0f, 0.0f, 0.0f, 0.0f, 900.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 300.0f};
        // Forty blocks cycle through the 8 sizes and 12 targets, so the pairings keep shifting;
        // block 5, for example, sets 900 Hz and runs 1024 samples.
        for (int b = 0; b < 40; ++b)
        {
            const float target = targets[b % std::size (targets)];
            // A zero entry leaves the current target or glide running.
            if (target > 0.0f)
            {
                filter.setCutoffTarget (target);
                reference.setTarget (target);
            }
            const int n = blocks[b % std::size (blocks)];
            auto shipped = noiseBuffer (channels, n, static_cast<std::uint32_t> (b) * 3u + 1u);
            auto expected = shipped;
            filter.process (shipped);
            reference.process (expected);
            ASSERT_TRUE (identical (shipped, expected)) << channels << " channels, block " << b;
        }
    }
}
// A key that rises far over the threshold and falls silent again, for stereo (the block path)
// and for channel counts and key lengths that take the general loop, with the threshold moved
// between blocks.
TEST (FocusDuckerBitIdentity, MatchesThePerSampleComputation)
{
    struct Shape
    {
        int wetChannels, followed, keyChannels, keyShortBy;
    };
    for (const auto& shape :
         {Shape{2, 2, 2, 0}, Shape{2, 2, 1, 0}, Shape{2, 2, 2, 5}, Shape{3, 3, 3, 0}, Shape{2, 1, 2, 0}})
    {
        FocusDucker ducker;
        ReferenceDucker reference;
        // Both are prepared with the followed count, so that many envelopes exist, whatever the
        // wet and key channel counts.
        ducker.prepare (44100.0, shape.followed);
        reference.prepare (44100.0, shape.followed);
        for (int b = 0; b < 24; ++b)
        {
            // The threshold steps by 7 dB modulo 60: block 1 gets −7 dB and block 9 gets −3 dB.
            const float threshold = -static_cast<float> ((b * 7) % 60);
            ducker.setParameters (threshold, 4.0f, 1.0f, b % 3 == 0 ? 2.0f : 150.0f);
            reference.setParameters (threshold, 4.0f, 1.0f, b % 3 == 0 ? 2.0f : 150.0f);
            // Every fourth block is a single sample.
            const int n = b % 4 == 0 ? 1 : 257;
            auto key = noiseBuffer (shape.keyChannels, std::max (0, n - shape.keyShortBy),
                                    40u + static_cast<std::uint32_t> (b));
            // The key gain is (b % 4) · 0.8, or zero when b % 5 is 4; block 7 gets 2.4, while
            // blocks 4 and 8 are silent.
            key.applyGain (b % 5 == 4 ? 0.0f : static_cast<float> (b % 4) * 0.8f);
            auto shipped = noiseBuffer (shape.wetChannels, n, 90u + static_cast<std::uint32_t> (b));
            auto expected = shipped;
            ducker.process (shipped, key);
            reference.process (expected, key);
            ASSERT_TRUE (identical (shipped, expected))
                << shape.wetChannels << "/" << shape.keyChannels << " block " << b;
        }
    }
}
} // namespace
