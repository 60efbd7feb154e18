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
// The cut filter computed sample by sample: the smoothed cutoff checked on every sample of every
// channel, coefficients remade whenever it moved.
class ReferenceCutFilter
{
public:
    void prepare (double fs, int channels)
    {
        sampleRate = static_cast<float> (fs);
        filters.resize (static_cast<size_t> (std::max (1, channels)));
        for (auto& f : filters)
            f.coefficients = coefficients;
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
        const int channels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
        for (int c = 0; c < channels; ++c)
        {
            float* data = buffer.getWritePointer (c);
            for (int k = 0; k < buffer.getNumSamples(); ++k)
            {
                const float f = cutoff.getNextValue();
                if (!(f == lastCutoff))
                {
                    lastCutoff = f;
                    makeFor (f);
                }
                data[k] = filters[static_cast<size_t> (c)].processSample (data[k]);
            }
        }
    }

private:
    void makeFor (float hz)
    {
        const float limited = std::min (hz, sampleRate * CutFilter::maxCutoffFraction);
        *coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (static_cast<double> (sampleRate),
                                                                                limited, CutFilter::quality);
    }

    float sampleRate = 44100.0f;
    float lastCutoff = CutFilter::startCutoff;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> cutoff;
    std::vector<juce::dsp::IIR::Filter<float>> filters;
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients = new juce::dsp::IIR::Coefficients<float>();
};

juce::AudioBuffer<float> noiseBuffer (int channels, int samples, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto n = testhelpers::noise (static_cast<size_t> (samples), seed + static_cast<std::uint32_t> (c), 0.3f);
        b.copyFrom (c, 0, n.data(), samples);
    }
    return b;
}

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

        const int blocks[] = {512, 7, 64, 300, 1, 1024, 33};
        const float targets[] = {0.0f, 150.0f, 0.0f, 0.0f, 900.0f, 0.0f, 25.0f, 0.0f, 0.0f, 300.0f};
        for (int b = 0; b < 30; ++b)
        {
            const float target = targets[b % std::size (targets)];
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
} // namespace
