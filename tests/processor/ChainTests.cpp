// The whole processing chain, in-process: mapping of the parameters onto the engine's record,
// the mix, the mends for bad input and unusual blocks, the reported tail.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <cmath>

namespace
{
void set (SelvaneAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

juce::AudioBuffer<float> stereo (const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> b (2, static_cast<int> (left.size()));
    b.copyFrom (0, 0, left.data(), b.getNumSamples());
    b.copyFrom (1, 0, right.data(), b.getNumSamples());
    return b;
}

// Runs a whole signal through the processor in blocks of blockSize; returns the output.
juce::AudioBuffer<float> render (SelvaneAudioProcessor& p, const juce::AudioBuffer<float>& input, int blockSize)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }
    return out;
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int c)
{
    return {b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples()};
}

// b0 of a cut filter's biquad as the chain makes it (Q 0.7071), normalised by a0.
float b0 (bool highPass, double rate, float hz)
{
    const auto c = highPass ? juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (rate, hz, 0.7071f)
                            : juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (rate, hz, 0.7071f);
    return c[0] / c[3];
}
} // namespace

TEST (ProcessingChain, ParametersMapOntoTheEngineRecord)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    const auto& s = p.getSettingsSnapshot();
    EXPECT_EQ (s.size, p.parameters.getRawParameterValue ("roomSize")->load() * 0.008f + 0.2f);
    EXPECT_FLOAT_EQ (s.size, 0.68f);
    EXPECT_EQ (s.diffusion, 0.5f);
    EXPECT_EQ (s.modDepth, 0.25f);
    EXPECT_EQ (s.width, 1.0f);
    EXPECT_EQ (s.decaySeconds, 2.5f);
    EXPECT_EQ (s.highCrossover, 8000.0f);
    EXPECT_EQ (s.lowCrossover, 200.0f);
    EXPECT_EQ (s.highMultiplier, 0.5f);
    EXPECT_EQ (s.lowMultiplier, 0.5f);
    EXPECT_EQ (s.modRate, 0.5f);
    EXPECT_EQ (s.wanderMs, 0.15f);
    EXPECT_EQ (s.earlySend, 1.0f);
    EXPECT_EQ (s.earlyLevel, 1.0f);
    EXPECT_EQ (s.dryLevel, 0.0f);
    EXPECT_EQ (s.lateLevel, 1.0f);
    EXPECT_EQ (s.version, 1);
    EXPECT_EQ (p.getEngine().getAppliedVersion(), 1); // applied while preparing
}

TEST (ProcessingChain, VersionRisesByOnePerChangedBlockAndWrapsAfter99998)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();

    p.processBlock (block, midi);
    EXPECT_EQ (p.getSettingsSnapshot().version, 1);

    set (p, "decay", 3.0f);
    p.processBlock (block, midi);
    EXPECT_EQ (p.getSettingsSnapshot().version, 2);

    // Parameters that do not map onto the record leave it alone.
    set (p, "mix", 50.0f);
    set (p, "lateLvl", 0.5f);
    p.processBlock (block, midi);
    EXPECT_EQ (p.getSettingsSnapshot().version, 2);

    p.setSettingsVersionForTesting (99998);
    set (p, "decay", 4.0f);
    p.processBlock (block, midi);
    EXPECT_EQ (p.getSettingsSnapshot().version, 1);
}

