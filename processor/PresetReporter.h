#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Reports the parameters that an algorithm change wrote to the host again, from the message
// thread.
//
// The VST3 wrapper drops every notification that the plug-in makes while it applies a value the
// host sent, and the "verbAlgo" listener writes the algorithm's preset row from inside that
// window: the writes reach the audio code, but the host keeps its old values. The listener
// brackets its writes with writesBegin() and writesEnd() instead (wait-free and lock-free, from
// any thread, the audio thread included); a timer on the message thread then sends each
// parameter's current value to its listeners once more, which the wrapper passes on to the host
// as an edit. Values that already reached the host are sent again unchanged.
//
// A report reads the values a moment before the wrapper hands them to the host, and a host may
// write a reported value back. So that a report never carries a row that a newer algorithm
// change is replacing, it goes out only after a whole timer interval without algorithm writes.
class PresetReporter : private juce::Timer
{
public:
    explicit PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport);
    ~PresetReporter() override;

    // Around the writes of one algorithm change; writesEnd() arms the report.
    void writesBegin() noexcept { writes.fetch_add (1, std::memory_order_acq_rel); }
    void writesEnd() noexcept
    {
        writes.fetch_add (1, std::memory_order_acq_rel);
        armed.store (true, std::memory_order_release);
    }

    // One step of the timer: reports if armed, unless writes began or ended since the previous
    // step or are under way. Returns whether it reported.
    bool tick();

    // Sends the reports now if armed and disarms; returns whether it sent them.
    bool reportIfArmed();

    static constexpr int intervalMs = 20;

private:
    void timerCallback() override;

    const std::vector<juce::AudioProcessorParameter*> parameters;
    std::atomic<bool> armed{false};

    // Raised at the start and at the end of every algorithm change: odd while writes are under
    // way. The count the previous tick saw is the timer's own.
    std::atomic<std::uint32_t> writes{0};
    std::uint32_t writesAtLastTick = 0;

    // A processor may be destroyed on another thread than the message thread: the destructor
    // waits for a report under way to finish.
    std::atomic<bool> alive{true};
    std::atomic<bool> reporting{false};
};
