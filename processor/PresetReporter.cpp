#include "processor/PresetReporter.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

std::atomic<void (*)()> PresetReporter::callbackEntryForTesting{nullptr};

namespace
{
std::int64_t steadyMs() noexcept
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

PresetReporter::ThreadRole& PresetReporter::threadRole() noexcept
{
    static thread_local ThreadRole role;
    return role;
}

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

// Hears every change of one reported parameter (slot), or of the choice (no slot).
class PresetReporter::SlotListener : public juce::AudioProcessorParameter::Listener
{
public:
    SlotListener (PresetReporter& r, juce::AudioProcessorParameter& p, int s) : reporter (r), parameter (p), slot (s)
    {
        parameter.addListener (this);
    }
    ~SlotListener() override { parameter.removeListener (this); }

    // JUCE passes on the value as it was given, while the parameter holds it limited to 0 to 1 (a
    // host may give any float): the reporter compares what the parameter holds. A NaN has already
    // been replaced by the parameter's default, which arrived here in a notification of its own.
    void parameterValueChanged (int, float value) override
    {
        if (slot >= 0 && !std::isnan (value))
            reporter.valueChanged (static_cast<size_t> (slot), parameter.getValue());
    }

    void parameterGestureChanged (int, bool starting) override
    {
        if (slot >= 0)
            reporter.gestureChanged (static_cast<size_t> (slot), starting);
        else if (starting)
            reporter.choiceGestures.fetch_add (1);
        else
            reporter.choiceGestures.fetch_sub (1);
    }

private:
    PresetReporter& reporter;
    juce::AudioProcessorParameter& parameter;
    const int slot;
};

PresetReporter::PresetReporter (std::vector<juce::AudioProcessorParameter*> parametersToReport,
                                juce::AudioProcessorParameter* choiceToWatch, int timerIntervalMs)
    : parameters (std::move (parametersToReport)), choice (choiceToWatch), stepMs (std::max (1, timerIntervalMs))
{
    static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free &&
                       std::atomic<float>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
                   "reporting must not lock");
    if (parameters.size() > static_cast<size_t> (maxParameters))
        throw std::invalid_argument ("PresetReporter: too many parameters");

    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const float value = parameters[i]->getValue();
        told[i].store (value);
        written[i].store (value);
        stale[i].store (std::nanf (""));
        staleUntilMs[i].store (0);
        pending[i].store (0);
        gestures[i].store (0);
    }

    for (size_t i = 0; i < parameters.size(); ++i)
        listeners.push_back (std::make_unique<SlotListener> (*this, *parameters[i], static_cast<int> (i)));
    if (choice != nullptr)
        listeners.push_back (std::make_unique<SlotListener> (*this, *choice, -1));

    timer = std::make_unique<MessageThreadTimer> (*this);
    timer->startTimer (stepMs);
}

PresetReporter::~PresetReporter()
{
    listeners.clear();
    timer->detach();
    if (juce::MessageManager::existsAndIsCurrentThread())
        return; // no callback can be between its pick and its start: unique_ptr deletes the timer

    // A callback picked before detach() may not have started yet: the message thread deletes
    // the timer, after the message that runs the timers is through. If nothing can be posted
    // there is no message loop to call it, and the last owner deletes it here.
    std::shared_ptr<MessageThreadTimer> owned (timer.release());
    juce::MessageManager::callAsync ([owned] {});
}

// The wrapper passes a notification made on the message thread straight to the host, except
// while it applies a value from the host; the editor's choice comes inside a change gesture of
// the choice, which the host's never does.
bool PresetReporter::hostIsToldOfWrites() const noexcept
{
    return choiceGestures.load() > 0 && juce::MessageManager::existsAndIsCurrentThread();
}

void PresetReporter::writeRow (int index)
{
    requestedRow.store (index);
    rowRequests.fetch_add (1);
    writeLatestRow();
}

void PresetReporter::writeLatestRow()
{
    while (rowWriteFunction != nullptr && requestedRow.load() >= 0 && !rowWriter.exchange (true))
    {
        const auto requests = rowRequests.load();
        const int row = requestedRow.load();
        rowWritesStarted.fetch_add (1);
        writesBegin();
        rowWriteFunction (row);
        writesEnd();
        rowWriter.store (false);
        if (rowRequests.load() == requests)
            return; // nothing asked for meanwhile; otherwise write the latest, unless another
                    // thread has begun to
    }
}

void PresetReporter::writesBegin() noexcept
{
    const auto sequence = writesStarted.fetch_add (1) + 1;
    threadRole() = {this, hostIsToldOfWrites() ? Role::toldWrite : Role::ownWrite, sequence};
}

void PresetReporter::writesEnd() noexcept
{
    const bool hostIsTold = threadRole().role == Role::toldWrite;
    threadRole() = {};
    writesFinished.fetch_add (1);
    if (!hostIsTold)
        armed.store (true);
}

PresetReporter::ScopedHostChanges::ScopedHostChanges (PresetReporter& r) noexcept : saved (threadRole())
{
    threadRole() = {&r, Role::hostChanges, 0};
}

