#include "processor/ColourStages.h"

#include "processor/FilterSteps.h"
#include "processor/SmoothedTarget.h"

#include <algorithm>
#include <cmath>

//==============================================================================
void AirShelf::prepare (double newSampleRate, int numChannels)
{
    sampleRate = static_cast<float> (newSampleRate);

    filters.resize (static_cast<size_t> (std::max (1, numChannels)));

    gainDb.reset (newSampleRate, rampSeconds);
    gainDb.setCurrentAndTargetValue (0.0f);

    setGainNow (0.0f);

    // Reset after the coefficients are second order, so the state is sized here and not on the
    // first processed sample.
    for (auto& filter : filters)
        filter.reset();
}

void AirShelf::setGainNow (float dB)
{
    const float corner = std::min (cornerHz, sampleRate * maxCornerFraction);
    const auto values = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
        static_cast<double> (sampleRate), corner, quality, juce::Decibels::decibelsToGain (dB));

    // Each filter keeps its own coefficient object; copying into it reuses its storage.
    for (auto& filter : filters)
        *filter.coefficients = values;
}

void AirShelf::startAt (float dB)
{
    gainDb.setCurrentAndTargetValue (dB);
    lastGainDb = dB;
    setGainNow (dB);
}

void AirShelf::setGainTarget (float dB) noexcept { selvane::setSmoothedTarget (gainDb, dB); }

SELVANE_FLATTEN void AirShelf::process (juce::AudioBuffer<float>& buffer) noexcept
{
    // One smoothing step per block.
    const float g = gainDb.getNextValue();

    const int numChannels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
    const int numSamples = buffer.getNumSamples();

    // Written so that a NaN on either side counts as a change. Coefficients are remade before the
    // first sample only, as g holds for the whole block.
    if (numChannels > 0 && numSamples > 0 && !(g == lastGainDb))
    {
        lastGainDb = g;
        setGainNow (g);
    }

    selvane::filterChannels (filters, buffer, numChannels);
}

//==============================================================================
void WarmthSaturator::prepare (double sampleRate, int maximumBlockSize, int newNumChannels)
{
    numChannels = std::max (1, newNumChannels);
    maxBlockSize = std::max (1, maximumBlockSize);

    oversampling = std::make_unique<juce::dsp::Oversampling<float>> (
        static_cast<size_t> (numChannels), 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampling->initProcessing (static_cast<size_t> (maxBlockSize));

    // Ramp length only: the current value settles at the current target, no glide under way.
    drive.reset (sampleRate, rampSeconds);

    setAmount (0.0f);
}

// The linear drive gain for an amount clamped to 0..100: 0..12 dB.
float WarmthSaturator::driveFor (float amount) noexcept
{
    const float driveDb = amount * 12.0f / 100.0f;
    return juce::Decibels::decibelsToGain (driveDb);
}

void WarmthSaturator::setAmount (float amount) noexcept
{
    const float a = juce::jlimit (0.0f, 100.0f, amount);
    selvane::setSmoothedTarget (drive, driveFor (a));
    active = a > activationThreshold;
}

void WarmthSaturator::startAt (float amount) noexcept
{
    const float a = juce::jlimit (0.0f, 100.0f, amount);
    drive.setCurrentAndTargetValue (driveFor (a));
    active = a > activationThreshold;
}

float WarmthSaturator::shape (float x) noexcept
{
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    return std::tanh (s * (x * x) * 0.15f + x * 0.85f);
}

void WarmthSaturator::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (!active || oversampling == nullptr)
        return;

    const int channels = std::min (buffer.getNumChannels(), numChannels);
    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());

    if (channels <= 0 || numSamples == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, static_cast<size_t> (channels));

    for (size_t start = 0; start < numSamples; start += static_cast<size_t> (maxBlockSize))
    {
        auto piece = block.getSubBlock (start, std::min (static_cast<size_t> (maxBlockSize), numSamples - start));
        auto up = oversampling->processSamplesUp (piece);

        for (size_t c = 0; c < up.getNumChannels(); ++c)
        {
            float* data = up.getChannelPointer (c);

            for (size_t i = 0; i < up.getNumSamples(); ++i)
            {
                const float d = drive.getNextValue();
                data[i] = shape (d * data[i]);
            }
        }

        oversampling->processSamplesDown (piece);
    }
}
