// The processor as hosts see it before any audio runs: identity, buses, the 38 parameters.
#include <gtest/gtest.h>

#include "processor/SelvaneAudioProcessor.h"

namespace
{
// One expected parameter. The id and display name are compared as strings, and start, end and
// defaultValue are in plain (unnormalised) units. The test reads parameterTable by host position,
// so row i must describe getParameters()[i].
struct ParameterRow
{
    const char* id;
    const char* name;
    // start and end are compared exactly with EXPECT_EQ against the parameter's NormalisableRange,
    // so they must be the same float literals the parameter was built with. Only defaultValue is
    // compared with a tolerance.
    float start, end, defaultValue;
};

// The parameter set in host order: float and int parameters with their range and default.
const ParameterRow parameterTable[] = {
    {"verbAlgo", "Algorithm", 0.0f, 23.0f, 2.0f},
    {"focusStrength", "Focus Strength", 0.0f, 100.0f, 0.0f},
    {"focusRecovery", "Focus Recovery", 10.0f, 1200.0f, 150.0f},
    {"preDelay", "Pre-Delay", 0.0f, 250.0f, 0.0f},
    {"decay", "Decay", 0.1f, 20.0f, 2.5f},
    {"diffusion", "Diffusion", 0.0f, 100.0f, 50.0f},
    {"colorAir", "Air", 0.0f, 100.0f, 0.0f},
    {"colorWarmth", "Warmth", 0.0f, 100.0f, 0.0f},
    {"roomSize", "Space Size", 0.0f, 100.0f, 60.0f},
    {"width", "Space Width", 0.0f, 100.0f, 100.0f},
    {"dampingHiFreq", "Damp Hi Freq", 1000.0f, 20000.0f, 8000.0f},
    {"dampingHiMult", "Damp Hi Mult", 0.2f, 1.0f, 0.5f},
    {"dampingLoFreq", "Damp Lo Freq", 20.0f, 1000.0f, 200.0f},
    {"dampingLoMult", "Damp Lo Mult", 0.2f, 1.0f, 0.5f},
    {"modRate", "Mod Rate", 0.02f, 10.0f, 0.5f},
    {"modDepth", "Mod Depth", 0.0f, 100.0f, 25.0f},
    {"eqHiCut", "EQ Hi-Cut", 1000.0f, 20000.0f, 12000.0f},
    {"eqLoCut", "EQ Lo-Cut", 20.0f, 1000.0f, 100.0f},
    {"inputGain", "Input Gain", -24.0f, 24.0f, 0.0f},
    {"mix", "Mix", 0.0f, 100.0f, 100.0f},
    {"outputGain", "Output Gain", -24.0f, 24.0f, 0.0f},
    {"inHiCut", "_i_0001", 1000.0f, 20000.0f, 20000.0f},
    {"inLoCut", "_i_0002", 20.0f, 1000.0f, 20.0f},
    {"wanderHz", "_i_0003", 0.0f, 5.0f, 0.15f},
    {"earlySend", "_i_0004", 0.0f, 2.0f, 1.0f},
    {"earlyLvl", "_i_0005", 0.0f, 2.0f, 1.0f},
    {"lateLvl", "_i_0006", 0.0f, 2.0f, 1.0f},
    {"lrDelay", "_i_0007", 0.0f, 10.0f, 0.0f},
    {"crossApFc", "_i_0008", 20.0f, 800.0f, 200.0f},
    {"crossApBW", "_i_0009", 0.1f, 8.0f, 4.0f},
    {"bassBoost", "_i_0010", 0.0f, 12.0f, 0.0f},
    {"bassBW", "_i_0011", 0.1f, 2.0f, 0.7f},
    {"decayBand0", "_i_0012", 0.0f, 1.0f, 1.0f},
    {"decayBand1", "_i_0013", 0.0f, 1.0f, 1.0f},
    {"decayBand2", "_i_0014", 0.0f, 1.0f, 1.0f},
    {"decayBand3", "_i_0015", 0.0f, 1.0f, 1.0f},
    {"algorithm", "_i_0016", 0.0f, 2.0f, 0.0f},
    {"pageNum", "_i_0017", 0.0f, 1.0f, 0.0f},
};

// Builds a layout of exactly one input and one output bus, matching the single bus per side that
// ProcessorIdentity requires. A disabled set is still added as a bus, so the "disabled" cases test
// a present but empty bus, not a missing one.
juce::AudioProcessor::BusesLayout layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (ParameterSet, ThirtyEightParametersInHostOrderWithTheirRangesAndDefaults)
{
    SelvaneAudioProcessor p;
    const auto& params = p.getParameters();
    // This size check guards the loop, which indexes parameterTable by i without bounds. With a
    // different count, the test stops here instead of reading past the table's rows.
    ASSERT_EQ (params.size(), 38);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // Every parameter must be a RangedAudioParameter for its id, range and default to be read.
        // ASSERT ends the test at the first one that is not, because the following lines
        // dereference ranged.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), row.id);
        // getName(100) allows up to 100 characters, which is longer than any name in the table, so
        // each full name is compared.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        // A skew of 1 means a linear map between normalised and plain values. For example,
        // focusRecovery's default of 150 maps to (150 − 10) / 1190 ≈ 0.1176.
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default travels as a normalised value, so 60 may read back as 60.000004.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        // Reads the value tree's atomic plain value, a second path besides the normalised default
        // above. Both must give the table default before any write.
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);

