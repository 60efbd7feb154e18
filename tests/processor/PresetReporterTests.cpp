// The reporter that tells the host an algorithm's values again: when it reports, on which path,
// what, and that its teardown is safe on any thread.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "processor/AlgorithmPresets.h"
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

    // Not active: the timer never reports, however long it waits; the first processing call
    // after the host activates the plug-in does.
    auto onlyTheFirstProcessingCallAfterActivationReports = [&]
    {
        for (int step = 0; step < 2 * idleSteps; ++step)
            EXPECT_FALSE (f.reporter.tick()) << step;
        EXPECT_TRUE (f.host.changes.empty());
        f.reporter.setActive (true);
        EXPECT_TRUE (f.reporter.reportInProcess());
        EXPECT_EQ (f.host.changes, f.currentValues());
    };
    f.algorithmWrites (0.25f, 0.75f); // never prepared
    onlyTheFirstProcessingCallAfterActivationReports();
    EXPECT_FALSE (f.reporter.reportInProcess()); // already reported

    // Processing: the processing call reports; the timer never does, however long it waits.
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

    // Released: the timer never reports again; what is owed goes out in the first processing
    // call after the host resumes.
    f.host.changes.clear();
    f.reporter.setActive (false);
    f.algorithmWrites (0.75f, 0.25f);
    onlyTheFirstProcessingCallAfterActivationReports();
}

// Regression: the check against algorithm writes assumed one writer (a counter odd while a write
// was under way); two writes overlapping (host automation on the audio thread, the editor on the
// message thread) left it even, and a report could read a mix of two rows. No report goes out
// until every write under way has ended.
TEST (PresetReporter, TwoOverlappingAlgorithmWritesHoldTheReportBackUntilBothHaveEnded)
{
    Fixture f;
    f.reporter.writesBegin(); // first writer
    f.a.setValue (0.25f);
    f.reporter.writesBegin(); // second writer, overlapping
    f.a.setValue (0.75f);
    f.reporter.writesEnd(); // one of them ends, the other is still writing
    EXPECT_FALSE (f.reporter.reportIfArmed());
    EXPECT_FALSE (f.reporter.reportInProcess());
    f.b.setValue (0.75f);
    EXPECT_TRUE (f.host.changes.empty());
    f.reporter.writesEnd();

    ASSERT_TRUE (f.reporter.reportIfArmed());
    EXPECT_EQ (f.host.changes, f.currentValues());
}

// Two threads choose rows at once (both parameters take the row's value) while a third reports:
// the rows are written one at a time, every report carries one row and the parameters end on
// the row chosen last.
TEST (PresetReporter, RowsChosenOnTwoThreadsAtOnceAreWrittenWholeAndReportedWhole)
{
    Fixture f;
    f.reporter.setRowWriter (
        [&] (int row)
        {
            f.a.setValue (static_cast<float> (row) * 0.001f);
            f.b.setValue (static_cast<float> (row) * 0.001f);
        });
    std::atomic<bool> stop{false};
    auto chooser = [&] (int first)
    {
        for (int i = 0; !stop.load(); i = (i + 1) % 100)
        {
            f.reporter.writeRow (first + i);
            std::this_thread::sleep_for (std::chrono::microseconds (20)); // leaves the reports a gap
        }
    };
    std::thread one (chooser, 100), two (chooser, 500);
    int reports = 0;
    for (const auto end = juce::Time::getMillisecondCounter() + 2000;
         reports < 50 && juce::Time::getMillisecondCounter() < end;)
        reports += f.reporter.reportIfArmed() ? 1 : 0;
    stop.store (true);
    one.join();
    two.join();
    f.reporter.writeRow (7); // the last choice
    EXPECT_GT (reports, 0);

    ASSERT_EQ (f.host.changes.size(), static_cast<size_t> (2 * reports));
    for (size_t i = 0; i + 1 < f.host.changes.size(); i += 2)
        ASSERT_EQ (f.host.changes[i].second, f.host.changes[i + 1].second) << "report " << i / 2;
    EXPECT_EQ (f.a.value.load(), 0.007f);
    EXPECT_EQ (f.b.value.load(), 0.007f);
}

