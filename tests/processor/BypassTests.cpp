// The host's bypass (the VST3 wrapper's bypass parameter calls processBlockBypassed): a crossfade
// to the input and back, with the reverb running on underneath.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

namespace
{
constexpr int block = 256;
constexpr int length = 48000;

juce::AudioBuffer<float> noiseInput()
{
    const auto left = testhelpers::noise (length, 11), right = testhelpers::noise (length, 12);
    juce::AudioBuffer<float> b (2, length);
    b.copyFrom (0, 0, left.data(), length);
    b.copyFrom (1, 0, right.data(), length);
    return b;
}

// Runs the input in blocks; the blocks starting in [bypassFrom, bypassTo) go through
// processBlockBypassed.
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, int bypassFrom, int bypassTo)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += block)
    {
        juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, std::min (block, length - start));
        if (start >= bypassFrom && start < bypassTo)
            p.processBlockBypassed (piece, midi);
        else
            p.processBlock (piece, midi);
    }
    return out;
}
} // namespace

// Bypass from 0.16 s to 0.48 s: the output crossfades linearly to the input over the fade time,
// is the input itself while bypassed, and crossfades back to exactly what the plug-in gives
// without bypass (the reverb ran on, so no stale tail and no gap).
TEST (HostBypass, CrossfadesToTheInputAndBackToTheLiveReverb)
{
    const auto input = noiseInput();
    const auto plain = render (input, 0, 0);
    const int on = 30 * block, off = 90 * block;
    const auto bypassed = render (input, on, off);
    const int fade = static_cast<int> (48000 * SelvaneAudioProcessor::bypassFadeSeconds);

    for (int c = 0; c < 2; ++c)
    {
        const float* in = input.getReadPointer (c);
        const float* p = plain.getReadPointer (c);
        const float* b = bypassed.getReadPointer (c);
        for (int i = 0; i < on; ++i)
            ASSERT_EQ (b[i], p[i]) << i;
        for (int i = on; i < off; ++i)
        {
            const float share = std::min (1.0f, static_cast<float> (i - on + 1) / static_cast<float> (fade));
            ASSERT_NEAR (b[i], p[i] + (in[i] - p[i]) * share, 1e-5f) << i;
        }
        for (int i = on + fade; i < off; ++i)
            ASSERT_EQ (b[i], in[i]) << i;
        for (int i = off; i < length; ++i)
        {
            const float share = std::max (0.0f, 1.0f - static_cast<float> (i - off + 1) / static_cast<float> (fade));
            ASSERT_NEAR (b[i], p[i] + (in[i] - p[i]) * share, 1e-5f) << i;
        }
        for (int i = off + fade; i < length; ++i)
            ASSERT_EQ (b[i], p[i]) << i;
    }
}

// Prepared while the host has it bypassed: the output is the input from the first sample.
TEST (HostBypass, BypassedFromTheStartPassesTheInputAtOnce)
{
    const auto input = noiseInput();
    const auto out = render (input, 0, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << i;
}

TEST (HostBypass, SwitchingAndBypassedBlocksDoNotAllocate)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto noise = testhelpers::noise (block, 3);
    testhelpers::ScopedAllocationCount count;
    for (int k = 0; k < 40; ++k)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, noise.data(), block);
        if ((k / 8) % 2 == 1)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
    }
    EXPECT_EQ (count.count(), 0u);
}