        // Only the algorithm choice changes other parameters.
        EXPECT_EQ (ranged->isMetaParameter(), i == 0);

        // Separates the float parameters from the choice at index 0 and the ints at 36 and 37.
        // Only the floats are required to have a zero interval, meaning a continuous range.
        const bool isFloat = dynamic_cast<juce::AudioParameterFloat*> (ranged) != nullptr;
        if (isFloat)
        {
            EXPECT_EQ (range.interval, 0.0f);
        }
        // Indices 1 to 35 must be floats and 0, 36 and 37 must not be. The three checks after the
        // loop pin the exact kinds of those three.
        EXPECT_EQ (isFloat, i > 0 && i < 36);
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[36]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (params[37]), nullptr);
}

TEST (ParameterSet, AlgorithmChoiceListsTheTwentyFourHalls)
{
    SelvaneAudioProcessor p;
    // dynamic_cast gives null if "verbAlgo" is not a choice parameter. ASSERT stops the test
    // before choice is dereferenced.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("verbAlgo"));
    ASSERT_NE (choice, nullptr);
    const juce::StringArray expected{
        "Concert Hall S", "Concert Hall M", "Concert Hall L", "Bright Hall S",  "Bright Hall M",  "Bright Hall L",
        "Dirty Hall S",   "Dirty Hall M",   "Dirty Hall L",   "Chaotic Hall S", "Chaotic Hall M", "Chaotic Hall L",
        "Vocal Hall S",   "Vocal Hall M",   "Vocal Hall L",   "Synth Hall S",   "Synth Hall M",   "Synth Hall L",
        "Cathedral S",    "Cathedral M",    "Cathedral L",    "Palace S",       "Palace M",       "Palace L"};
    // The order matters: the choice's index selects the entry at that position, so index 2 is the
    // third name, "Concert Hall L", the default.
    EXPECT_EQ (choice->choices, expected);
    EXPECT_EQ (choice->getIndex(), 2);
    EXPECT_EQ (choice->getCurrentValueAsText(), "Concert Hall L");
    // A choice's normalised value is index / (count − 1). With 24 entries and index 2, that gives
    // 2 / 23 ≈ 0.0870.
    EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (choice)->getValue(), 2.0f / 23.0f);
}

TEST (ParameterSet, WritesAreLimitedToTheParameterRange)
{
    SelvaneAudioProcessor p;
    const struct
    {
        const char* id;
        // written is a plain value beyond the range on one side, and expected is the nearer range
        // edge. For example, decay written as 25 must read back as 20.
        float written, expected;
    } cases[] = {
        {"decay", 0.0f, 0.1f},        {"decay", 25.0f, 20.0f},       {"inputGain", -30.0f, -24.0f},
        {"outputGain", 30.0f, 24.0f}, {"dampingHiMult", 1.2f, 1.0f}, {"dampingLoMult", 0.1f, 0.2f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* param = p.parameters.getParameter (c.id);
        // The plain value is normalised before writing. The check below reads the stored plain
        // value, so it must end at the range edge wherever the limiting happens.
        param->setValueNotifyingHost (param->convertTo0to1 (c.written));
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (c.id)->load(), c.expected);
    }
}

