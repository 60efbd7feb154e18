// Choosing a hall algorithm writes its preset row into 18 parameters, in order, each change
// reported to the host.
#include <gtest/gtest.h>

#include "HoldingListener.h"
#include "processor/SelvaneAudioProcessor.h"

#include <functional>
#include <map>
#include <thread>

namespace
{
// Records the parameter changes a host would be told of.
struct HostNotifications : juce::AudioProcessorListener
{
    std::vector<std::pair<juce::String, float>> changes;
    juce::AudioProcessor& processor;

    explicit HostNotifications (juce::AudioProcessor& p) : processor (p) { p.addListener (this); }
    ~HostNotifications() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float newValue) override
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]);
        changes.emplace_back (param->getParameterID(), param->convertFrom0to1 (newValue));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::StringArray ids() const
    {
        juce::StringArray out;
        for (auto& c : changes)
            out.add (c.first);
        return out;
    }
};

void set (SelvaneAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

float get (SelvaneAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

const juce::StringArray presetWriteOrder{"preDelay",      "decay",         "diffusion",     "roomSize",      "width",
                                         "dampingHiMult", "dampingLoMult", "dampingHiFreq", "dampingLoFreq", "inHiCut",
                                         "inLoCut",       "eqHiCut",       "eqLoCut",       "earlySend",     "earlyLvl",
                                         "modRate",       "modDepth",      "wanderHz"};
} // namespace

TEST (AlgorithmPresets, DirtyHallMediumSetsItsRowAndLeavesTheRest)
{
    SelvaneAudioProcessor p;
    const struct
    {
        const char* id;
        float value;
    } untouched[] = {
        {"mix", 80.0f},           {"inputGain", -3.0f},      {"outputGain", 2.0f},
        {"focusStrength", 40.0f}, {"focusRecovery", 300.0f}, {"colorAir", 20.0f},
        {"colorWarmth", 30.0f},   {"pageNum", 1.0f},         {"lateLvl", 0.5f},
    };
    for (auto& u : untouched)
        set (p, u.id, u.value);

    set (p, "verbAlgo", 7.0f);

    const struct
    {
        const char* id;
        float value;
    } expected[] = {
        {"preDelay", 12.0f},       {"decay", 2.6f},         {"diffusion", 60.0f},    {"roomSize", 70.0f},
        {"width", 100.0f},         {"dampingHiMult", 0.8f}, {"dampingLoMult", 1.0f}, {"dampingHiFreq", 2800.0f},
        {"dampingLoFreq", 160.0f}, {"inHiCut", 8000.0f},    {"inLoCut", 150.0f},     {"eqHiCut", 6500.0f},
        {"eqLoCut", 150.0f},       {"earlySend", 1.0f},     {"earlyLvl", 0.9f},      {"modRate", 0.65f},
        {"modDepth", 25.0f},       {"wanderHz", 0.12f},
    };
    for (auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        EXPECT_NEAR (get (p, e.id), e.value, std::abs (e.value) * 1e-6f + 1e-6f);
    }
    for (auto& u : untouched)
    {
        SCOPED_TRACE (u.id);
        EXPECT_FLOAT_EQ (get (p, u.id), u.value);
    }
}

TEST (AlgorithmPresets, MultipliersAboveOneAreLimitedByTheParameter)
{
    SelvaneAudioProcessor p;
    set (p, "verbAlgo", 9.0f); // "Chaotic Hall S": high multiplier 1.2 in the row
    EXPECT_EQ (get (p, "dampingHiMult"), 1.0f);
    set (p, "verbAlgo", 6.0f); // "Dirty Hall S": low multiplier 1.15 in the row
    EXPECT_EQ (get (p, "dampingLoMult"), 1.0f);
}

TEST (AlgorithmPresets, EachChangeWritesEighteenParametersInOrderWithAHostNotificationEach)
{
    SelvaneAudioProcessor p;
    set (p, "verbAlgo", 0.0f);
    HostNotifications host (p);

    set (p, "verbAlgo", 1.0f);
    set (p, "verbAlgo", 0.0f);

    // The 18 writes happen while "verbAlgo" reports its own change, so the host hears them
    // first; writes that leave a value unchanged are still reported.
    juce::StringArray expected;
    for (int round = 0; round < 2; ++round)
    {
        expected.addArray (presetWriteOrder);
        expected.add ("verbAlgo");
    }
    EXPECT_EQ (host.ids().joinIntoString (","), expected.joinIntoString (","));
    EXPECT_FLOAT_EQ (host.changes[1].second, 2.6f);  // row 1's decay
    EXPECT_FLOAT_EQ (host.changes[20].second, 1.8f); // row 0's decay
}

TEST (AlgorithmPresets, FractionsAreScaledInSinglePrecision)
{
    SelvaneAudioProcessor p;
    set (p, "verbAlgo", 0.0f); // size 0.6 and depth 0.3
    const float size = 0.6f * 100.0f, depth = 0.3f * 100.0f;
    auto* roomSize = p.parameters.getParameter ("roomSize");
    auto* modDepth = p.parameters.getParameter ("modDepth");
    EXPECT_EQ (roomSize->getValue(), roomSize->convertTo0to1 (size));
    EXPECT_EQ (modDepth->getValue(), modDepth->convertTo0to1 (depth));
}

TEST (AlgorithmPresets, ChoosingTheCurrentAlgorithmWritesNothing)
{
    SelvaneAudioProcessor p;
    set (p, "verbAlgo", 4.0f);
    set (p, "decay", 9.0f);
    HostNotifications host (p);
    set (p, "verbAlgo", 4.0f);
    EXPECT_FLOAT_EQ (get (p, "decay"), 9.0f);
    EXPECT_FLOAT_EQ (get (p, "verbAlgo"), 4.0f);
}

TEST (AlgorithmPresets, ANewProcessorHoldsTheParameterDefaultsNotItsAlgorithmsRow)
{
    SelvaneAudioProcessor p;
    EXPECT_EQ (get (p, "verbAlgo"), 2.0f);
    EXPECT_EQ (get (p, "decay"), 2.5f);    // row 2 would give 4
    EXPECT_EQ (get (p, "preDelay"), 0.0f); // row 2 would give 5
}

namespace
{
// A processor as JUCE's VST3 wrapper creates it, prepared for blocks of 256 samples, and the
// wrapper's view of it. Like the wrapper, a host's value is passed on only when it differs from
// the held one, and the plug-in's notifications are dropped while it is applied; the
// notifications made elsewhere reach the host (recorded in `told`, with their threads).
// hostAutomates() applies a value as the host's processing call does, on this thread, which runs
// the audio; hostPushes() as the host's edit controller does, from a thread that runs none.
struct Wrapped
{
    std::unique_ptr<SelvaneAudioProcessor> processor = []
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto made = std::make_unique<SelvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return made;
    }();
    SelvaneAudioProcessor& p = *processor;

    struct Wrapper : HostNotifications
    {
        using HostNotifications::HostNotifications;
        std::atomic<bool> applyingHostValue{false};
        std::vector<std::thread::id> threads;
        void audioProcessorParameterChanged (juce::AudioProcessor* proc, int index, float newValue) override
        {
            if (applyingHostValue.load())
                return;
            HostNotifications::audioProcessorParameterChanged (proc, index, newValue);
            threads.push_back (std::this_thread::get_id());
        }
    } wrapper{p};
    std::vector<std::pair<juce::String, float>>& told = wrapper.changes;

    juce::AudioBuffer<float> buffer{2, 256};
    juce::MidiBuffer midi;

    Wrapped()
    {
        told.reserve (1024);
        wrapper.threads.reserve (1024);
        p.prepareToPlay (48000.0, 256);
        buffer.clear();
        process();
    }

    void apply (const char* id, float plainValue)
    {
        auto* parameter = p.parameters.getParameter (id);
        const float normalised = parameter->convertTo0to1 (plainValue);
        if (parameter->getValue() == normalised)
            return;
        wrapper.applyingHostValue = true;
        parameter->setValueNotifyingHost (normalised);
        wrapper.applyingHostValue = false;
    }
    void hostAutomates (const char* id, float plainValue) { apply (id, plainValue); }
    void hostPushes (const char* id, float plainValue)
    {
        std::thread controller ([&] { apply (id, plainValue); });
        controller.join();
    }
    void process() { p.processBlock (buffer, midi); }
};

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

// The row's values as the processor holds them, in the order of the writes.
std::vector<std::pair<juce::String, float>> heldRow (SelvaneAudioProcessor& p)
{
    std::vector<std::pair<juce::String, float>> values;
    for (const auto& id : presetWriteOrder)
        values.emplace_back (id, get (p, id.toRawUTF8()));
    return values;
}

// The last value the host was told of each parameter.
std::map<juce::String, float> lastTold (const std::vector<std::pair<juce::String, float>>& told)
{
    std::map<juce::String, float> last;
    for (const auto& [id, value] : told)
        last[id] = value;
    return last;
}
} // namespace