TEST (ProcessingChain, MixZeroGivesTheInputAfterInputGainTimesOutputGain)
{
    SelvaneAudioProcessor p;
    set (p, "mix", 0.0f);
    set (p, "inputGain", 6.0f);
    set (p, "outputGain", -3.0f);
    p.prepareToPlay (48000.0, 128);

    const auto in = stereo (testhelpers::noise (1024, 1), testhelpers::noise (1024, 2));
    const auto out = render (p, in, 128);
    const float g = juce::Decibels::decibelsToGain (6.0f), o = juce::Decibels::decibelsToGain (-3.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (out.getSample (c, i), ((1.0f - 0.0f) * (in.getSample (c, i) * g) + 0.0f) * o);
}

TEST (ProcessingChain, MonoInputClearsTheSecondChannelBeforeTheChain)
{
    SelvaneAudioProcessor p;
    juce::AudioProcessor::BusesLayout monoIn;
    monoIn.inputBuses.add (juce::AudioChannelSet::mono());
    monoIn.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (p.setBusesLayout (monoIn));
    set (p, "mix", 0.0f);
    p.prepareToPlay (48000.0, 256);

    // Whatever the host left in the second channel is not an input.
    const auto out = render (p, stereo (testhelpers::noise (512, 3), testhelpers::noise (512, 4)), 256);
    EXPECT_EQ (testhelpers::peak (channel (out, 1)), 0.0f);
    EXPECT_GT (testhelpers::peak (channel (out, 0)), 0.0f);
}

// Every stage's work buffers are sized for the prepared block: a host that hands over a longer
// block (or a buffer with more channels than the buses) must get what prepared-size blocks give,
// and the extra channel back as it was.
TEST (ProcessingChain, BlocksLongerThanPreparedRunInPiecesAndExtraChannelsStayUntouched)
{
    const int length = 3050; // 30 prepared blocks and a part of one
    const auto input = stereo (testhelpers::noise (length, 9), testhelpers::noise (length, 10));
    const auto setUp = [] (SelvaneAudioProcessor& p)
    {
        set (p, "colorWarmth", 60.0f);
        set (p, "colorAir", 50.0f);
        set (p, "focusStrength", 40.0f);
        p.prepareToPlay (48000.0, 100);
    };

    SelvaneAudioProcessor reference;
    setUp (reference);
    const auto expected = render (reference, input, 100);

    SelvaneAudioProcessor p;
    setUp (p);
    juce::AudioBuffer<float> wide (3, length);
    wide.copyFrom (0, 0, input, 0, 0, length);
    wide.copyFrom (1, 0, input, 1, 0, length);
    const auto third = testhelpers::noise (length, 11);
    wide.copyFrom (2, 0, third.data(), length);
    const auto out = render (p, wide, length); // one block of 30.5 times the prepared length

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (channel (out, c), channel (expected, c)) << "channel " << c;
    EXPECT_EQ (channel (out, 2), third);
}

TEST (ProcessingChain, FirstOutputSampleOfAnImpulseFollowsTheChain)
{
    // Defaults: mix 100, gains 0 dB, focus 0, air 0, warmth 0. After preparing, the four cuts
    // already sit at their parameters' cutoffs; the engine passes 2.6 times its input at once;
    // the ducker (0 dB threshold) does not act on a unit key; the shelf is flat and the
    // saturator inactive.
    const double rate = 48000.0;
    SelvaneAudioProcessor p;
    p.prepareToPlay (rate, 512);
    const auto out = render (p, stereo (testhelpers::impulse (512), std::vector<float> (512, 0.0f)), 512);

    const float expected = 2.6f * b0 (true, rate, 20.0f) * b0 (false, rate, 20000.0f) *
                           SelvaneAudioProcessor::reverbTrim * b0 (true, rate, 100.0f) * b0 (false, rate, 12000.0f);
    EXPECT_NEAR (out.getSample (0, 0), expected, 2e-6f);
    EXPECT_EQ (out.getSample (1, 0), 0.0f);
    EXPECT_EQ (SelvaneAudioProcessor::reverbTrim, std::pow (10.0f, -0.45000002f));
    EXPECT_FLOAT_EQ (SelvaneAudioProcessor::reverbTrim, 0.35481337f);
}

TEST (ProcessingChain, CutsStartAtTheirParametersAfterPrepareAndGlideOnChanges)
{
    SelvaneAudioProcessor p;
    set (p, "inLoCut", 300.0f);
    p.prepareToPlay (48000.0, 48);
    const float expected[] = {20000.0f, 300.0f, 12000.0f, 100.0f}; // "inHiCut", "inLoCut", "eqHiCut", "eqLoCut"
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (p.getCutFilter (i).getCurrentCutoff(), expected[i]);
        EXPECT_EQ (p.getCutFilter (i).getLastCutoff(), expected[i]); // coefficients made for it
    }

    juce::AudioBuffer<float> block (2, 48);
    juce::MidiBuffer midi;
    block.clear();
    set (p, "eqLoCut", 20.0f); // the listener hands the target over
    p.processBlock (block, midi);
    EXPECT_LT (p.getCutFilter (3).getCurrentCutoff(), 100.0f);
    EXPECT_GT (p.getCutFilter (3).getCurrentCutoff(), 20.0f);
    for (int i = 1; i < 50; ++i) // 50 ms: 2400 samples
        p.processBlock (block, midi);
    EXPECT_EQ (p.getCutFilter (3).getCurrentCutoff(), 20.0f);
    EXPECT_EQ (p.getCutFilter (1).getCurrentCutoff(), 300.0f);
}

