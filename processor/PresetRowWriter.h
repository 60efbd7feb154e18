#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Writes an algorithm's preset row into its parameters and makes sure the host hears of it.
//
// A host's choice of algorithm reaches the plug-in while JUCE's VST3 wrapper applies the host's
// value, from the host's processing call or from its edit controller, and the wrapper drops
// every notification made there: the row is written at once (the audio code and a saved state
// have it), but the host does not learn the values. So the writes stay untold until a Turn
// reports them: the processor takes one at the start of every processing call (the host gets
// them as output parameter changes of that call) and the RowTimer on the message thread while
// the host does not process (the host gets them as edits). A row chosen in the editor (on the
// message thread, inside a change gesture of the choice) reaches the host through the wrapper
// itself and is never untold.
//
// Every change a host makes takes effect, whatever its value and whenever it comes, with one
// exception: a host's stale copy. A host that keeps copies of the values and pushes them into
// the edit controller when it reads its controls (Ardour does) can push the value that a write
// replaced before it has learned of the write. So a change that does not come from a thread
// running the plug-in's audio, to the value that the writer's last untold write of that
// parameter replaced, while the plug-in is prepared, is taken for a stale copy and the written
// value is put back. While it is not, nothing reports the write (see RowTimer), and a host's
// change is always its own: a host edits a deactivated plug-in through its controller. A write counts as
// untold until the processing call after the one that reported it has begun (the host learns of
// the report at that call's end), or until the timer has reported it. Nothing depends on the time.
//
// - The latest request wins. One thread writes at a time; a request made while a row is being
//   written is written after it, in the same turn when made on the writing thread.
// - A change of a row parameter made by anyone but the writer after the request is kept when the
//   row is written: the row leaves that parameter out. So is one the host applied from the same
//   processing call as the choice, in whatever order the host's queues put the two.
//
// What it does not cover:
// - A host that sends its own changes through the edit controller while the plug-in is prepared,
//   from a thread that runs no audio, and changes a parameter back to the value that an untold
//   write replaced, has that change taken for a stale copy; hosts send changes while audio runs
//   through the processing call, where this never happens.
// - A stale copy pushed while the plug-in is not prepared is kept as the host's: host and
//   plug-in then agree on it.
class PresetRowWriter
{
public:
    // rowValue (index, slot): the normalised value that row `index` writes into rowParameters[slot].
    // choice: the parameter whose change asks for a row, watched for the editor's gestures.
    PresetRowWriter (std::vector<juce::AudioProcessorParameter*> rowParameters,
                     std::function<float (int index, size_t slot)> rowValue,
                     juce::AudioProcessorParameter* choice = nullptr);
    ~PresetRowWriter();

    PresetRowWriter (const PresetRowWriter&) = delete;
    PresetRowWriter& operator= (const PresetRowWriter&) = delete;

    // Asks for row `index` to be written; replaces a request still waiting. Lock-free, any thread.
    void request (int index) noexcept;
    // Drops a waiting request and forgets untold writes (a restored state replaces both).
    void restoredByHost() noexcept;
    bool isWaiting() const noexcept { return waiting.load() != 0; }
    // Whether a written value has not been reported to the host yet.
    bool isUntold() const noexcept;

    // Whether the host has the plug-in prepared to process (prepareToPlay until
    // releaseResources). Never waits.
    void setPrepared (bool isPrepared) noexcept { prepared.store (isPrepared); }
    bool isPrepared() const noexcept { return prepared.load(); }

    // Called at the start of every processing call: changes on this thread are the host's own
    // (values applied from the processing call), never stale copies, and a row chosen in a
    // processing call leaves out what the host changed in that call, before or after the choice.
    void processingCallBegins() noexcept;

    // The right to write rows and report them, held by one thread at a time. Taking it never
    // waits: it is not held when another thread has it. Restored by scope.
    class Turn
    {
    public:
        explicit Turn (PresetRowWriter& writer) noexcept;
        ~Turn();
        Turn (const Turn&) = delete;
        Turn& operator= (const Turn&) = delete;

        bool isHeld() const noexcept { return held; }
        // Writes the waiting row, and any requested while it is written; returns whether it
        // wrote one. Nothing when the turn is not held.
        bool writeWaiting();
        // At the start of a processing call: sends the untold values to the parameters'
        // listeners (the wrapper makes them output parameter changes of this call); they count
        // as untold until the next call begins. Returns whether it sent any.
        bool reportInProcessingCall();
        // On the message thread: sends the untold values (the wrapper makes them edits, which
        // the host has taken when this returns). Returns whether it sent any.
        bool reportNow();

    private:
        PresetRowWriter& owner;
        const bool held;
    };

    static constexpr size_t maxParameters = 32;

private:
    class SlotListener;
    class ChoiceGestures;

    // How far the host is from knowing a parameter's value.
    enum Told : int
    {
        known = 0,
        reportedThisCall = 1,
        untold = 2
    };

    const std::vector<juce::AudioProcessorParameter*> parameters;
    const std::function<float (int, size_t)> rowValue;

    // The requests made so far, and the waiting one: its number in the high half, its index + 1 in
    // the low half (0: none).
    std::atomic<std::uint32_t> requests{0};
    std::atomic<std::uint64_t> waiting{0};
    std::atomic<bool> turnTaken{false}, prepared{false};
    std::atomic<int> choiceGestures{0};

    // Per parameter: the number of the latest request when someone else last changed it, the
    // processing call it was changed in from an audio thread, and how far the host is from
    // knowing its value.
    std::array<std::atomic<std::uint32_t>, maxParameters> changedAtRequest, changedInCall;
    // Processing calls begun (wrapping within 24 bits, never 0 once one has begun).
    std::atomic<std::uint32_t> processingCalls{0};
    std::array<std::atomic<int>, maxParameters> told;

    std::vector<std::unique_ptr<SlotListener>> listeners;
    std::unique_ptr<ChoiceGestures> gestureListener;

    void writeRow (std::uint64_t request);
    bool report (Told after);
    bool writesReachHost() const noexcept;
    void changedByOthers (size_t slot) noexcept;
    std::uint32_t currentCall() const noexcept;
};