TEST (ProcessorIdentity, AnswersTheHostsQueriesWhetherPreparedOrNot)
{
    // Runs the same queries on a processor that was never prepared and on one prepared at 48 kHz
    // with 512-sample blocks. No answer may depend on prepareToPlay having run.
    for (const bool prepared : {false, true})
    {
        SCOPED_TRACE (prepared ? "prepared" : "never prepared");
        SelvaneAudioProcessor p;
        if (prepared)
            p.prepareToPlay (48000.0, 512);

        EXPECT_EQ (p.getName(), "Selvane");
        EXPECT_FALSE (p.acceptsMidi());
        EXPECT_FALSE (p.producesMidi());
        EXPECT_FALSE (p.isMidiEffect());
        EXPECT_TRUE (p.hasEditor());
        EXPECT_EQ (p.getNumPrograms(), 1);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        // Selecting the only program must be accepted. The name read afterwards must still be
        // "Default".
        p.setCurrentProgram (0);
        EXPECT_EQ (p.getProgramName (0), "Default");
        EXPECT_EQ (p.getParameters().size(), 38);

        // ASSERT is used because the lines after it dereference getBus(…, 0), which needs that bus
        // to exist.
        ASSERT_EQ (p.getBusCount (true), 1);
        ASSERT_EQ (p.getBusCount (false), 1);
        EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
        EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (p.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
        EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
    }
}

TEST (ProcessorIdentity, BuildSettingsCarryThePluginIdentity)
{
    // These macros come from the build settings. If one is undefined, the test fails to compile
    // instead of failing at run time.
    EXPECT_STREQ (JucePlugin_Name, "Selvane");
    EXPECT_STREQ (JucePlugin_Manufacturer, "Tarnwick");
    EXPECT_STREQ (JucePlugin_VersionString, "1.6.0");
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x546e776b); // 'Tnwk'
    EXPECT_EQ (JucePlugin_PluginCode, 0x536c7668);       // 'Slvh'
    EXPECT_STREQ (JucePlugin_Vst3Category, "Fx");
    // JUCE_STRINGIFY expands the unquoted identifier macro and turns it into a string, so it can
    // be compared as text.
    EXPECT_STREQ (JUCE_STRINGIFY (JucePlugin_AAXIdentifier), "com.Tarnwick.Selvane");
    EXPECT_EQ (JucePlugin_AAXCategory, 0x2040);
    EXPECT_EQ (JucePlugin_IsSynth, 0);
    EXPECT_EQ (JucePlugin_WantsMidiInput, 0);
    EXPECT_EQ (JucePlugin_ProducesMidiOutput, 0);
    EXPECT_EQ (JucePlugin_IsMidiEffect, 0);
}

TEST (ProcessorBuses, AcceptsStereoOrMonoInWithStereoOutOnly)
{
    using CS = juce::AudioChannelSet;
    const struct
    {
        const char* name;
        CS in, out;
        // Only mono or stereo input with stereo output is accepted. Two discrete channels have the
        // same count as stereo but not its layout, so that case is refused.
        bool accepted;
    } cases[] = {
        {"stereo in, stereo out", CS::stereo(), CS::stereo(), true},
        {"mono in, stereo out", CS::mono(), CS::stereo(), true},
        {"stereo in, mono out", CS::stereo(), CS::mono(), false},
        {"mono in, mono out", CS::mono(), CS::mono(), false},
        {"disabled input", CS::disabled(), CS::stereo(), false},
        {"disabled output", CS::stereo(), CS::disabled(), false},
        {"5.1 in", CS::create5point1(), CS::stereo(), false},
        {"5.1 out", CS::stereo(), CS::create5point1(), false},
        {"LCR in", CS::createLCR(), CS::stereo(), false},
        {"discrete 2 in", CS::discreteChannels (2), CS::stereo(), false},
    };
    // One processor answers every case, so each answer must come from the layout passed in, not
    // from an earlier case.
    SelvaneAudioProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted);
    }
}

TEST (ProcessorLifecycle, ConstructedAndDestroyedWithoutPreparation)
{
    // The wrappers' short-lived instances are only queried, never prepared or run.
    for (int i = 0; i < 3; ++i)
    {
        // Each of the three rounds creates a fresh processor, queries it and destroys it, without
        // ever preparing or running it.
        auto p = std::make_unique<SelvaneAudioProcessor>();
        // Only requires a tail length that is not negative. The exact length is not pinned.
        EXPECT_EQ (p->getTailLengthSeconds() >= 0.0, true);
        // The editor is reset before the processor, so it never outlives the processor that
        // created it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        EXPECT_EQ (editor->getWidth(), 800);
        EXPECT_EQ (editor->getHeight(), 400);
        editor.reset();
        p.reset();
    }
}

TEST (ProcessorLifecycle, TwoProcessorsHaveIndependentParameters)
{
    SelvaneAudioProcessor a, b;
    auto* decay = a.parameters.getParameter ("decay");
    // Sets a decay of 7 on a only. b must keep its default of 2.5, so the two instances may not
    // share parameter state.
    decay->setValueNotifyingHost (decay->convertTo0to1 (7.0f));
    EXPECT_FLOAT_EQ (a.parameters.getRawParameterValue ("decay")->load(), 7.0f);
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("decay")->load(), 2.5f);
}
