#include "processor/CutFilters.h"

#include "processor/FilterSteps.h"
#include "processor/SmoothedTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float noPendingTarget = std::numeric_limits<float>::quiet_NaN();

std::array<float, 6> makeHighPass (double sampleRate, float frequency, float q)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, frequency, q);
}

std::array<float, 6> makeLowPass (double sampleRate, float frequency, float q)
{
    return juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (sampleRate, frequency, q);
}
} // namespace

CutFilter::CutFilter (CoefficientMaker maker)
    : makeCoefficients (maker), sharedCoefficients (new juce::dsp::IIR::Coefficients<float>()),
      pendingTarget (noPendingTarget)
{
    static_assert (std::atomic<float>::is_always_lock_free, "the target handover must not lock");
}

void CutFilter::prepare (double newSampleRate, int numChannels)
{
    sampleRate = static_cast<float> (newSampleRate);

    filters.resize (static_cast<size_t> (std::max (1, numChannels)));

    for (auto& filter : filters)
        filter.coefficients = sharedCoefficients;

    pendingTarget.store (noPendingTarget, std::memory_order_release);

    cutoff.reset (newSampleRate, rampSeconds);
    cutoff.setCurrentAndTargetValue (startCutoff);
    setCutoffNow (startCutoff);

    // Reset after the coefficients are second order, so the state is sized here and not on the
    // first processed sample.
    for (auto& filter : filters)
        filter.reset();
}

void CutFilter::setCutoffNow (float hz)
{
    const float limited = std::min (std::max (hz, sampleRate * minCutoffFraction), sampleRate * maxCutoffFraction);
    *sharedCoefficients = makeCoefficients (static_cast<double> (sampleRate), limited, quality);
}

void CutFilter::startAt (float hz)
{
    cutoff.setCurrentAndTargetValue (hz);
    lastCutoff = hz;
    setCutoffNow (hz);
}

void CutFilter::setCutoffTarget (float hz) noexcept
{
    // The geometric glide needs a positive cutoff.
    if (!(std::isfinite (hz) && hz > 0.0f))
        return;

    pendingTarget.store (hz, std::memory_order_release);
}

void CutFilter::takeOverPendingTarget() noexcept
{
    const float target = pendingTarget.exchange (noPendingTarget, std::memory_order_acq_rel);

    if (!std::isnan (target))
        selvane::setSmoothedTarget (cutoff, target);
}

SELVANE_FLATTEN void CutFilter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    takeOverPendingTarget();

    const int numChannels = std::min (buffer.getNumChannels(), static_cast<int> (filters.size()));
    const int numSamples = buffer.getNumSamples();

    // Steady cutoff (no glide under way and the coefficients made for it): every sample of
    // every channel would find the smoothed cutoff equal to the last one, so the per-sample
    // check can go.
    if (!cutoff.isSmoothing() && cutoff.getCurrentValue() == lastCutoff)
    {
        selvane::filterChannels (filters, buffer, numChannels);
        return;
    }

    // One glide step per sample, shared by every channel.
    float* const* channels = buffer.getArrayOfWritePointers();
    for (int k = 0; k < numSamples; ++k)
    {
        const float f = cutoff.getNextValue();

        // Written so that a NaN on either side counts as a change.
        if (!(f == lastCutoff))
        {
            lastCutoff = f;
            setCutoffNow (f);
        }

        for (int c = 0; c < numChannels; ++c)
            channels[c][k] = filters[static_cast<size_t> (c)].processSample (channels[c][k]);
    }
}

LowCutFilter::LowCutFilter() : CutFilter (makeHighPass) {}

HighCutFilter::HighCutFilter() : CutFilter (makeLowPass) {}