// Two parameters and a reporter, with writes that notify as the processor's do; host changes are
// set from outside any write, as the wrapper applies them.
struct EchoFixture
{
    juce::AudioParameterFloat a{juce::ParameterID{"a", 1}, "A", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f};
    juce::AudioParameterFloat b{juce::ParameterID{"b", 1}, "B", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f};
    PresetReporter reporter{{&a, &b}};

    void algorithmWrites (float va, float vb)
    {
        reporter.writesBegin();
        a.setValueNotifyingHost (va);
        b.setValueNotifyingHost (vb);
        reporter.writesEnd();
    }
    static void hostSets (juce::AudioProcessorParameter& p, float v) { p.setValueNotifyingHost (v); }
};

// Regression: a host that keeps a copy of the values the plug-in reported pushes them back into
// the edit controller when it reads its controls (Ardour with the transport stopped); a copy of
// row A arriving after row B was written put A's values back under B's algorithm. An echo of the
// host's last known value while the newer write is unreported, or of its value before the last
// report shortly after that report, is undone and reported again; a different value, or the same
// value once that time has passed, is the host's own edit and stays.
TEST (PresetReporter, TheHostsEchoOfAnEarlierRowDoesNotOverwriteANewerWrite)
{
    EchoFixture f;
    f.reporter.setActive (true);
    f.algorithmWrites (0.25f, 0.375f); // row A
    ASSERT_TRUE (f.reporter.reportInProcess());
    f.algorithmWrites (0.625f, 0.75f); // row B, not reported yet

    EchoFixture::hostSets (f.a, 0.25f); // the host's copy of A
    EXPECT_EQ (f.a.get(), 0.625f);
    EchoFixture::hostSets (f.b, 0.875f); // the host's own edit
    EXPECT_EQ (f.b.get(), 0.875f);

    ASSERT_TRUE (f.reporter.reportInProcess()); // B, with the host's edit
    EchoFixture::hostSets (f.a, 0.25f);         // a copy of A that was on its way during the report
    EXPECT_EQ (f.a.get(), 0.625f);
    EXPECT_TRUE (f.reporter.reportInProcess()); // the value put back is reported again
    EchoFixture::hostSets (f.b, 0.375f);        // the host's value before its own edit: an edit
    EXPECT_EQ (f.b.get(), 0.375f);

    std::this_thread::sleep_for (std::chrono::milliseconds (PresetReporter::echoMs + 20));
    EchoFixture::hostSets (f.a, 0.25f); // long after the report: the user's edit
    EXPECT_EQ (f.a.get(), 0.25f);
    EXPECT_FALSE (f.reporter.reportInProcess());
}

// The timer's report reaches a host as edits, which a host hands back in its next processing
// call; a choice made through the edit controller before that call is not overtaken by them.
TEST (PresetReporter, TimerReportedValuesHandedBackLaterDoNotOvertakeANewerChoice)
{
    EchoFixture f;
    f.reporter.setActive (true);
    f.algorithmWrites (0.25f, 0.375f);
    bool reported = false;
    for (int step = 0; step < 2 * PresetReporter::idleMs / PresetReporter::intervalMs && !reported; ++step)
        reported = f.reporter.tick();
    ASSERT_TRUE (reported);

    f.algorithmWrites (0.625f, 0.75f);  // the choice through the controller
    EchoFixture::hostSets (f.a, 0.25f); // the processing call hands the timer's edits back
    EchoFixture::hostSets (f.b, 0.375f);
    EXPECT_EQ (f.a.get(), 0.625f);
    EXPECT_EQ (f.b.get(), 0.75f);
    ASSERT_TRUE (f.reporter.reportInProcess());
    EXPECT_EQ (f.a.get(), 0.625f);
    EXPECT_EQ (f.b.get(), 0.75f);
}

