#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// Reports the parameters that an algorithm change wrote to the host again, from the message
// thread.
//
// The VST3 wrapper drops every notification that the plug-in makes while it applies a value the
// host sent, and the "verbAlgo" listener writes the algorithm's preset row from inside that
// window: the writes reach the audio code, but the host keeps its old values. The listener arms
// this reporter instead (wait-free and lock-free, from any thread, the audio thread included);
// a timer on the message thread then sends each parameter's current value to its listeners
// once more, which the wrapper passes on to the host as an edit. Values that already reached
// the host are sent again unchanged.
class PresetReporter : private juce::Timer
{
public:
    explicit PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport);
    ~PresetReporter() override;

    void arm() noexcept { armed.store (true, std::memory_order_release); }

    // Sends the reports if armed and disarms; returns whether it sent them. The timer calls this
    // on the message thread.
    bool reportIfArmed();

    static constexpr int intervalMs = 20;

private:
    void timerCallback() override;

    const std::vector<juce::AudioProcessorParameter*> parameters;
    std::atomic<bool> armed{false};

    // A processor may be destroyed on another thread than the message thread: the destructor
    // waits for a report under way to finish.
    std::atomic<bool> alive{true};
    std::atomic<bool> reporting{false};
};
