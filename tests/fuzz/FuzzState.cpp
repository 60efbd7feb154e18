// Fuzz target: arbitrary bytes as a state through VST3, i.e. through applyWrapperState, which
// the patched VST3 wrapper's state function calls (the wrapper's own section at the end, then
// the plug-in's setStateInformation). Whatever the host hands over, the processor must not crash,
// must change nothing (the bypass included) when the state is refused, must keep its parameters
// inside their ranges, must save a state that a fresh instance restores to the same bytes, and
// must go on producing finite audio.

#include "processor/SelvaneAudioProcessor.h"
#include "processor/StateText.h"
#include "processor/WrapperState.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
void fail (const char* what)
{
    std::fprintf (stderr, "selvane-fuzz-state: %s\n", what);
    std::abort();
}

juce::MemoryBlock saved (SelvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Processors need JUCE's message manager; this thread plays the host's message thread. It
    // stays until the process ends: libFuzzer exits through exit(), after JUCE's own statics
    // are gone, so destroying it then would touch freed memory.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    SelvaneAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    const auto before = saved (processor);
    bool bypassSet = false;
    const bool applied = selvane::applyWrapperState (processor, data, static_cast<int> (size),
                                                     [&bypassSet] (bool) { bypassSet = true; });
    if (!applied && (bypassSet || saved (processor) != before))
        fail ("a refused state changed the plug-in or its bypass");

    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        if (!(value >= 0.0f && value <= 1.0f))
            fail ("a restored parameter lies outside its range");
    }

    // What was restored saves, restores in a fresh instance and saves again unchanged. What the
    // plug-in writes always passes the check of state bytes, except that a restored state near
    // one of the check's size limits may save one beyond it.
    const auto first = saved (processor);
    const auto verdict = selvane::checkStateText (first.getData(), static_cast<int> (first.getSize()));
    if (verdict == selvane::StateTextVerdict::unreadable)
        fail ("a saved state does not pass the check of state bytes");
    if (verdict == selvane::StateTextVerdict::readable)
    {
        SelvaneAudioProcessor fresh;
        fresh.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        if (const auto second = saved (fresh); second != first)
        {
            std::fprintf (stderr, "first:  %s\nsecond: %s\n", static_cast<const char*> (first.getData()) + 8,
                          static_cast<const char*> (second.getData()) + 8);
            fail ("a restored state does not save the same bytes again");
        }
    }

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    for (int round = 0; round < 4; ++round)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                block.setSample (c, i, i == 0 && round == 0 ? 1.0f : 0.0f);
        processor.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                if (!std::isfinite (block.getSample (c, i)))
                    fail ("non-finite output after a restore");
    }
    return 0;
}
