/*
 * Builds the processor's parameter layout: one 24-entry choice, 35 continuous float parameters and
 * two whole-number parameters, each ID at version 1. They are added in the order hosts list them,
 * so moving an add call shifts the index of every later parameter. The pre-delay and wander ranges
 * end at constants that are checked at compile time against the reverb engine's memory reserve.
 */
#include "processor/Parameters.h"

#include "reverb/ReverbEngine.h"

namespace
{
// The ends of the two ranges that size reverb memory. The engine keeps room for the whole range
// so that moving these parameters never allocates on the audio thread; a wider range must
// widen the engine's reserve with it.
constexpr float preDelayMostMs = 250.0f;
constexpr float wanderMostMs = 5.0f;
// Compilation fails if either range end exceeds the engine's reserve, so widening a range without
// the engine's reserve cannot build.
static_assert (preDelayMostMs <= ReverbEngine::maxPreDelayMs, "the pre-delay's reserve must cover its parameter");
static_assert (wanderMostMs <= ReverbEngine::maxWanderMs, "the wander combs' reserve must cover their parameter");
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Each add() below takes ownership of the parameter passed in, so the layout alone owns them
    // until it is returned.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // One list per loaded module, built once even when two processors are constructed at
    // once (thread-safe initialisation of function-local statics); each choice parameter
    // keeps its own copy.
    static const juce::StringArray algorithmNames{
        "Concert Hall S", "Concert Hall M", "Concert Hall L", "Bright Hall S",  "Bright Hall M",  "Bright Hall L",
        "Dirty Hall S",   "Dirty Hall M",   "Dirty Hall L",   "Chaotic Hall S", "Chaotic Hall M", "Chaotic Hall L",
        "Vocal Hall S",   "Vocal Hall M",   "Vocal Hall L",   "Synth Hall S",   "Synth Hall M",   "Synth Hall L",
        "Cathedral S",    "Cathedral M",    "Cathedral L",    "Palace S",       "Palace M",       "Palace L"};

    // Every float parameter is linear and continuous: a NormalisableRange built from only its two
    // ends has no skew and no step. Every default below lies inside its range, so the parameter
    // starts at exactly that value.
    auto addFloatParameter =
        [&layout] (const juce::String& id, const juce::String& name, float start, float end, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id, 1}, name,
                                                                 juce::NormalisableRange<float> (start, end),
                                                                 defaultValue, juce::AudioParameterFloatAttributes{}));
    };

    // Index 2 makes the third name, "Concert Hall L", the default. The meta flag marks this as a
    // parameter whose change alters others; the row write described in PresetReporter rewrites the
    // parameters that follow.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"verbAlgo", 1}, "Algorithm",
                                                              algorithmNames, 2,
                                                              juce::AudioParameterChoiceAttributes{}.withMeta (true)));

    addFloatParameter ("focusStrength", "Focus Strength", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("focusRecovery", "Focus Recovery", 10.0f, 1200.0f, 150.0f);
    // Its upper end is the checked constant, so any pre-delay a host sets stays inside memory the
    // engine has already reserved.
    addFloatParameter ("preDelay", "Pre-Delay", 0.0f, preDelayMostMs, 0.0f);
    addFloatParameter ("decay", "Decay", 0.1f, 20.0f, 2.5f);
    addFloatParameter ("diffusion", "Diffusion", 0.0f, 100.0f, 50.0f);
    addFloatParameter ("colorAir", "Air", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("colorWarmth", "Warmth", 0.0f, 100.0f, 0.0f);
    addFloatParameter ("roomSize", "Space Size", 0.0f, 100.0f, 60.0f);
    addFloatParameter ("width", "Space Width", 0.0f, 100.0f, 100.0f);
    addFloatParameter ("dampingHiFreq", "Damp Hi Freq", 1000.0f, 20000.0f, 8000.0f);
    addFloatParameter ("dampingHiMult", "Damp Hi Mult", 0.2f, 1.0f, 0.5f);
    addFloatParameter ("dampingLoFreq", "Damp Lo Freq", 20.0f, 1000.0f, 200.0f);
    addFloatParameter ("dampingLoMult", "Damp Lo Mult", 0.2f, 1.0f, 0.5f);
    addFloatParameter ("modRate", "Mod Rate", 0.02f, 10.0f, 0.5f);
    addFloatParameter ("modDepth", "Mod Depth", 0.0f, 100.0f, 25.0f);
    addFloatParameter ("eqHiCut", "EQ Hi-Cut", 1000.0f, 20000.0f, 12000.0f);
    addFloatParameter ("eqLoCut", "EQ Lo-Cut", 20.0f, 1000.0f, 100.0f);
    addFloatParameter ("inputGain", "Input Gain", -24.0f, 24.0f, 0.0f);
    addFloatParameter ("mix", "Mix", 0.0f, 100.0f, 100.0f);
    addFloatParameter ("outputGain", "Output Gain", -24.0f, 24.0f, 0.0f);
    addFloatParameter ("inHiCut", "_i_0001", 1000.0f, 20000.0f, 20000.0f);
    addFloatParameter ("inLoCut", "_i_0002", 20.0f, 1000.0f, 20.0f);
    // Its upper end comes from the same checked constant as the wander combs' reserve in the
    // engine.
    addFloatParameter ("wanderHz", "_i_0003", 0.0f, wanderMostMs, 0.15f);
    addFloatParameter ("earlySend", "_i_0004", 0.0f, 2.0f, 1.0f);
    addFloatParameter ("earlyLvl", "_i_0005", 0.0f, 2.0f, 1.0f);
    addFloatParameter ("lateLvl", "_i_0006", 0.0f, 2.0f, 1.0f);
    addFloatParameter ("lrDelay", "_i_0007", 0.0f, 10.0f, 0.0f);
    addFloatParameter ("crossApFc", "_i_0008", 20.0f, 800.0f, 200.0f);
    addFloatParameter ("crossApBW", "_i_0009", 0.1f, 8.0f, 4.0f);
    addFloatParameter ("bassBoost", "_i_0010", 0.0f, 12.0f, 0.0f);
    addFloatParameter ("bassBW", "_i_0011", 0.1f, 2.0f, 0.7f);
    // These four share a 0 to 1 range with a default of 1, at the top of the range.
    addFloatParameter ("decayBand0", "_i_0012", 0.0f, 1.0f, 1.0f);
    addFloatParameter ("decayBand1", "_i_0013", 0.0f, 1.0f, 1.0f);
    addFloatParameter ("decayBand2", "_i_0014", 0.0f, 1.0f, 1.0f);
    addFloatParameter ("decayBand3", "_i_0015", 0.0f, 1.0f, 1.0f);

    // Three whole-number steps, 0 to 2, default 0. As a normalised value, 0, 0.5 and 1 select
    // them.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"algorithm", 1}, "_i_0016", 0, 2, 0,
                                                           juce::AudioParameterIntAttributes{}));
    // Two steps, 0 or 1, default 0.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID{"pageNum", 1}, "_i_0017", 0, 1, 0,
                                                           juce::AudioParameterIntAttributes{}));
    // Returned by value, so ownership of all 38 parameters passes to the caller.
    return layout;
}
