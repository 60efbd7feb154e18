#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Writes an algorithm's preset row into its parameters, where the host hears of the writes.
//
// A host's choice of algorithm reaches the plug-in while JUCE's VST3 wrapper applies the host's
// value (from the host's processing call or its edit controller), and the wrapper drops every
// notification made there: a row written at that moment would change the plug-in's values
// without the host learning them, and a host that keeps copies of the values and pushes them
// back later (Ardour does, when it reads its controls) would put the old row over the new one.
// So a choice only asks for its row (request()); a Turn writes it: the processor takes one at the
// start of every processing call (the host gets the writes as output parameter changes of that
// call) and the RowTimer on the message thread while the host does not process (the host gets
// them as edits). Until then the parameters keep the values the host holds, so a copy it pushes
// back changes nothing, and every change a host makes takes effect: no value is ever taken for
// an echo and undone, and nothing depends on the time.
//
// - The latest request wins. One thread writes at a time; a request made while a row is being
//   written is written after it, in the same turn when made on the writing thread.
// - A change of a row parameter made by anyone but the writer (the host, the editor) after the
//   request is kept: the row leaves that parameter out. Not a change back to the value that the
//   writer's last change of it replaced: that is a host's stale copy, pushed back from a read the
//   host made before it learned of the change (Ardour's, when it reads its controls while the
//   plug-in writes a row), and the row writes over it.
//
// What it does not cover:
// - JUCE's wrapper passes on no host change to the value a parameter already holds, so such a
//   change made between a choice and its row is replaced by the row's value (the host is told).
// - A host's own change, between a choice and its row, to exactly the value that the last row
//   replaced is taken for a stale copy and replaced by the row's value (the host is told).
// - A stale copy that arrives after the row is written is taken as the host's change until the
//   host pushes its copy of the row's value (the Ardour test's trials that read the controls end
//   with host and plug-in agreeing).
class PresetRowWriter
{
public:
    // rowValue (index, slot): the normalised value that row `index` writes into rowParameters[slot].
    PresetRowWriter (std::vector<juce::AudioProcessorParameter*> rowParameters,
                     std::function<float (int index, size_t slot)> rowValue);
    ~PresetRowWriter();

    PresetRowWriter (const PresetRowWriter&) = delete;
    PresetRowWriter& operator= (const PresetRowWriter&) = delete;

    // Asks for row `index` to be written; replaces a request still waiting. Lock-free, any thread.
    void request (int index) noexcept;
    // Drops a waiting request (a restored state replaces what it would write).
    void cancel() noexcept;
    bool isWaiting() const noexcept { return waiting.load() != 0; }

    // For each parameter that the waiting row would write (none if no row waits): its slot and
    // the normalised value. Writes nothing: a saved state takes the row this way, while the host
    // still learns of it where the row is written.
    void forEachWaitingWrite (const std::function<void (size_t slot, float normalised)>& each) const;

    // The right to write rows, held by one thread at a time. Taking it never waits: it is not
    // held when another thread has it. Restored by scope.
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

    private:
        PresetRowWriter& owner;
        const bool held;
    };

    static constexpr size_t maxParameters = 32;

private:
    class SlotListener;

    const std::vector<juce::AudioProcessorParameter*> parameters;
    const std::function<float (int, size_t)> rowValue;

    // The requests made so far, and the waiting one: its number in the high half, its index + 1
    // in the low half (0: none waiting).
    std::atomic<std::uint32_t> requests{0};
    std::atomic<std::uint64_t> waiting{0};
    std::atomic<bool> turnTaken{false};

    // Per parameter: the number of the latest request when someone else last changed it.
    std::array<std::atomic<std::uint32_t>, maxParameters> changedAtRequest;

    std::vector<std::unique_ptr<SlotListener>> listeners;

    void writeRow (int index, std::uint32_t number);
    void changedByOthers (size_t slot) noexcept;
};
