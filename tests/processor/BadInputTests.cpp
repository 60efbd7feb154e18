// What a misbehaving host or a broken upstream plug-in can feed the processor: damaged audio
// and parameter values outside what the parameters allow. The output stays finite at once and
// the reverb is heard again as soon as the input is clean.
#include <gtest/gtest.h>

#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

struct BadSignal
{
    const char* name;
    std::function<float (int channel, int index)> sample;
};

const float quietNaN = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

const BadSignal badSignals[] = {
    {"NaN", [] (int, int) { return quietNaN; }},
    {"NaN in one sample", [] (int c, int i) { return c == 0 && i == 17 ? quietNaN : 0.1f; }},
    {"+infinity", [] (int, int) { return infinity; }},
    {"-infinity", [] (int, int) { return -infinity; }},
    {"1e30", [] (int c, int i) { return (i % 2 == 0 ? 1.0e30f : -1.0e30f) * (c == 0 ? 1.0f : 0.5f); }},
    {"subnormal", [] (int, int i) { return (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f; }},
    {"full-scale square", [] (int, int i) { return (i / 24) % 2 == 0 ? 1.0f : -1.0f; }},
    {"DC +1", [] (int, int) { return 1.0f; }},
    {"DC -1", [] (int, int) { return -1.0f; }},
};

void fill (juce::AudioBuffer<float>& block, const std::function<float (int, int)>& sample)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, sample (c, i));
}

bool finite (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        if (!testhelpers::allFinite (block.getReadPointer (c), static_cast<size_t> (block.getNumSamples())))
            return false;
    return true;
}

size_t subnormals (const juce::AudioBuffer<float>& block)
{
    size_t n = 0;
    for (int c = 0; c < block.getNumChannels(); ++c)
        n += testhelpers::countSubnormal (block.getReadPointer (c), static_cast<size_t> (block.getNumSamples()));
    return n;
}

// The reverb alone: the difference between the output and what the same processor gives with
// "mix" at 0 cannot be read off one processor, so the wet level is judged from the late part of
// an impulse response: every sample from 20 ms after the impulse on is reverb, not direct sound.
double lateEnergyAfterImpulse (SelvaneAudioProcessor& p, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> block (2, blockSize);
    double energy = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        fill (block, [b] (int, int i) { return b == 0 && i == 0 ? 1.0f : 0.0f; });
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                if (b * blockSize + i > static_cast<int> (rate * 0.02))
                    energy += static_cast<double> (block.getSample (c, i)) * block.getSample (c, i);
    }
    return energy;
}
} // namespace

TEST (BadAudioInput, OutputIsFiniteAtOnceAndTheReverbReturnsWithinOneBlockOfCleanInput)
{
    for (const auto& bad : badSignals)
    {
        SCOPED_TRACE (bad.name);
        SelvaneAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, blockSize);

        const auto clean = testhelpers::noise (blockSize * 4, 11, 0.1f);
        auto cleanBlock = [&] (int b)
        { fill (block, [&] (int, int i) { return clean[(size_t)(b * blockSize + i)]; }); };

        for (int b = 0; b < 4; ++b)
        {
            cleanBlock (b);
            p.processBlock (block, midi);
        }
        for (int b = 0; b < 3; ++b)
        {
            fill (block, bad.sample);
            p.processBlock (block, midi);
            ASSERT_TRUE (finite (block)) << "bad block " << b;
            EXPECT_EQ (subnormals (block), 0u);
        }

        // One clean block, then the reverb must answer the next one.
        cleanBlock (0);
        p.processBlock (block, midi);
        ASSERT_TRUE (finite (block));
        cleanBlock (1);
        p.processBlock (block, midi);
        ASSERT_TRUE (finite (block));
        EXPECT_GT (testhelpers::rms (block.getReadPointer (0), blockSize), 1.0e-4);
        EXPECT_GT (testhelpers::rms (block.getReadPointer (1), blockSize), 1.0e-4);
    }
}

TEST (BadAudioInput, AfterNonFiniteInputTheReverbTailIsAsLoudAsBefore)
{
    // Non-finite input must not latch anywhere in the chain: once the input is clean an impulse
    // gets the same late reverb as in a processor that never saw the bad block.
    SelvaneAudioProcessor reference;
    reference.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    reference.processBlock (silence, midi);
    const double expected = lateEnergyAfterImpulse (reference, midi);
    ASSERT_GT (expected, 0.0);

    for (const auto& bad : badSignals)
    {
        if (std::string (bad.name).find ("inf") == std::string::npos && std::string (bad.name) != "NaN")
            continue;
        SCOPED_TRACE (bad.name);
        SelvaneAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> block (2, blockSize);
        fill (block, bad.sample);
        p.processBlock (block, midi);
        const double energy = lateEnergyAfterImpulse (p, midi);
        EXPECT_NEAR (10.0 * std::log10 (energy / expected), 0.0, 1.0);
    }
}

// Found here: a NaN written to "mix" made every output sample NaN, and one written to "decay" or
// "roomSize" made the reported tail NaN; a NaN "verbAlgo" was converted to int.
TEST (BadParameterInput, HostValuesOutsideZeroToOneNeverGiveNonFiniteOutput)
{
    const float values[] = {quietNaN, infinity, -infinity, -0.5f, 1.5f, 1.0e30f, -1.0e30f};
    const auto input = testhelpers::noise (blockSize * 3, 3, 0.1f);

    SelvaneAudioProcessor probe;
    const int numParameters = probe.getParameters().size();
    for (int index = 0; index < numParameters; ++index)
    {
        for (const float value : values)
        {
            SelvaneAudioProcessor p;
            auto* parameter = p.getParameters()[index];
            SCOPED_TRACE (parameter->getName (64) + " = " + juce::String (value));
            p.prepareToPlay (rate, blockSize);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (2, blockSize);

            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();

            for (int b = 0; b < 3; ++b)
            {
                fill (block, [&] (int, int i) { return input[(size_t)(b * blockSize + i)]; });
                p.processBlock (block, midi);
                ASSERT_TRUE (finite (block)) << "block " << b;
            }
            EXPECT_TRUE (std::isfinite (p.getTailLengthSeconds()));

            // The state saved afterwards restores cleanly into a fresh instance.
            juce::MemoryBlock state;
            p.getStateInformation (state);
            SelvaneAudioProcessor fresh;
            fresh.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            for (auto* restored : fresh.getParameters())
                ASSERT_TRUE (restored->getValue() >= 0.0f && restored->getValue() <= 1.0f);
        }
    }
}