// Regression: a host's choice reaches the plug-in inside the wrapper's window, which drops the
// notifications of the 18 writes, and the host kept its old values. The row is written at once
// and reported in the next processing call, on its thread, where the wrapper passes it on.
TEST (AlgorithmPresets, AHostsChoiceIsWrittenAtOnceAndReportedInTheNextProcessingCall)
{
    Wrapped w;
    w.hostPushes ("verbAlgo", 18.0f); // "Cathedral S"
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.8f);
    EXPECT_TRUE (w.told.empty());
    EXPECT_TRUE (w.p.isAlgorithmRowOwed());

    std::thread audio ([&] { w.process(); });
    const auto audioThread = audio.get_id();
    audio.join();

    ASSERT_EQ (w.told.size(), 18u);
    EXPECT_EQ (w.told, heldRow (w.p));
    for (const auto& thread : w.wrapper.threads)
        EXPECT_EQ (thread, audioThread);
    EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, 3.8f);
    w.process();
    EXPECT_FALSE (w.p.isAlgorithmRowOwed());
    EXPECT_EQ (w.told.size(), 18u);
}

// The faults: a host's edit of a row parameter back to the value it had before the choice
// was taken for an echo and undone when it came in the same processing call as the choice, soon
// after the row was reported (within 250 ms of wall-clock time), or while the plug-in was
// deactivated. Every such edit now takes effect, the host is told the rest of the row, and no
// rule reads a clock.
TEST (AlgorithmPresets, AHostsEditBackToTheEarlierValueAlwaysTakesEffect)
{
    const struct
    {
        const char* name;
        std::function<void (Wrapped&)> chooseThenEdit;
    } cases[] = {
        {"automated in the same processing call as the choice",
         [] (Wrapped& w)
         {
             w.hostAutomates ("verbAlgo", 10.0f);
             w.hostAutomates ("decay", 2.5f);
         }},
        {"automated in the processing call after the row was reported",
         [] (Wrapped& w)
         {
             w.hostAutomates ("verbAlgo", 10.0f);
             w.process();
             w.hostAutomates ("decay", 2.5f);
         }},
        {"from the controller once the host has taken the report",
         [] (Wrapped& w)
         {
             w.hostPushes ("verbAlgo", 10.0f);
             w.process();
             w.process();
             w.hostPushes ("decay", 2.5f);
         }},
        {"from the controller while prepared but not processing, once the timer has reported",
         [] (Wrapped& w)
         {
             w.hostPushes ("verbAlgo", 10.0f);
             ASSERT_TRUE (runMessageLoopUntil ([&] { return !w.p.isAlgorithmRowOwed(); }, 2000));
             w.hostPushes ("decay", 2.5f);
         }},
        {"from the controller while deactivated, the row untold",
         [] (Wrapped& w)
         {
             w.p.releaseResources();
             w.hostPushes ("verbAlgo", 10.0f);
             w.hostPushes ("decay", 2.5f);
             w.p.prepareToPlay (48000.0, 256);
         }},
        {"automated while deactivated, applied with the first processing call",
         [] (Wrapped& w)
         {
             w.p.releaseResources();
             w.p.prepareToPlay (48000.0, 256);
             w.hostAutomates ("verbAlgo", 10.0f);
             w.hostAutomates ("decay", 2.5f);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Wrapped w;
        w.hostAutomates ("verbAlgo", 21.0f); // "Palace S": decay 2.5
        w.process();
        w.process();
        w.told.clear();

        c.chooseThenEdit (w); // "Chaotic Hall M": decay 3.1, then back to 2.5
        for (int block = 0; block < 3; ++block)
            w.process();

        EXPECT_FLOAT_EQ (get (w.p, "decay"), 2.5f);
        EXPECT_FLOAT_EQ (get (w.p, "roomSize"), 75.0f);
        EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, 2.5f);
        // What the host was told last of the rest of the row is what the plug-in holds (the decay
        // it knows, having set it).
        for (const auto& [id, value] : lastTold (w.told))
        {
            if (id != "decay")
            {
                EXPECT_EQ (value, get (w.p, id.toRawUTF8())) << id;
            }
        }
        EXPECT_EQ (lastTold (w.told).count ("roomSize"), 1u);
    }
}

// The host's stale copies, as Ardour pushes them into the controller when it reads its controls:
// the values of the row before, arriving before the host has taken the report of the new row
// (here while the new row is untold, and in the processing call that reports it). They are put
// back to the new row, which the host is told; a push after the host took the report is the
// host's own change.
TEST (AlgorithmPresets, AHostsStaleCopyOfTheRowBeforeIsWrittenOver)
{
    for (const bool reportedBeforeThePush : {false, true})
    {
        SCOPED_TRACE (reportedBeforeThePush);
        Wrapped w;
        w.hostAutomates ("verbAlgo", 5.0f); // "Bright Hall L"
        w.process();
        w.process();
        const auto rowFive = heldRow (w.p);

        w.hostAutomates ("verbAlgo", 10.0f); // "Chaotic Hall M"
        const auto rowTen = heldRow (w.p);
        if (reportedBeforeThePush)
            w.process();
        for (const auto& [id, value] : rowFive)
            w.hostPushes (id.toRawUTF8(), value);
        EXPECT_EQ (heldRow (w.p), rowTen);
        w.process();
        w.process();
        EXPECT_EQ (heldRow (w.p), rowTen);
        for (const auto& [id, value] : lastTold (w.told))
            EXPECT_EQ (value, get (w.p, id.toRawUTF8())) << id;

        w.hostPushes ("decay", 3.4f); // "Bright Hall L"'s, now the host's own
        EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.4f);
    }
}

