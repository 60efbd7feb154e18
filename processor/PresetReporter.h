#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Reports the parameters that an algorithm change wrote to the host again, and keeps the host
// from writing its stale copies of them back.
//
// The VST3 wrapper drops every notification that the plug-in makes while it applies a value the
// host sent, and the "verbAlgo" listener writes the algorithm's preset row from inside that
// window: the writes reach the audio code, but the host keeps its old values. The listener
// writes the row through writeRow() instead, which brackets the writes with writesBegin() and
// writesEnd() (lock-free and without waiting, from any thread, the audio thread included) and
// arms a report: each parameter's current value sent to its listeners once more. A row chosen in the editor
// (on the message thread, inside a change gesture of the choice) is passed on to the host by the
// wrapper itself, so it arms nothing.
//
// Where it is sent decides what the host makes of it:
// - In the processing call (reportInProcess(), at the start of processBlock): the wrapper passes
//   notifications made on the audio thread outside its window to the host as output parameter
//   changes of that same call, which a host applies to its own view without sending them back.
// - From the message thread (a timer), only while the host has the plug-in active but does not
//   call process (no processing call for idleMs). The wrapper turns those notifications into
//   edits. Never once the host has deactivated the plug-in: setActive (false) waits for a report
//   under way to finish, so none can run while the host tears the plug-in down; what is owed
//   then goes out in the first processing call after the host resumes.
// One report claims the armed flag, so the two paths never both report the same change.
// Either path reads all the values first, checks that no algorithm write was under way or began
// meanwhile, and only then sends them; otherwise it leaves the report armed for the next try.
//
// Hosts also write values back: a host that keeps a copy of each parameter pushes the copies it
// got from the plug-in into the plug-in's edit controller later (when it reads its controls),
// and a host may hand the wrapper's edits back in its next processing call. Such a copy can
// arrive after a newer algorithm change and would put an old row's value back. So a change that
// does not come from the plug-in itself, outside a change gesture, is taken for the host's echo
// and undone (the plug-in's own value written back, and reported again) when it carries the value
// the host last knew of that parameter while the plug-in's newer write is not reported yet, or
// the value the host knew before the plug-in's last report, within echoMs of that report. Any
// other value, and the same value later, is the host's own edit and stays.
class PresetReporter
{
    // What the current thread is doing with a reporter's parameters.
    enum class Role
    {
        none,
        ownWrite,   // writing an algorithm's row (or putting a value back after an echo)
        toldWrite,  // writing a row whose notifications reach the host
        report,     // sending a report
        hostChanges // applying the host's own changes
    };
    struct ThreadRole
    {
        const PresetReporter* reporter = nullptr;
        Role role = Role::none;
        std::uint64_t sequence = 0;
    };
    static ThreadRole& threadRole() noexcept;

public:
    // choice: the parameter whose change writes the row, watched for the editor's gestures.
    explicit PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport,
                             juce::AudioProcessorParameter* choice = nullptr, int timerIntervalMs = intervalMs);
    ~PresetReporter();

    PresetReporter (const PresetReporter&) = delete;
    PresetReporter& operator= (const PresetReporter&) = delete;

    // The function that writes an algorithm's row into the parameters (set once, before any
    // writeRow()).
    void setRowWriter (std::function<void (int)> writeRowOfIndex) { rowWriteFunction = std::move (writeRowOfIndex); }

    // Writes the row of an algorithm change, between writesBegin() and writesEnd(), on one thread
    // at a time and without waiting: a thread that finds a row being written leaves its index to
    // the writing thread, which then writes the latest index asked for, so the parameters end on
    // one whole row even when two threads choose at once.
    void writeRow (int index);

    // Around the writes of one algorithm change, on the writing thread; writesEnd() arms the
    // report unless the host is told by the writes themselves.
    void writesBegin() noexcept;
    void writesEnd() noexcept;

    // While one exists, this thread's changes of the parameters are the host's own (a state the
    // host restores), never taken for echoes.
    class ScopedHostChanges
    {
    public:
        explicit ScopedHostChanges (PresetReporter& r) noexcept;
        ~ScopedHostChanges();
        ScopedHostChanges (const ScopedHostChanges&) = delete;
        ScopedHostChanges& operator= (const ScopedHostChanges&) = delete;

    private:
        const ThreadRole saved;
    };

    // The audio thread, at the start of every processing call: sends an armed report there.
    // Takes no lock of its own and allocates nothing (the parameters' notification takes JUCE's
    // listener locks, as every host automation value applied on the audio thread does).
    bool reportInProcess() noexcept;

    // Whether the host has the plug-in prepared to process (prepareToPlay until releaseResources).
    // Preparing counts as a processing call: the host is about to process. Deactivating waits
    // until a message-thread report under way has finished.
    void setActive (bool isActive) noexcept;

    // One step of the message-thread timer: reports an armed report if the host has the plug-in
    // active and has not called process for idleMs. Returns whether it reported.
    bool tick();

    // Sends an armed report now (values read first, then checked against algorithm writes) and
    // disarms; returns whether it sent it.
    bool reportIfArmed();

    // The timer's default interval, how far apart processing calls may be while a host still
    // processes, and for how long after a report the host's earlier value counts as an echo.
    static constexpr int intervalMs = 20;
    static constexpr int idleMs = 250;
    static constexpr int echoMs = 250;
    static constexpr int maxParameters = 32;

    // Called at the entry of every timer callback, before the callback touches anything: lets a
    // test hold a callback there while it destroys the reporter on another thread.
    static std::atomic<void (*)()> callbackEntryForTesting;

