#include "processor/PresetRowWriter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// The writer whose row this thread is writing, if any: its own writes are not others' changes.
thread_local const PresetRowWriter* writerOnThisThread = nullptr;
// Whether this thread has run a processing call.
thread_local bool runsAudio = false;

struct ScopedWriter
{
    explicit ScopedWriter (const PresetRowWriter& w) noexcept : saved (writerOnThisThread) { writerOnThisThread = &w; }
    ~ScopedWriter() { writerOnThisThread = saved; }
    ScopedWriter (const ScopedWriter&) = delete;
    ScopedWriter& operator= (const ScopedWriter&) = delete;
    const PresetRowWriter* const saved;
};

// A request: its number (32 bits), the processing call it was made in on an audio thread (24
// bits, 0: none) and its index + 1 (8 bits; 0: no request).
constexpr std::uint32_t callMask = 0xffffffu;
constexpr std::uint64_t packRequest (std::uint32_t number, std::uint32_t call, int index) noexcept
{
    return (static_cast<std::uint64_t> (number) << 32) | (static_cast<std::uint64_t> (call & callMask) << 8) |
           static_cast<std::uint64_t> (index + 1);
}
constexpr int indexOf (std::uint64_t request) noexcept { return static_cast<int> (request & 0xffu) - 1; }
constexpr std::uint32_t callOf (std::uint64_t request) noexcept
{
    return static_cast<std::uint32_t> ((request >> 8) & callMask);
}
constexpr std::uint32_t numberOf (std::uint64_t request) noexcept { return static_cast<std::uint32_t> (request >> 32); }
} // namespace

// Hears every change of one row parameter.
class PresetRowWriter::SlotListener : public juce::AudioProcessorParameter::Listener
{
public:
    SlotListener (PresetRowWriter& w, juce::AudioProcessorParameter& p, size_t s) : writer (w), parameter (p), slot (s)
    {
        parameter.addListener (this);
    }
    ~SlotListener() override { parameter.removeListener (this); }

    // Only a change of what the parameter holds counts, as the wrapper passes on no other: a NaN
    // (replaced by the default before this listener hears of it) and a value outside 0 to 1 (held
    // limited) count as the value they are read as.
    void parameterValueChanged (int, float value) override
    {
        if (std::isnan (value))
            return;
        const float held = parameter.getValue();
        const float before = lastHeld.exchange (held);
        if (before == held)
            return;

        if (writerOnThisThread == &writer)
            replacedByWriter.store (before);
        else if (!runsAudio && writer.isPrepared() && held == replacedByWriter.load() &&
                 writer.told[slot].load() != known)
        {
            // A host's stale copy: the writer's value is put back (on this parameter only, whose
            // notification this is, so no other parameter's lock is taken inside it).
            const ScopedWriter writing (writer);
            parameter.setValueNotifyingHost (before);
        }
        else
        {
            writer.changedByOthers (slot);
        }
    }
    void parameterGestureChanged (int, bool) override {}

private:
    PresetRowWriter& writer;
    juce::AudioProcessorParameter& parameter;
    const size_t slot;
    std::atomic<float> lastHeld{parameter.getValue()};
    // The value that the writer's last change here replaced (NaN: none yet).
    std::atomic<float> replacedByWriter{std::numeric_limits<float>::quiet_NaN()};
};

// Counts the open change gestures of the choice: the editor's are the only ones.
class PresetRowWriter::ChoiceGestures : public juce::AudioProcessorParameter::Listener
{
public:
    ChoiceGestures (PresetRowWriter& w, juce::AudioProcessorParameter& p) : writer (w), parameter (p)
    {
        parameter.addListener (this);
    }
    ~ChoiceGestures() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
            writer.choiceGestures.fetch_add (1);
        else if (writer.choiceGestures.fetch_sub (1) <= 0)
            writer.choiceGestures.fetch_add (1);
    }

private:
    PresetRowWriter& writer;
    juce::AudioProcessorParameter& parameter;
};

