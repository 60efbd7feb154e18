// What a misbehaving host or a broken upstream plug-in can feed the processor: damaged audio
// and parameter values outside what the parameters allow. The output stays finite at once and
// the reverb is heard again as soon as the input is clean.
#include <gtest/gtest.h>

#include "HostileValues.h"
#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <cmath>
#include <functional>
#include <random>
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

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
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
// "roomSize" made the reported tail NaN; a NaN "verbAlgo" was converted to int. Each value is
// also heard exactly as the value the plug-in reads it as: limited to 0 to 1, a NaN as the
// default.
TEST (BadParameterInput, HostValuesOutsideZeroToOneNeverGiveNonFiniteOutput)
{
    const auto input = testhelpers::noise (blockSize * 3, 3, 0.1f);

    SelvaneAudioProcessor probe;
    const int numParameters = probe.getParameters().size();
    for (int index = 0; index < numParameters; ++index)
    {
        for (const float value : testhelpers::hostileValues)
        {
            SelvaneAudioProcessor p, asRead;
            auto* parameter = p.getParameters()[index];
            SCOPED_TRACE (parameter->getName (64) + " = " + juce::String (value));
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (2, blockSize), expected (2, blockSize);

            // Before and after preparing: the listener and the preparation both read the value.
            for (const bool beforePreparing : {true, false})
            {
                if (!beforePreparing)
                {
                    p.prepareToPlay (rate, blockSize);
                    asRead.prepareToPlay (rate, blockSize);
                }
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (value);
                parameter->endChangeGesture();
                asRead.getParameters()[index]->setValueNotifyingHost (
                    testhelpers::documentedReading (*parameter, value));
            }

            for (int b = 0; b < 3; ++b)
            {
                fill (block, [&] (int, int i) { return input[(size_t)(b * blockSize + i)]; });
                expected.makeCopyOf (block);
                p.processBlock (block, midi);
                asRead.processBlock (expected, midi);
                ASSERT_TRUE (finite (block)) << "block " << b;
                ASSERT_LE (largestDifference (block, expected), 1.0e-6f) << "block " << b;
            }
            EXPECT_TRUE (std::isfinite (p.getTailLengthSeconds()));
            EXPECT_EQ (p.getTailLengthSeconds(), asRead.getTailLengthSeconds());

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

// Found by a soak with hostile values: a NaN written to a cut parameter reached the listener as
// NaN, the filter ignored it and kept filtering at its previous target while the parameter read
// as its default (the output differed by up to 3.8 from the render with the default). And a NaN
// written to "verbAlgo" loaded row 0, not the default row.
TEST (BadParameterInput, NaNGlidesACutFilterToTheDefaultAndLoadsTheDefaultAlgorithm)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SelvaneAudioProcessor p;
    p.prepareToPlay (rate, blockSize);
    auto* eqLoCut = p.parameters.getParameter ("eqLoCut");
    eqLoCut->setValueNotifyingHost (eqLoCut->convertTo0to1 (800.0f));
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, blockSize);
    for (int b = 0; b < 20; ++b)
    {
        block.clear();
        p.processBlock (block, midi);
    }
    ASSERT_EQ (p.getCutFilter (3).getCurrentCutoff(), 800.0f);

    eqLoCut->setValueNotifyingHost (nan);
    EXPECT_EQ (p.parameters.getRawParameterValue ("eqLoCut")->load(), 100.0f);
    for (int b = 0; b < 20; ++b)
        p.processBlock (block, midi);
    EXPECT_NEAR (p.getCutFilter (3).getCurrentCutoff(), 100.0f, 1.0e-3f);

    auto* algorithm = p.parameters.getParameter ("verbAlgo");
    algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (5.0f));
    algorithm->setValueNotifyingHost (nan);
    EXPECT_EQ (p.parameters.getRawParameterValue ("verbAlgo")->load(), 2.0f);
    EXPECT_EQ (p.parameters.getRawParameterValue ("decay")->load(), 4.0f); // row 2, "Concert Hall L"
}

