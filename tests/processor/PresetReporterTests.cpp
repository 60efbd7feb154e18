// The reporter that tells the host an algorithm's values again: when it reports, on which path,
// what, and that its teardown is safe on any thread.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "processor/PresetReporter.h"
#include "processor/SelvaneAudioProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct ValueChanges : juce::AudioProcessorParameter::Listener
{
    std::vector<std::pair<int, float>> changes;
    void parameterValueChanged (int index, float value) override { changes.emplace_back (index, value); }
    void parameterGestureChanged (int, bool) override {}
};

// A parameter that runs `onRead` (once) when its value is read: lets a test start an algorithm
// write exactly while a report reads the values.
struct ReadHookParameter : juce::AudioProcessorParameter
{
    std::atomic<float> value{0.5f};
    std::function<void()> onRead;

    float getValue() const override
    {
        if (auto hook = std::exchange (const_cast<ReadHookParameter*> (this)->onRead, nullptr))
            hook();
        return value.load();
    }
    void setValue (float newValue) override { value.store (newValue); }
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName (int) const override { return "p"; }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
};

// Two parameters, the host's view of them and a reporter for them.
struct Fixture
{
    ReadHookParameter a, b;
    ValueChanges host;
    PresetReporter reporter{{&a, &b}};

    Fixture()
    {
        a.addListener (&host);
        b.addListener (&host);
    }
    ~Fixture()
    {
        a.removeListener (&host);
        b.removeListener (&host);
    }

    // An algorithm change writing both (the host hears of none of it).
    void algorithmWrites (float va, float vb)
    {
        reporter.writesBegin();
        a.setValue (va);
        b.setValue (vb);
        reporter.writesEnd();
    }

    std::vector<std::pair<int, float>> currentValues() const
    {
        return {{a.getParameterIndex(), a.getValue()}, {b.getParameterIndex(), b.getValue()}};
    }
};

// A callback's state, shared by the timer hook below and the test that sets it.
std::atomic<int> callbacksToHold{0};
juce::WaitableEvent callbackHeld, reporterDestroyed;

void holdCallbackUntilDestroyed()
{
    if (callbacksToHold.load() > 0 && callbacksToHold.fetch_sub (1) > 0)
    {
        callbackHeld.signal();
        reporterDestroyed.wait (2000);
    }
}

void runMessageLoopWhile (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}
} // namespace

// Regression: a report read the values while a second algorithm change was writing its row (a
// host choosing two entries in quick succession), and the host got a mix of the two rows. A
// report is held back while writes are under way and when one began or ended while it read;
// it then goes out once, with the values held when it goes out.
TEST (PresetReporter, ReportIsHeldBackWhileAWriteIsUnderWayOrBeganDuringItsReads)
{
    Fixture f;
    EXPECT_FALSE (f.reporter.reportIfArmed()); // nothing armed

    f.algorithmWrites (0.25f, 0.25f);
    f.reporter.writesBegin(); // a second change is under way
    f.a.setValue (0.75f);
    EXPECT_FALSE (f.reporter.reportIfArmed());
    EXPECT_FALSE (f.reporter.reportInProcess());
    f.b.setValue (0.125f);
    f.reporter.writesEnd();

    // A third change begins while the report reads "b": nothing is sent, the report stays armed.
    f.b.onRead = [&]
    {
        f.reporter.writesBegin();
        f.a.setValue (0.375f);
    };
    EXPECT_FALSE (f.reporter.reportIfArmed());
    EXPECT_TRUE (f.host.changes.empty());
    f.b.setValue (0.625f);
    f.reporter.writesEnd();

    ASSERT_TRUE (f.reporter.reportIfArmed());
    EXPECT_EQ (f.host.changes, f.currentValues());
    EXPECT_EQ (f.host.changes[0].second, 0.375f);
    EXPECT_FALSE (f.reporter.reportIfArmed()); // once
    EXPECT_FALSE (f.reporter.reportInProcess());
    EXPECT_EQ (f.host.changes.size(), 2u);
}

// Regression: reports went out from the message thread as edits while the host processed; a
// host sends an edit back to the plug-in after the changes it had queued, so a report could
// overwrite a later choice or a later host edit. While the host processes, the report goes out
// in the processing call only; the timer reports only when the host is not processing
// (released, or no processing call for idleMs), and one report is never sent by both paths.
TEST (PresetReporter, TimerReportsOnlyWhileTheHostDoesNotProcessAndNeverAfterTheProcessingCall)
{
    Fixture f;
    const int idleSteps = PresetReporter::idleMs / PresetReporter::intervalMs;

    // Released (or never prepared): the next timer step reports.
    f.algorithmWrites (0.25f, 0.75f);
    EXPECT_TRUE (f.reporter.tick());
    EXPECT_EQ (f.host.changes, f.currentValues());
    EXPECT_FALSE (f.reporter.reportInProcess()); // already reported

    // Processing: the processing call reports; the timer never does, however long it waits.
    f.reporter.setActive (true);
    f.reporter.reportInProcess();
    f.host.changes.clear();
    f.algorithmWrites (0.5f, 0.125f);
    for (int step = 0; step < idleSteps / 2; ++step)
        EXPECT_FALSE (f.reporter.tick()) << step;
    {
        testhelpers::ScopedAllocationCount allocations; // on the audio thread
        EXPECT_TRUE (f.reporter.reportInProcess());
        EXPECT_EQ (allocations.count(), 0u);
    }
    EXPECT_EQ (f.host.changes, f.currentValues());
    for (int step = 0; step < 2 * idleSteps; ++step)
        EXPECT_FALSE (f.reporter.tick()) << step;
    EXPECT_EQ (f.host.changes.size(), 2u);

    // Prepared, but the host stopped calling process: the timer reports once idleMs have passed
    // without a processing call.
    f.host.changes.clear();
    f.reporter.reportInProcess();
    f.algorithmWrites (0.0f, 1.0f);
    int steps = 1;
    while (!f.reporter.tick() && steps <= 2 * idleSteps)
        ++steps;
    EXPECT_GE (steps * PresetReporter::intervalMs, PresetReporter::idleMs);
    EXPECT_LE (steps, idleSteps + 2);
    EXPECT_EQ (f.host.changes, f.currentValues());
    EXPECT_FALSE (f.reporter.reportInProcess());
}