// Changes inside a ScopedHostChanges (a restored state) are the host's, whatever their value.
TEST (PresetReporter, ARestoredValueIsNeverTakenForAnEcho)
{
    EchoFixture f;
    f.reporter.setActive (true);
    f.algorithmWrites (0.25f, 0.375f);
    ASSERT_TRUE (f.reporter.reportInProcess());
    f.algorithmWrites (0.625f, 0.75f);
    {
        const PresetReporter::ScopedHostChanges restoring (f.reporter);
        EchoFixture::hostSets (f.a, 0.25f);
    }
    EXPECT_EQ (f.a.get(), 0.25f);
}

// Regression: the timer reported from the message thread while the host's thread closed the
// plug-in, and the edit controller freed the objects that report was using. Deactivating waits
// for a report under way, and no report starts after it.
TEST (PresetReporter, DeactivatingWaitsForATimerReportUnderWayAndNoneStartsAfterIt)
{
    juce::AudioParameterFloat a (juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f);
    struct BlockingHost : juce::AudioProcessorParameter::Listener
    {
        juce::WaitableEvent inReport, release;
        std::atomic<int> calls{0};
        void parameterValueChanged (int, float) override
        {
            if (calls.fetch_add (1) == 0)
            {
                inReport.signal();
                release.wait (5000);
            }
        }
        void parameterGestureChanged (int, bool) override {}
    } host;
    PresetReporter reporter ({&a});
    reporter.setActive (true);
    reporter.writesBegin();
    reporter.writesEnd(); // no notification: only the report notifies the host
    a.addListener (&host);

    std::thread timer (
        [&]
        {
            for (int step = 0; step < 2 * PresetReporter::idleMs / PresetReporter::intervalMs; ++step)
                if (reporter.tick())
                    break;
        });
    ASSERT_TRUE (host.inReport.wait (5000));
    std::atomic<bool> deactivated{false};
    std::thread teardown (
        [&]
        {
            reporter.setActive (false);
            deactivated.store (true);
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (deactivated.load());
    host.release.signal();
    teardown.join();
    timer.join();
    EXPECT_TRUE (deactivated.load());

    reporter.writesBegin();
    reporter.writesEnd();
    for (int step = 0; step < 2 * PresetReporter::idleMs / PresetReporter::intervalMs; ++step)
        EXPECT_FALSE (reporter.tick());
    EXPECT_EQ (host.calls.load(), 1);
    a.removeListener (&host);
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

namespace
{
// The VST3 wrapper as the processor sees it: drops notifications while it applies a host value
// (inHostWindow), records the others.
struct WrapperView : juce::AudioProcessorListener
{
    bool inHostWindow = false;
    std::vector<std::pair<juce::String, float>> changes;
    void audioProcessorParameterChanged (juce::AudioProcessor* proc, int index, float value) override
    {
        if (inHostWindow)
            return;
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (proc->getParameters()[index]);
        changes.emplace_back (parameter->getParameterID(), parameter->convertFrom0to1 (value));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The host sets a parameter through the wrapper (its notification is dropped).
    void hostSets (SelvaneAudioProcessor& p, const char* id, float normalised)
    {
        inHostWindow = true;
        p.parameters.getParameter (id)->setValueNotifyingHost (normalised);
        inHostWindow = false;
    }
};

// A processor prepared for blocks of 256 samples, a silent block, and the wrapper's view of it.
struct PreparedProcessor
{
    SelvaneAudioProcessor p;
    juce::AudioBuffer<float> buffer{2, 256};
    juce::MidiBuffer midi;
    WrapperView wrapper;

    PreparedProcessor()
    {
        p.prepareToPlay (48000.0, 256);
        buffer.clear();
        p.addListener (&wrapper);
    }
    ~PreparedProcessor() { p.removeListener (&wrapper); }

    void process() { p.processBlock (buffer, midi); }
    float normalised (const char* id, float plain) { return p.parameters.getParameter (id)->convertTo0to1 (plain); }
};

// The processor's values of an algorithm's row, in the order of the writes.
std::vector<std::pair<juce::String, float>> rowValues (SelvaneAudioProcessor& p)
{
    std::vector<std::pair<juce::String, float>> values;
    for (const auto* id : presetParameterIds)
        values.emplace_back (id, p.parameters.getRawParameterValue (id)->load());
    return values;
}
} // namespace

// The host's echo as Ardour makes it with the transport stopped: the algorithm chosen through the
// controller, then the row before it pushed back. The processor keeps the new row (the audio code
// never reads the old one) and reports it; the host's own edit afterwards stays.
TEST (PresetReporter, ProcessorKeepsAChoiceAgainstTheHostsEchoOfTheRowBefore)
{
    PreparedProcessor f;
    struct DecaySeen : juce::AudioProcessorValueTreeState::Listener
    {
        std::vector<float> values;
        void parameterChanged (const juce::String&, float v) override { values.push_back (v); }
    } audioCodeSees;
    f.p.parameters.addParameterListener ("decay", &audioCodeSees);

    f.wrapper.hostSets (f.p, "verbAlgo", f.normalised ("verbAlgo", 5.0f)); // "Bright Hall L"
    f.process();
    const auto rowFive = f.wrapper.changes;
    ASSERT_EQ (rowFive.size(), 18u);

    f.wrapper.changes.clear();
    f.wrapper.hostSets (f.p, "verbAlgo", f.normalised ("verbAlgo", 10.0f)); // "Chaotic Hall M"
    const auto rowTen = rowValues (f.p);
    audioCodeSees.values.clear();
    for (const auto& [id, value] : rowFive)
        f.wrapper.hostSets (f.p, id.toRawUTF8(), f.normalised (id.toRawUTF8(), value));
    EXPECT_EQ (rowValues (f.p), rowTen);
    EXPECT_TRUE (audioCodeSees.values.empty());

    f.process();
    EXPECT_EQ (f.wrapper.changes, rowTen);

    f.wrapper.changes.clear();
    f.wrapper.hostSets (f.p, "decay", f.normalised ("decay", 7.0f));
    EXPECT_FLOAT_EQ (f.p.parameters.getRawParameterValue ("decay")->load(), 7.0f);
    f.process();
    EXPECT_TRUE (f.wrapper.changes.empty());
    f.p.parameters.removeParameterListener ("decay", &audioCodeSees);
}

// Regression: an algorithm chosen in the editor reached the host twice: as the wrapper's edits of
// its 18 values, then again as output parameter changes of the next processing call. The
// editor's choice (on the message thread, inside a change gesture of the choice) is reported by
// the wrapper alone.
TEST (PresetReporter, AnAlgorithmChosenInTheEditorReachesTheHostOnce)
{
    PreparedProcessor f;
    auto* algorithm = f.p.parameters.getParameter ("verbAlgo");
    algorithm->beginChangeGesture(); // as the editor's algorithm box does
    algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (18.0f));
    algorithm->endChangeGesture();
    ASSERT_EQ (f.wrapper.changes.size(), 19u); // the choice and its row, by the wrapper
    EXPECT_FALSE (f.p.reportAlgorithmWritesNow());
    f.process();
    EXPECT_EQ (f.wrapper.changes.size(), 19u);

    // The host's choice, whose notifications the wrapper drops, is still reported.
    f.wrapper.changes.clear();
    f.wrapper.hostSets (f.p, "verbAlgo", f.normalised ("verbAlgo", 3.0f));
    f.process();
    EXPECT_EQ (f.wrapper.changes, rowValues (f.p));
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
            auto reporter =
                std::make_unique<PresetReporter> (std::vector<juce::AudioProcessorParameter*>{&a}, nullptr, 1);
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
                    PresetReporter reporter ({&a}, nullptr, 1);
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