// A long sequence of host changes, a quarter of them values no range allows, renders as the same
// sequence with each value replaced by what the plug-in reads it as. Changes arrive between
// blocks of random sizes, "verbAlgo" among them.
TEST (BadParameterInput, HostileValueSequenceRendersAsTheValuesAsRead)
{
    constexpr int seconds = 12;
    const auto input = testhelpers::noise (static_cast<size_t> (rate) * seconds, 29, 0.2f);
    SelvaneAudioProcessor p, asRead;
    p.prepareToPlay (rate, 1024);
    asRead.prepareToPlay (rate, 1024);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 1024), expected (2, 1024);
    std::mt19937 random (23);
    std::uniform_int_distribution<int> blockLength (1, 1024);
    std::uniform_int_distribution<int> anyParameter (0, p.getParameters().size() - 1);
    std::uniform_int_distribution<size_t> anyHostile (0, testhelpers::hostileValues.size() - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    int changes = 0, hostile = 0;
    float largest = 0.0f;
    for (size_t start = 0; start < input.size();)
    {
        const int n = std::min (blockLength (random), static_cast<int> (input.size() - start));
        for (int k = 0; k < 3; ++k)
        {
            const int index = anyParameter (random);
            auto* parameter = p.getParameters()[index];
            float value = unit (random);
            if (unit (random) < 0.25f)
            {
                value = testhelpers::hostileValues[anyHostile (random)];
                ++hostile;
            }
            parameter->setValueNotifyingHost (value);
            asRead.getParameters()[index]->setValueNotifyingHost (testhelpers::documentedReading (*parameter, value));
            ++changes;
        }

        juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, n);
        juce::AudioBuffer<float> expectedPiece (expected.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                piece.setSample (c, i, input[start + static_cast<size_t> (i)] * (c == 0 ? 1.0f : -0.5f));
                expectedPiece.setSample (c, i, piece.getSample (c, i));
            }
        p.processBlock (piece, midi);
        asRead.processBlock (expectedPiece, midi);
        ASSERT_TRUE (finite (piece));
        largest = std::max (largest, largestDifference (piece, expectedPiece));
        start += static_cast<size_t> (n);
    }
    EXPECT_GT (hostile, 500);
    EXPECT_LE (largest, 1.0e-6f) << changes << " changes, " << hostile << " hostile";
}

// The fault: while "verbAlgo" held its default, a NaN written to it reloaded that row
// (Space Size 61.2 jumped to 90, Decay to 4), where the host setting the default itself changes
// nothing. A NaN is read as the default, with or without a format wrapper around the processor.
TEST (BadParameterInput, ANaNOnTheAlgorithmAtItsDefaultReloadsNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto wrapper : {juce::AudioProcessor::wrapperType_Undefined, juce::AudioProcessor::wrapperType_VST3})
    {
        SCOPED_TRACE (wrapper);
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        SelvaneAudioProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        p.prepareToPlay (rate, blockSize);
        auto* roomSize = p.parameters.getParameter ("roomSize");
        roomSize->setValueNotifyingHost (roomSize->convertTo0to1 (61.2f));
        const float held = p.parameters.getRawParameterValue ("roomSize")->load();

        auto* algorithm = p.parameters.getParameter ("verbAlgo");
        ASSERT_EQ (algorithm->getValue(), algorithm->getDefaultValue());
        algorithm->setValueNotifyingHost (nan);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, blockSize);
        block.clear();
        p.processBlock (block, midi);

        EXPECT_EQ (algorithm->getValue(), algorithm->getDefaultValue());
        EXPECT_EQ (p.parameters.getRawParameterValue ("roomSize")->load(), held);
        EXPECT_EQ (p.parameters.getRawParameterValue ("decay")->load(), 2.5f);
        EXPECT_FALSE (p.isAlgorithmRowOwed());
    }
}