// The processor reports an algorithm change that the host applied (inside the wrapper's window,
// where the notifications are dropped) at the start of the next processing call, on that call's
// thread, with the row's values.
TEST (PresetReporter, ProcessorReportsAHostsAlgorithmChoiceInTheNextProcessingCall)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);

    struct Wrapper : juce::AudioProcessorListener
    {
        bool inHostWindow = false;
        std::vector<std::pair<juce::String, float>> changes;
        std::vector<std::thread::id> threads;
        void audioProcessorParameterChanged (juce::AudioProcessor* proc, int index, float value) override
        {
            if (inHostWindow)
                return;
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (proc->getParameters()[index]);
            changes.emplace_back (parameter->getParameterID(), parameter->convertFrom0to1 (value));
            threads.push_back (std::this_thread::get_id());
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } wrapper;
    wrapper.changes.reserve (64);
    wrapper.threads.reserve (64);
    p.addListener (&wrapper);

    std::thread audio (
        [&]
        {
            auto* algorithm = p.parameters.getParameter ("verbAlgo");
            wrapper.inHostWindow = true;
            algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (18.0f)); // "Cathedral S"
            wrapper.inHostWindow = false;
            p.processBlock (buffer, midi);
        });
    const auto audioThread = audio.get_id();
    audio.join();
    p.removeListener (&wrapper);

    ASSERT_EQ (wrapper.changes.size(), 18u);
    for (const auto& thread : wrapper.threads)
        EXPECT_EQ (thread, audioThread);
    EXPECT_EQ (wrapper.changes[1].first, "decay");
    EXPECT_FLOAT_EQ (wrapper.changes[1].second, 3.8f);
    for (const auto& [id, value] : wrapper.changes)
        EXPECT_EQ (value, p.parameters.getRawParameterValue (id)->load()) << id;
    EXPECT_FALSE (p.reportAlgorithmWritesNow());
}

// Regression: JUCE's message thread picks a timer under its lock and calls it after releasing
// the lock, so a reporter destroyed on another thread in that gap was freed under the callback
// that then ran (AddressSanitizer: heap-use-after-free). A callback is held at its entry here
// while a worker destroys the reporter; the callback must then finish without using it.
TEST (PresetReporter, DestroyedOnAWorkerThreadWhileItsCallbackIsAboutToRun)
{
    juce::AudioParameterFloat a (juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f);
    ValueChanges host;
    a.addListener (&host);
    callbackHeld.reset();
    reporterDestroyed.reset();
    PresetReporter::callbackEntryForTesting.store (&holdCallbackUntilDestroyed);

    std::atomic<bool> done{false};
    std::thread worker (
        [&]
        {
            auto reporter = std::make_unique<PresetReporter> (std::vector<juce::AudioProcessorParameter*>{&a}, 1);
            reporter->writesBegin();
            reporter->writesEnd(); // armed: a callback that ran on would report
            callbacksToHold.store (1);
            const bool held = callbackHeld.wait (2000);
            reporter.reset();
            reporterDestroyed.signal();
            EXPECT_TRUE (held);
            done.store (true);
        });
    runMessageLoopWhile ([&] { return !done.load(); }, 5000);
    worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // deletes the timer
    PresetReporter::callbackEntryForTesting.store (nullptr);
    callbacksToHold.store (0);

    EXPECT_TRUE (host.changes.empty());
    a.removeListener (&host);
}

// Many reporters created, armed and destroyed on worker threads while the message loop runs
// their 1 ms timers, and processors destroyed there too: nothing is used after it is freed.
TEST (PresetReporter, CreatedAndDestroyedOnWorkerThreadsWhileTheMessageLoopRuns)
{
    juce::AudioParameterFloat a (juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f);
    std::atomic<int> running{3};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back (
            [&, w]
            {
                for (int i = 0; i < 300; ++i)
                {
                    PresetReporter reporter ({&a}, 1);
                    reporter.writesBegin();
                    reporter.writesEnd();
                    std::this_thread::sleep_for (std::chrono::microseconds ((i * 37 + w * 101) % 1500));
                }
                running.fetch_sub (1);
            });
    workers.emplace_back (
        [&]
        {
            for (int i = 0; i < 10; ++i)
            {
                SelvaneAudioProcessor p;
                p.parameters.getParameter ("verbAlgo")->setValueNotifyingHost (0.5f);
                std::this_thread::sleep_for (std::chrono::milliseconds (i % 4 * 10));
            }
            running.fetch_sub (1);
        });
    runMessageLoopWhile ([&] { return running.load() > 0; }, 60000);
    for (auto& worker : workers)
        worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (running.load(), 0);
}