private:
    class MessageThreadTimer;
    class SlotListener;

    const std::vector<juce::AudioProcessorParameter*> parameters;
    juce::AudioProcessorParameter* const choice;
    const int stepMs;
    std::atomic<bool> armed{false};

    // Algorithm writes begun and ended: equal while none is under way, whatever the number of
    // writers. A write's sequence number is the count of begun writes, itself included.
    std::atomic<std::uint64_t> writesStarted{0}, writesFinished{0};

    // Per parameter: the value the host was last told of (or set itself); the value before it,
    // and until when (steady clock, ms) an echo of it is expected; the plug-in's own last write
    // and its sequence number while it is not reported (0 when reported); open change gestures.
    std::array<std::atomic<float>, maxParameters> told, stale, written;
    std::array<std::atomic<std::int64_t>, maxParameters> staleUntilMs;
    std::array<std::atomic<std::uint64_t>, maxParameters> pending;
    std::array<std::atomic<int>, maxParameters> gestures;
    std::atomic<int> choiceGestures{0};

    // The row writer: the latest index asked for, the requests made, whether a thread is writing
    // a row, and the row writes begun.
    std::function<void (int)> rowWriteFunction;
    std::atomic<int> requestedRow{-1};
    std::atomic<std::uint64_t> rowRequests{0}, rowWritesStarted{0};
    std::atomic<bool> rowWriter{false};

    std::atomic<bool> active{false};
    std::atomic<std::uint32_t> processCalls{0};
    std::atomic<bool> timerReporting{false};
    std::atomic<juce::Thread::ThreadID> timerThread{nullptr};

    // The timer's own: the processing calls counted at its previous step, and for how long
    // (in steps) that count has not moved.
    std::uint32_t processCallsAtLastTick = 0;
    int stepsWithoutProcessing = 0;

    std::vector<std::unique_ptr<SlotListener>> listeners;
    std::unique_ptr<MessageThreadTimer> timer;

    void valueChanged (size_t slot, float value);
    void gestureChanged (size_t slot, bool starting) noexcept;
    bool isEcho (size_t slot, float value) const noexcept;
    void restoreOwnValue (size_t slot);
    void writeLatestRow();
    void hostLearns (size_t slot, float value, bool fromPlugin) noexcept;
    bool hostIsToldOfWrites() const noexcept;
};