// An algorithm chosen in the editor reaches the host once: the choice and the row as the
// wrapper's edits, nothing more in the processing calls after it.
TEST (AlgorithmPresets, AnAlgorithmChosenInTheEditorReachesTheHostOnce)
{
    Wrapped w;
    auto* algorithm = w.p.parameters.getParameter ("verbAlgo");
    algorithm->beginChangeGesture(); // as the editor's algorithm box does
    algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (18.0f));
    algorithm->endChangeGesture();
    ASSERT_EQ (w.told.size(), 19u);
    w.process();
    w.process();
    EXPECT_EQ (w.told.size(), 19u);
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.8f);
}

// While another thread is writing a row (a host's controller, held here inside one of the
// writes), a processing call keeps the engine on the settings it had: it never runs half a row.
// The next call takes the whole row.
TEST (AlgorithmPresets, AProcessingCallDuringARowWrittenElsewhereKeepsTheEngineOnTheWholeRowBefore)
{
    Wrapped w;
    w.hostAutomates ("verbAlgo", 21.0f); // "Palace S"
    w.process();
    const auto before = w.p.getSettingsSnapshot();

    juce::WaitableEvent midRow, blockDone;
    testhelpers::HoldingListener hold (midRow, blockDone);
    auto* width = w.p.parameters.getParameter ("width"); // written after preDelay, decay and size
    width->addListener (&hold);

    std::thread controller ([&] { w.apply ("verbAlgo", 19.0f); }); // "Cathedral M"
    ASSERT_TRUE (midRow.wait (5000));
    w.process();
    const auto during = w.p.getSettingsSnapshot();
    blockDone.signal();
    controller.join();
    width->removeListener (&hold);

    EXPECT_EQ (during.decaySeconds, before.decaySeconds);
    EXPECT_EQ (during.size, before.size);
    w.process();
    EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, 5.2f);
}

// The host's queues may put a parameter's change before the choice within one processing call;
// the change is the host's either way and the row leaves it out. A change in an earlier call is
// written over.
TEST (AlgorithmPresets, AHostsChangeInTheSameProcessingCallAsTheChoiceIsKeptWhateverTheOrder)
{
    Wrapped w;
    w.hostAutomates ("decay", 5.0f);
    w.hostAutomates ("verbAlgo", 10.0f); // "Chaotic Hall M"
    w.process();
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 5.0f);
    EXPECT_FLOAT_EQ (get (w.p, "roomSize"), 75.0f);

    w.hostAutomates ("decay", 6.0f);
    w.process();
    w.hostAutomates ("verbAlgo", 12.0f); // "Vocal Hall S"
    w.process();
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 1.3f);
}
