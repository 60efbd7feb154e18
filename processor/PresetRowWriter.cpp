#include "processor/PresetRowWriter.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace
{
// The writer whose row this thread is writing, if any: its own writes are not others' changes.
thread_local const PresetRowWriter* writerOnThisThread = nullptr;

struct ScopedWriter
{
    explicit ScopedWriter (const PresetRowWriter& w) noexcept : saved (writerOnThisThread) { writerOnThisThread = &w; }
    ~ScopedWriter() { writerOnThisThread = saved; }
    ScopedWriter (const ScopedWriter&) = delete;
    ScopedWriter& operator= (const ScopedWriter&) = delete;
    const PresetRowWriter* const saved;
};

constexpr std::uint64_t packRequest (std::uint32_t number, int index) noexcept
{
    return (static_cast<std::uint64_t> (number) << 32) | static_cast<std::uint32_t> (index + 1);
}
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
    // limited) count as the value they are read as. A change back to the value that the writer's
    // own last change replaced is a host's stale copy, pushed from a read the host made before
    // it learned of that change (Ardour's, when it reads its controls), and is not kept.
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
        else if (held != replacedByWriter.load())
            writer.changedByOthers (slot);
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

PresetRowWriter::PresetRowWriter (std::vector<juce::AudioProcessorParameter*> rowParameters,
                                  std::function<float (int, size_t)> valueOfRow)
    : parameters (std::move (rowParameters)), rowValue (std::move (valueOfRow))
{
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                   "requests must not lock");
    if (parameters.size() > maxParameters)
        throw std::invalid_argument ("PresetRowWriter: too many parameters");
    for (auto& changed : changedAtRequest)
        changed.store (0);
    for (size_t i = 0; i < parameters.size(); ++i)
        listeners.push_back (std::make_unique<SlotListener> (*this, *parameters[i], i));
}

PresetRowWriter::~PresetRowWriter() = default;

void PresetRowWriter::request (int index) noexcept
{
    const auto number = requests.fetch_add (1) + 1;
    waiting.store (packRequest (number, index));
}

void PresetRowWriter::cancel() noexcept { waiting.store (0); }

void PresetRowWriter::changedByOthers (size_t slot) noexcept { changedAtRequest[slot].store (requests.load()); }

void PresetRowWriter::writeRow (int index, std::uint32_t number)
{
    for (size_t slot = 0; slot < parameters.size(); ++slot)
        if (changedAtRequest[slot].load() < number)
            parameters[slot]->setValueNotifyingHost (rowValue (index, slot));
}

void PresetRowWriter::forEachWaitingWrite (const std::function<void (size_t, float)>& each) const
{
    const auto request = waiting.load();
    if (request == 0)
        return;
    const int index = static_cast<int> (request & 0xffffffffu) - 1;
    const auto number = static_cast<std::uint32_t> (request >> 32);
    for (size_t slot = 0; slot < parameters.size(); ++slot)
        if (changedAtRequest[slot].load() < number)
            each (slot, rowValue (index, slot));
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
        owner.writeRow (static_cast<int> (request & 0xffffffffu) - 1, static_cast<std::uint32_t> (request >> 32));
        wrote = true;
    }
    return wrote;
}
