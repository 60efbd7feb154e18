#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace testhelpers
{
// Holds the thread that changes a parameter inside the change's notification, as a host's slow
// edit call would: it signals `reached`, then waits (5 s at most) until `mayGoOn` is signalled.
struct HoldingListener : juce::AudioProcessorParameter::Listener
{
    juce::WaitableEvent &reached, &mayGoOn;
    HoldingListener (juce::WaitableEvent& r, juce::WaitableEvent& g) : reached (r), mayGoOn (g) {}
    void parameterValueChanged (int, float) override
    {
        reached.signal();
        mayGoOn.wait (5000);
    }
    void parameterGestureChanged (int, bool) override {}
};
} // namespace testhelpers
