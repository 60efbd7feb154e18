#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Envelope follower of one key channel.
struct ChannelEnv
{
    float sampleRate = 44100.0f;
    float attackCoeff = 0.0f;  // one-pole coefficient while the key rises above the envelope
    float releaseCoeff = 0.0f; // one-pole coefficient otherwise
    float envelope = 0.0f;
};

// Lowers the wet signal while the key (dry) signal is loud.
//
// The loudest channel envelope of the key is turned into a gain reduction above a threshold,
// with a quadratic knee below 6 dB over the threshold and a linear one above (the two pieces do
// not meet: the reduction steps by 1.5 dB before the ratio factor at 6 dB over). The gain is
// smoothed per sample, independently of the sample rate, and applied to every wet channel.
class FocusDucker
{
public:
    // Sizes one follower per channel (at least one) with 1 ms attack and 150 ms release, and
    // resets the envelopes to 0 and the gain to 1. The floating-point mode of the calling thread
    // is left as it is: the processing chain runs with denormals off on its own.
    void prepare (double sampleRate, int numChannels);

    // Threshold in dB, ratio, attack and release in ms; the release is floored at 5 ms. Keeps
    // the envelopes and the gain, so parameter moves do not jump.
    void setParameters (float thresholdDb, float ratio, float attackMs, float releaseMs) noexcept;

    // Ducks wet in place, keyed by key. The wet buffer's size governs. Key channels or samples
    // that the key buffer lacks count as silence; wet channels without a follower are ducked
    // all the same.
    void process (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& key) noexcept;

    float getGain() const noexcept { return gain; }
    int getNumEnvelopes() const noexcept { return static_cast<int> (envs.size()); }
    float getEnvelope (int channel) const noexcept { return envs[static_cast<size_t> (channel)].envelope; }

private:
    std::vector<ChannelEnv> envs;
    float sampleRate = 44100.0f;
    float thresholdDb = 0.0f;
    float thresholdGain = 1.0f;
    float ratio = 4.0f;
    float attackMs = 1.0f;
    float gain = 1.0f;
};
