#include "processor/FocusDucker.h"

#include <algorithm>
#include <cmath>

namespace
{
// Per-sample gain smoothing: the gain closes 1 - 0.995 of its distance to the target each
// sample. The complement is taken in single precision (0.004999995).
constexpr float gainKeep = 0.995f;
constexpr float gainTake = 1.0f - gainKeep;

constexpr float minReleaseMs = 5.0f;

// One follower step on a key sample's magnitude x: attack while x is above the envelope,
// release otherwise. Returns the new envelope.
inline float follow (ChannelEnv& e, float x) noexcept
{
    const float a = e.envelope < x ? e.attackCoeff : e.releaseCoeff;
    e.envelope = (1.0f - a) * x + a * e.envelope;
    return e.envelope;
}

// The gain the loudest envelope asks for: 1 up to the threshold, above it the reduction of the
// quadratic knee (below 6 dB over) or the linear piece, times reductionScale = 1 - 1 / ratio.
inline float targetGain (float level, float thresholdGain, float thresholdDb, float reductionScale) noexcept
{
    if (!(level > thresholdGain))
        return 1.0f;

    const float levelDb = juce::Decibels::gainToDecibels (level);
    const float over = levelDb - thresholdDb;
    const float knee = over < 6.0f ? over * over / 24.0f : over - 3.0f;
    const float reductionDb = -(knee * reductionScale);
    return juce::Decibels::decibelsToGain (reductionDb);
}
} // namespace

void FocusDucker::prepare (double newSampleRate, int numChannels)
{
    sampleRate = static_cast<float> (newSampleRate);

    envs.resize (static_cast<size_t> (std::max (1, numChannels)));

    for (auto& e : envs)
    {
        e.sampleRate = sampleRate;
        e.attackCoeff = std::exp (-1.0f / (sampleRate * 0.001f));
        e.releaseCoeff = std::exp (-1.0f / (sampleRate * 0.15f));
        e.envelope = 0.0f;
    }

    gain = 1.0f;
}

void FocusDucker::setParameters (float newThresholdDb, float newRatio, float newAttackMs, float releaseMs) noexcept
{
    thresholdDb = newThresholdDb;
    thresholdGain = juce::Decibels::decibelsToGain (newThresholdDb);
    ratio = newRatio;
    attackMs = newAttackMs;

    const float release = std::max (releaseMs, minReleaseMs);

    for (auto& e : envs)
    {
        const float r = e.sampleRate;
        e.attackCoeff = std::exp (-1.0f / (attackMs * 0.001f * r));
        e.releaseCoeff = std::exp (-1.0f / (release * 0.001f * r));
    }
}

void FocusDucker::process (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& key) noexcept
{
    const int numWetChannels = wet.getNumChannels();
    const int numSamples = wet.getNumSamples();
    const int numFollowed = std::min (numWetChannels, static_cast<int> (envs.size()));
    const int numKeyChannels = key.getNumChannels();
    const int numKeySamples = key.getNumSamples();

    float* const* wetData = wet.getArrayOfWritePointers();
    const float* const* keyData = key.getArrayOfReadPointers();

    // The common stereo case with a full key: the two followers and the gain live in locals
    // for the block and the per-sample checks of the key's extent go; the steps and their
    // order are those of the general loop below.
    if (numFollowed == 2 && numWetChannels == 2 && numKeyChannels >= 2 && numKeySamples >= numSamples)
    {
        ChannelEnv e0 = envs[0], e1 = envs[1];
        const float threshold = thresholdGain, thresholdInDb = thresholdDb, reductionScale = 1.0f - 1.0f / ratio;
        float g = gain;
        const float* key0 = keyData[0];
        const float* key1 = keyData[1];
        float* wet0 = wetData[0];
        float* wet1 = wetData[1];
        for (int i = 0; i < numSamples; ++i)
        {
            float level = std::max (0.0f, follow (e0, std::abs (key0[i])));
            level = std::max (level, follow (e1, std::abs (key1[i])));

            g = targetGain (level, threshold, thresholdInDb, reductionScale) * gainTake + g * gainKeep;
            wet0[i] *= g;
            wet1[i] *= g;
        }
        envs[0] = e0;
        envs[1] = e1;
        gain = g;
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float level = 0.0f;

        for (int c = 0; c < numFollowed; ++c)
        {
            const float x = (c < numKeyChannels && i < numKeySamples) ? std::abs (keyData[c][i]) : 0.0f;
            level = std::max (level, follow (envs[static_cast<size_t> (c)], x));
        }

        gain = targetGain (level, thresholdGain, thresholdDb, 1.0f - 1.0f / ratio) * gainTake + gain * gainKeep;

        for (int c = 0; c < numWetChannels; ++c)
            wetData[c][i] *= gain;
    }
}
