#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Reports the parameters that an algorithm change wrote to the host again.
//
// The VST3 wrapper drops every notification that the plug-in makes while it applies a value the
// host sent, and the "verbAlgo" listener writes the algorithm's preset row from inside that
// window: the writes reach the audio code, but the host keeps its old values. The listener
// brackets its writes with writesBegin() and writesEnd() instead (wait-free and lock-free, from
// any thread, the audio thread included), which arms a report: each parameter's current value
// sent to its listeners once more.
//
// Where it is sent decides what the host makes of it:
// - In the processing call (reportInProcess(), at the start of processBlock): the wrapper passes
//   notifications made on the audio thread outside its window to the host as output parameter
//   changes of that same call, which a host applies to its own view without sending them back.
//   So a report cannot arrive after, and overwrite, host changes that were queued meanwhile.
// - From the message thread (a timer), only while the host does not call process: released, or
//   no processing call for idleMs. The wrapper turns those notifications into edits, which a host
//   sends back to the plug-in; with processing stopped nothing is queued for them to overtake.
// One report claims the armed flag, so the two paths never both report the same change.
//
// Either path reads all the values first, checks that no algorithm write began or ended
// meanwhile, and only then sends them; otherwise it leaves the report armed for the next try.
class PresetReporter
{
public:
    explicit PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport,
                             int timerIntervalMs = intervalMs);
    ~PresetReporter();

    PresetReporter (const PresetReporter&) = delete;
    PresetReporter& operator= (const PresetReporter&) = delete;

    // Around the writes of one algorithm change; writesEnd() arms the report.
    void writesBegin() noexcept { writes.fetch_add (1); }
    void writesEnd() noexcept
    {
        writes.fetch_add (1);
        armed.store (true);
    }

    // The audio thread, at the start of every processing call: sends an armed report there.
    // Takes no lock of its own and allocates nothing (the parameters' notification takes JUCE's
    // listener locks, as every host automation value applied on the audio thread does).
    bool reportInProcess() noexcept;

    // Whether the host has the plug-in prepared to process (prepareToPlay until releaseResources).
    // Preparing counts as a processing call: the host is about to process.
    void setActive (bool isActive) noexcept
    {
        if (isActive)
            processCalls.fetch_add (1, std::memory_order_relaxed);
        active.store (isActive);
    }

    // One step of the message-thread timer: reports an armed report if the host is not
    // processing. Returns whether it reported.
    bool tick();

    // Sends an armed report now (values read first, then checked against algorithm writes) and
    // disarms; returns whether it sent it.
    bool reportIfArmed();

    // The timer's default interval, and how far apart processing calls may be while a host
    // still processes.
    static constexpr int intervalMs = 20;
    static constexpr int idleMs = 250;
    static constexpr int maxParameters = 32;

    // Called at the entry of every timer callback, before the callback touches anything: lets a
    // test hold a callback there while it destroys the reporter on another thread.
    static std::atomic<void (*)()> callbackEntryForTesting;

private:
    class MessageThreadTimer;

    const std::vector<juce::AudioProcessorParameter*> parameters;
    const int stepMs;
    std::atomic<bool> armed{false};

    // Raised at the start and at the end of every algorithm change: odd while writes are under
    // way.
    std::atomic<std::uint32_t> writes{0};

    std::atomic<bool> active{false};
    std::atomic<std::uint32_t> processCalls{0};

    // The timer's own: the processing calls counted at its previous step, and for how long
    // (in steps) that count has not moved.
    std::uint32_t processCallsAtLastTick = 0;
    int stepsWithoutProcessing = 0;

    std::unique_ptr<MessageThreadTimer> timer;
};