TEST (ProcessingChain, ReportedTailCoversTheFallTo90dBBelowThePeak)
{
    const struct
    {
        const char* name;
        float decay, preDelay, size;
    } cases[] = {
        {"defaults", 2.5f, 0.0f, 60.0f},
        {"short", 0.1f, 0.0f, 0.0f},
        {"long and late", 8.0f, 250.0f, 100.0f},
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SelvaneAudioProcessor p;
        set (p, "decay", c.decay);
        set (p, "preDelay", c.preDelay);
        set (p, "roomSize", c.size);
        set (p, "dampingLoMult", 1.0f);
        set (p, "dampingHiMult", 1.0f);
        set (p, "eqLoCut", 20.0f);
        set (p, "eqHiCut", 20000.0f);
        p.prepareToPlay (rate, 1024);
        const double tail = p.getTailLengthSeconds();

        const int length = static_cast<int> ((tail + 1.0) * rate);
        const auto out = render (p,
                                 stereo (testhelpers::impulse (static_cast<size_t> (length)),
                                         testhelpers::impulse (static_cast<size_t> (length))),
                                 1024);
        const auto left = channel (out, 0);
        // Skip the direct sound: the tail is measured against the reverb's own peak.
        const float peakLevel = testhelpers::peak (left.data() + 1, left.size() - 1);
        const float floorLevel = peakLevel * std::pow (10.0f, -90.0f / 20.0f);
        size_t last = 0;
        for (size_t i = 0; i < left.size(); ++i)
            if (std::fabs (left[i]) > floorLevel)
                last = i;
        EXPECT_LE (static_cast<double> (last) / rate, tail);
        // Not absurdly long either; at the shortest decay the fixed headroom dominates.
        EXPECT_GT (static_cast<double> (last) / rate, tail * 0.3);
    }
}

