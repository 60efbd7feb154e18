#include "processor/PresetReporter.h"

#include <array>
#include <stdexcept>
#include <thread>

std::atomic<void (*)()> PresetReporter::callbackEntryForTesting{nullptr};

// JUCE's message thread calls timers from a list it reads under a lock, which it releases before
// each callback: a timer stopped on another thread in that gap still gets the callback it was
// picked for. So the timer is an object apart from the reporter, with its own flags, and a
// reporter destroyed off the message thread leaves it to the message thread to delete.
class PresetReporter::MessageThreadTimer : public juce::Timer
{
public:
    explicit MessageThreadTimer (PresetReporter& r) : reporter (r) {}

    void timerCallback() override
    {
        if (auto* hook = callbackEntryForTesting.load())
            hook();

        // Paired with detach(): either this sees the reporter detached, or detach() sees the
        // callback under way and waits for it.
        inCallback.store (true);
        if (attached.load())
            reporter.tick();
        inCallback.store (false);
    }

    // After this returns, no callback uses the reporter.
    void detach()
    {
        attached.store (false);
        stopTimer();
        while (inCallback.load())
            std::this_thread::yield();
    }

private:
    PresetReporter& reporter;
    std::atomic<bool> attached{true};
    std::atomic<bool> inCallback{false};
};

PresetReporter::PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport, int timerIntervalMs)
    : parameters (std::move (parametersToReport)), stepMs (std::max (1, timerIntervalMs))
{
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
                   "reporting must not lock");
    if (parameters.size() > static_cast<size_t> (maxParameters))
        throw std::invalid_argument ("PresetReporter: too many parameters");

    timer = std::make_unique<MessageThreadTimer> (*this);
    timer->startTimer (stepMs);
}

PresetReporter::~PresetReporter()
{
    timer->detach();
    if (juce::MessageManager::existsAndIsCurrentThread())
        return; // no callback can be between its pick and its start: unique_ptr deletes the timer

    // A callback picked before detach() may not have started yet: the message thread deletes
    // the timer, after the message that runs the timers is through. If nothing can be posted
    // there is no message loop to call it, and the last owner deletes it here.
    std::shared_ptr<MessageThreadTimer> owned (timer.release());
    juce::MessageManager::callAsync ([owned] {});
}

bool PresetReporter::reportInProcess() noexcept
{
    processCalls.fetch_add (1, std::memory_order_relaxed);
    return reportIfArmed();
}

bool PresetReporter::tick()
{
    const auto calls = processCalls.load (std::memory_order_relaxed);
    if (calls != processCallsAtLastTick)
        stepsWithoutProcessing = 0;
    else if (stepsWithoutProcessing * stepMs < idleMs)
        ++stepsWithoutProcessing;
    processCallsAtLastTick = calls;

    const bool processing = active.load() && stepsWithoutProcessing * stepMs < idleMs;
    return !processing && reportIfArmed();
}

bool PresetReporter::reportIfArmed()
{
    const auto before = writes.load();
    if ((before & 1u) != 0 || !armed.exchange (false))
        return false; // nothing armed, or writes under way: their end arms the report again

    std::array<float, maxParameters> values;
    for (size_t i = 0; i < parameters.size(); ++i)
        values[i] = parameters[i]->getValue();

    if (writes.load() != before)
    {
        // An algorithm change began or ended while the values were read: they may mix two rows.
        armed.store (true);
        return false;
    }

    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->sendValueChangedMessageToListeners (values[i]);
    return true;
}
