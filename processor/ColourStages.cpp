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
    const int numChannels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
    const int numSamples = buffer.getNumSamples();

    if (!gainDb.isSmoothing() && gainDb.getCurrentValue() == lastGainDb)
    {
        selvane::filterChannels (filters, buffer, numChannels);
        return;
    }

    // One glide step per sample, shared by every channel.
    float* const* channels = buffer.getArrayOfWritePointers();
    for (int k = 0; k < numSamples; ++k)
    {
        const float g = gainDb.getNextValue();

        // Written so that a NaN on either side counts as a change.
        if (!(g == lastGainDb))
        {
            lastGainDb = g;
            setGainNow (g);
        }

        for (int c = 0; c < numChannels; ++c)
            channels[c][k] = filters[static_cast<size_t> (c)].processSample (channels[c][k]);
    }
}

//==============================================================================
void WarmthSaturator::prepare (double sampleRate, int maximumBlockSize, int newNumChannels)
{
    numChannels = std::max (1, newNumChannels);
    maxBlockSize = std::max (1, maximumBlockSize);

    oversampling = std::make_unique<juce::dsp::Oversampling<float>> (
        static_cast<size_t> (numChannels), 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampling->initProcessing (static_cast<size_t> (maxBlockSize));
    dry.setSize (numChannels, maxBlockSize);

    // Ramp lengths only: the current values settle at their targets, no glide under way. The
    // drive steps at the oversampled rate.
    drive.reset (2.0 * sampleRate, rampSeconds);
    blend.reset (sampleRate, fadeSeconds);
    blend.setCurrentAndTargetValue (0.0f);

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

    const bool on = a > activationThreshold;
    if (on == active)
        return;

    // Fading in from off: the oversampler's filters hold the signal of the last time it ran.
    if (on && oversampling != nullptr && blend.getCurrentValue() == 0.0f)
        oversampling->reset();

    active = on;
    blend.setTargetValue (on ? 1.0f : 0.0f);
}

void WarmthSaturator::startAt (float amount) noexcept
{
    const float a = juce::jlimit (0.0f, 100.0f, amount);
    drive.setCurrentAndTargetValue (driveFor (a));
    active = a > activationThreshold;
    blend.setCurrentAndTargetValue (active ? 1.0f : 0.0f);
}

float WarmthSaturator::shape (float x) noexcept
{
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    return std::tanh (s * (x * x) * 0.15f + x * 0.85f);
}

// Oversamples the piece, drives and shapes it and brings it back to the base rate, in place.
void WarmthSaturator::saturate (juce::dsp::AudioBlock<float>& piece) noexcept
{
    auto up = oversampling->processSamplesUp (piece);
    const size_t channels = up.getNumChannels();
    const size_t samples = up.getNumSamples();

    if (!drive.isSmoothing())
    {
        const float d = drive.getTargetValue();
        for (size_t c = 0; c < channels; ++c)
        {
            float* data = up.getChannelPointer (c);
            for (size_t i = 0; i < samples; ++i)
                data[i] = shape (d * data[i]);
        }
    }
    else
    {
        // One drive step per oversampled sample, shared by every channel.
        for (size_t i = 0; i < samples; ++i)
        {
            const float d = drive.getNextValue();
            for (size_t c = 0; c < channels; ++c)
            {
                float* data = up.getChannelPointer (c);
                data[i] = shape (d * data[i]);
            }
        }
    }

    oversampling->processSamplesDown (piece);
}

void WarmthSaturator::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (oversampling == nullptr || (!blend.isSmoothing() && blend.getCurrentValue() == 0.0f))
        return;

    const int channels = std::min (buffer.getNumChannels(), numChannels);
    const auto numSamples = static_cast<size_t> (buffer.getNumSamples());

    if (channels <= 0 || numSamples == 0)
        return;

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, static_cast<size_t> (channels));

    for (size_t start = 0; start < numSamples; start += static_cast<size_t> (maxBlockSize))
    {
        const size_t length = std::min (static_cast<size_t> (maxBlockSize), numSamples - start);
        auto piece = block.getSubBlock (start, length);

        if (!blend.isSmoothing())
        {
            if (blend.getCurrentValue() == 0.0f)
                return; // a fade out ended in an earlier piece
            saturate (piece);
            continue;
        }

        // Fading: w x saturated + (1 - w) x untouched, one fade step per sample.
        for (int c = 0; c < channels; ++c)
            dry.copyFrom (c, 0, buffer, c, static_cast<int> (start), static_cast<int> (length));

        saturate (piece);

        const float* const* untouched = dry.getArrayOfReadPointers();
        for (size_t i = 0; i < length; ++i)
        {
            const float w = blend.getNextValue();
            for (int c = 0; c < channels; ++c)
            {
                float* out = piece.getChannelPointer (static_cast<size_t> (c));
                out[i] = w * out[i] + (1.0f - w) * untouched[c][i];
            }
        }
    }
}