// Regression: the input gain, mix and output gain ramps spanned one block, so at blocks of 1 a
// change was a step. A changed value now glides linearly over levelRampSeconds, one step per
// sample, whatever the block size; the first block after preparing takes the values as they stand.
TEST (ProcessingChain, LevelChangesGlideOverTheRampTimeAtAnyBlockSize)
{
    const float x = 0.25f;
    const int changeAt = 1024, length = 4096;
    for (int blockSize : {1, 64, 4096})
    {
        SCOPED_TRACE (blockSize);
        SelvaneAudioProcessor p;
        set (p, "mix", 0.0f); // the output is the dry signal: the gains are seen alone
        p.prepareToPlay (48000.0, blockSize);
        set (p, "outputGain", -6.0f); // before the first block: taken without a glide

        juce::AudioBuffer<float> out (2, length);
        juce::MidiBuffer midi;
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (out.getWritePointer (c), x, length);
        for (int start = 0; start < length; start += blockSize)
        {
            if (start == changeAt)
            {
                set (p, "outputGain", 6.0f);
                set (p, "inputGain", -12.0f);
            }
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start,
                                            std::min (blockSize, length - start));
            p.processBlock (block, midi);
        }

        auto level = [&] (const char* id) { return p.parameters.getRawParameterValue (id)->load(); };
        juce::LinearSmoothedValue<float> input, output;
        input.reset (48000.0, SelvaneAudioProcessor::levelRampSeconds);
        output.reset (48000.0, SelvaneAudioProcessor::levelRampSeconds);
        input.setCurrentAndTargetValue (1.0f);
        output.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (-6.0f));
        for (int i = 0; i < length; ++i)
        {
            if (i == changeAt)
            {
                input.setTargetValue (juce::Decibels::decibelsToGain (level ("inputGain")));
                output.setTargetValue (juce::Decibels::decibelsToGain (level ("outputGain")));
            }
            const float expected = (x * input.getNextValue()) * output.getNextValue();
            ASSERT_EQ (out.getSample (0, i), expected) << i;
            ASSERT_EQ (out.getSample (1, i), expected) << i;
        }
        EXPECT_FALSE (input.isSmoothing()); // the glides ended inside the render
    }
}

TEST (ProcessingChain, AMixChangeCrossFadesDryAndWetOverTheRampTime)
{
    const int n = 256, length = 3 * n + 1200;
    const auto input = stereo (testhelpers::noise (static_cast<size_t> (length), 5, 0.2f),
                               testhelpers::noise (static_cast<size_t> (length), 6, 0.2f));
    // The same processor state twice: once with the mix held at 100, once moved to 30 after three
    // blocks, so that the wet signal is known.
    SelvaneAudioProcessor q;
    q.prepareToPlay (48000.0, n);
    const auto held = render (q, input, n);

    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, n);
    juce::AudioBuffer<float> moved (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += n)
    {
        if (start == 3 * n)
            set (p, "mix", 30.0f);
        juce::AudioBuffer<float> block (moved.getArrayOfWritePointers(), 2, start, std::min (n, length - start));
        p.processBlock (block, midi);
    }

    juce::LinearSmoothedValue<float> mix;
    mix.reset (48000.0, SelvaneAudioProcessor::levelRampSeconds);
    mix.setCurrentAndTargetValue (1.0f);
    mix.setTargetValue (p.parameters.getRawParameterValue ("mix")->load() * 0.01f);
    for (int k = 3 * n; k < length; ++k)
    {
        const float m = mix.getNextValue();
        for (int c = 0; c < 2; ++c) // mix 100, gains 0 dB: held is the wet signal itself
            ASSERT_EQ (moved.getSample (c, k), ((1.0f - m) * input.getSample (c, k) + m * held.getSample (c, k)) * 1.0f)
                << c << " " << k;
    }
    EXPECT_FALSE (mix.isSmoothing());
}

// The tests, the benchmarks and the timing tool build their records from the mapping's
// defaults: those must be the parameters' own.
TEST (ProcessingChain, MappingDefaultsAreTheParameterDefaults)
{
    SelvaneAudioProcessor p;
    const ReverbParameterValues v;
    const std::pair<const char*, float> fields[] = {
        {"preDelay", v.preDelay},
        {"decay", v.decay},
        {"diffusion", v.diffusion},
        {"roomSize", v.roomSize},
        {"width", v.width},
        {"dampingHiFreq", v.dampingHiFreq},
        {"dampingLoFreq", v.dampingLoFreq},
        {"dampingHiMult", v.dampingHiMult},
        {"dampingLoMult", v.dampingLoMult},
        {"modRate", v.modRate},
        {"modDepth", v.modDepth},
        {"wanderHz", v.wanderHz},
        {"earlySend", v.earlySend},
        {"earlyLvl", v.earlyLvl},
    };
    // Within the rounding of the parameters' normalised round trip (60 comes back as 60.000004).
    for (const auto& [id, value] : fields)
    {
        auto* parameter = p.parameters.getParameter (id);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), value) << id;
    }
}