PresetReporter::ScopedHostChanges::~ScopedHostChanges() { threadRole() = saved; }

void PresetReporter::hostLearns (size_t slot, float value, bool fromPlugin) noexcept
{
    const float before = told[slot].exchange (value);
    if (fromPlugin && before != value)
    {
        // The host may still hold, and push back, the value it had before.
        stale[slot].store (before);
        staleUntilMs[slot].store (steadyMs() + echoMs);
    }
    else if (!fromPlugin)
    {
        staleUntilMs[slot].store (0);
    }
}

bool PresetReporter::isEcho (size_t slot, float value) const noexcept
{
    if (gestures[slot].load() > 0)
        return false; // an edit in the editor
    if (pending[slot].load() != 0 && value == told[slot].load())
        return true;
    return value == stale[slot].load() && steadyMs() < staleUntilMs[slot].load();
}

void PresetReporter::valueChanged (size_t slot, float value)
{
    const auto& role = threadRole();
    if (role.reporter == this)
    {
        if (role.role == Role::ownWrite)
        {
            written[slot].store (value);
            pending[slot].store (role.sequence);
        }
        else if (role.role == Role::toldWrite)
        {
            hostLearns (slot, value, true);
            pending[slot].store (0);
        }
        else if (role.role == Role::hostChanges)
        {
            hostLearns (slot, value, false);
            pending[slot].store (0);
        }
        return; // a report: the host learns of it below, in reportIfArmed
    }

    if (isEcho (slot, value))
    {
        restoreOwnValue (slot);
        return;
    }

    // The host's own edit (or the editor's, which the wrapper passes on).
    auto ownWrite = pending[slot].load();
    hostLearns (slot, value, false);
    if (ownWrite != 0)
        pending[slot].compare_exchange_strong (ownWrite, 0); // a newer write stays pending
}

// Puts back the value that an echo overwrote: the plug-in's unreported write, else the value
// last reported. It is a write of the plug-in's own, so it is reported again.
void PresetReporter::restoreOwnValue (size_t slot)
{
    const bool rowUnderWay = rowWriter.load();
    const auto rowWrites = rowWritesStarted.load();

    const float own = pending[slot].load() != 0 ? written[slot].load() : told[slot].load();
    const auto outer = threadRole();
    const auto sequence = writesStarted.fetch_add (1) + 1;
    threadRole() = {this, Role::ownWrite, sequence};
    parameters[slot]->setValueNotifyingHost (own);
    threadRole() = outer;
    writesFinished.fetch_add (1);
    armed.store (true);

    // A row written meanwhile may have had this value before the echo or this one: the row is
    // written again, so that the parameters end on one whole row.
    if (rowUnderWay || rowWritesStarted.load() != rowWrites)
    {
        rowRequests.fetch_add (1);
        writeLatestRow();
    }
}

void PresetReporter::gestureChanged (size_t slot, bool starting) noexcept
{
    if (starting)
        gestures[slot].fetch_add (1);
    else if (gestures[slot].fetch_sub (1) <= 0)
        gestures[slot].fetch_add (1);
}

void PresetReporter::setActive (bool isActive) noexcept
{
    if (isActive)
    {
        processCalls.fetch_add (1, std::memory_order_relaxed);
        active.store (true);
        return;
    }

    // Paired with tick(): either the timer sees the plug-in inactive and sends nothing, or this
    // sees its report under way and waits for it, so none runs on after the host deactivates
    // (and then terminates) the plug-in. A report that deactivates the plug-in from its own
    // notification is not waited for.
    active.store (false);
    if (timerThread.load() == juce::Thread::getCurrentThreadId())
        return;
    while (timerReporting.load())
        std::this_thread::yield();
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

    if (stepsWithoutProcessing * stepMs < idleMs)
        return false; // the host processes: the processing call reports

    timerThread.store (juce::Thread::getCurrentThreadId());
    timerReporting.store (true);
    const bool sent = active.load() && reportIfArmed();
    timerReporting.store (false);
    return sent;
}

bool PresetReporter::reportIfArmed()
{
    // Loaded in this order, equal counts mean that every write begun so far had ended.
    const auto finished = writesFinished.load();
    const auto started = writesStarted.load();
    if (started != finished || !armed.exchange (false))
        return false; // nothing armed, or writes under way: their end arms the report again

    std::array<float, maxParameters> values;
    for (size_t i = 0; i < parameters.size(); ++i)
        values[i] = parameters[i]->getValue();

    if (writesStarted.load() != started)
    {
        // An algorithm change began while the values were read: they may mix two rows.
        armed.store (true);
        return false;
    }

    // The host learns the values now; the writes up to this report are no longer pending.
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        hostLearns (i, values[i], true);
        auto ownWrite = pending[i].load();
        while (ownWrite != 0 && ownWrite <= started && !pending[i].compare_exchange_weak (ownWrite, 0))
        {
        }
    }

    const auto outer = threadRole();
    threadRole() = {this, Role::report, 0};
    for (size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->sendValueChangedMessageToListeners (values[i]);
    threadRole() = outer;
    return true;
}
