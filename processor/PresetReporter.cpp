#include "processor/PresetReporter.h"

#include <thread>

PresetReporter::PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport)
    : parameters (std::move (parametersToReport))
{
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
                   "arming must not lock");
    startTimer (intervalMs);
}

PresetReporter::~PresetReporter()
{
    alive.store (false);
    stopTimer();
    while (reporting.load())
        std::this_thread::yield();
}

void PresetReporter::timerCallback()
{
    reporting.store (true);
    if (alive.load())
        tick();
    reporting.store (false);
}

bool PresetReporter::tick()
{
    const auto count = writes.load (std::memory_order_acquire);
    const bool quiet = count == writesAtLastTick && (count & 1u) == 0;
    writesAtLastTick = count;
    return quiet && reportIfArmed();
}

bool PresetReporter::reportIfArmed()
{
    if (!armed.exchange (false, std::memory_order_acq_rel))
        return false;

    for (auto* parameter : parameters)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
    return true;
}