PresetRowWriter::PresetRowWriter (std::vector<juce::AudioProcessorParameter*> rowParameters,
                                  std::function<float (int, size_t)> valueOfRow, juce::AudioProcessorParameter* choice)
    : parameters (std::move (rowParameters)), rowValue (std::move (valueOfRow))
{
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                   "requests must not lock");
    if (parameters.size() > maxParameters)
        throw std::invalid_argument ("PresetRowWriter: too many parameters");
    for (size_t i = 0; i < maxParameters; ++i)
    {
        changedAtRequest[i].store (0);
        changedInCall[i].store (0);
        told[i].store (known);
    }
    for (size_t i = 0; i < parameters.size(); ++i)
        listeners.push_back (std::make_unique<SlotListener> (*this, *parameters[i], i));
    if (choice != nullptr)
        gestureListener = std::make_unique<ChoiceGestures> (*this, *choice);
}

PresetRowWriter::~PresetRowWriter() = default;

void PresetRowWriter::processingCallBegins() noexcept
{
    runsAudio = true;
    auto next = (processingCalls.load() + 1) & callMask;
    processingCalls.store (next == 0 ? 1 : next);
}

// The processing call that a change on this thread belongs to (0: none): the host's changes
// applied from a processing call come on a thread that runs the audio, before the call's
// processBlock.
std::uint32_t PresetRowWriter::currentCall() const noexcept { return runsAudio ? processingCalls.load() : 0; }

void PresetRowWriter::request (int index) noexcept
{
    const auto number = requests.fetch_add (1) + 1;
    waiting.store (packRequest (number, currentCall(), index));
}

void PresetRowWriter::restoredByHost() noexcept
{
    waiting.store (0);
    for (auto& t : told)
        t.store (known);
}

bool PresetRowWriter::isUntold() const noexcept
{
    for (size_t slot = 0; slot < parameters.size(); ++slot)
        if (told[slot].load() != known)
            return true;
    return false;
}

void PresetRowWriter::changedByOthers (size_t slot) noexcept
{
    changedAtRequest[slot].store (requests.load());
    changedInCall[slot].store (currentCall());
    told[slot].store (known);
}

// The wrapper passes a notification made on the message thread straight to the host, except
// while it applies a value from the host; the editor's choice comes inside a change gesture of
// the choice, which the host's never does.
bool PresetRowWriter::writesReachHost() const noexcept
{
    return choiceGestures.load() > 0 && juce::MessageManager::existsAndIsCurrentThread();
}

void PresetRowWriter::writeRow (std::uint64_t request)
{
    const int index = indexOf (request);
    const auto number = numberOf (request);
    const auto call = callOf (request);
    const auto toldNow = writesReachHost() ? known : untold;
    for (size_t slot = 0; slot < parameters.size(); ++slot)
    {
        const bool changedInTheSameCall = call != 0 && changedInCall[slot].load() == call;
        if (changedAtRequest[slot].load() < number && !changedInTheSameCall)
        {
            parameters[slot]->setValueNotifyingHost (rowValue (index, slot));
            told[slot].store (toldNow);
        }
    }
}

bool PresetRowWriter::report (Told after)
{
    for (auto& t : told)
    {
        auto expected = static_cast<int> (reportedThisCall);
        t.compare_exchange_strong (expected, known);
    }
    bool sent = false;
    for (size_t slot = 0; slot < parameters.size(); ++slot)
    {
        auto expected = static_cast<int> (untold);
        if (told[slot].compare_exchange_strong (expected, after))
        {
            parameters[slot]->sendValueChangedMessageToListeners (parameters[slot]->getValue());
            sent = true;
        }
    }
    return sent;
}

PresetRowWriter::Turn::Turn (PresetRowWriter& writer) noexcept
    : owner (writer), held (!writer.turnTaken.exchange (true, std::memory_order_acquire))
{
}

PresetRowWriter::Turn::~Turn()
{
    if (held)
        owner.turnTaken.store (false, std::memory_order_release);
}

bool PresetRowWriter::Turn::writeWaiting()
{
    if (!held)
        return false;

    const ScopedWriter writing (owner);
    bool wrote = false;
    for (auto request = owner.waiting.exchange (0); request != 0; request = owner.waiting.exchange (0))
    {
        owner.writeRow (request);
        wrote = true;
    }
    return wrote;
}

// A report made in an earlier processing call has reached the host by the time another turn
// reports: values reported then are known.
bool PresetRowWriter::Turn::reportInProcessingCall() { return held && owner.report (reportedThisCall); }

bool PresetRowWriter::Turn::reportNow() { return held && owner.report (known); }
