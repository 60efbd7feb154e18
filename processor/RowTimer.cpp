#include "processor/RowTimer.h"

#include <thread>

std::atomic<void (*)()> RowTimer::callbackEntryForTesting{nullptr};

// JUCE's message thread calls timers from a list it reads under a lock, which it releases before
// each callback: a timer stopped on another thread in that gap still gets the callback it was
// picked for. So the juce::Timer is an object apart, with its own flags, and one destroyed off
// the message thread is left to the message thread to delete.
class RowTimer::MessageThreadTimer : public juce::Timer
{
public:
    explicit MessageThreadTimer (RowTimer& o) : owner (o) {}

    void timerCallback() override
    {
        if (auto* hook = callbackEntryForTesting.load())
            hook();

        // Paired with detach(): either this sees the owner detached, or detach() sees the
        // callback under way and waits for it.
        inCallback.store (true);
        if (attached.load())
            owner.step();
        inCallback.store (false);
    }

    // After this returns, no callback uses the owner.
    void detach()
    {
        attached.store (false);
        stopTimer();
        while (inCallback.load())
            std::this_thread::yield();
    }

private:
    RowTimer& owner;
    std::atomic<bool> attached{true};
    std::atomic<bool> inCallback{false};
};

RowTimer::RowTimer (PresetRowWriter& w, int intervalMs)
    : writer (w), timer (std::make_unique<MessageThreadTimer> (*this))
{
    timer->startTimer (std::max (1, intervalMs));
}

RowTimer::~RowTimer()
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

bool RowTimer::step()
{
    const bool owed = writer.isWaiting() || writer.isUntold();
    const auto calls = processCalls.load (std::memory_order_relaxed);
    if (!owed || !writer.isPrepared() || calls != processCallsAtLastStep)
        stepsWithoutProcessing = 0;
    else if (stepsWithoutProcessing < idleSteps)
        ++stepsWithoutProcessing;
    processCallsAtLastStep = calls;

    if (!owed || !writer.isPrepared() || stepsWithoutProcessing < idleSteps)
        return false;

    PresetRowWriter::Turn turn (writer);
    const bool wrote = turn.writeWaiting();
    const bool reported = turn.reportNow();
    if (wrote || reported)
        stepsWithoutProcessing = 0;
    return wrote || reported;
}
