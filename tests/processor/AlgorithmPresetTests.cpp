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
// wrapper's view of it. Like the wrapper, hostSets() passes a host's value on only when it
// differs from the held one, and drops the plug-in's notifications while it applies it; the
// notifications made elsewhere reach the host (recorded in `told`, with their threads).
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
        bool applyingHostValue = false;
        std::vector<std::thread::id> threads;
        void audioProcessorParameterChanged (juce::AudioProcessor* proc, int index, float newValue) override
        {
            if (applyingHostValue)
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
        told.reserve (256);
        wrapper.threads.reserve (256);
        p.prepareToPlay (48000.0, 256);
        buffer.clear();
    }

    void hostSets (const char* id, float plainValue)
    {
        auto* parameter = p.parameters.getParameter (id);
        const float normalised = parameter->convertTo0to1 (plainValue);
        if (parameter->getValue() == normalised)
            return;
        wrapper.applyingHostValue = true;
        parameter->setValueNotifyingHost (normalised);
        wrapper.applyingHostValue = false;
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
} // namespace

// Regression: a host's choice reaches the plug-in inside the wrapper's window, which dropped the
// notifications of the 18 writes, and the host kept its old values. The row now waits for the
// processing call, which writes it outside the window: the host is told all 18 in that call, on
// its thread, and the engine takes the row from the call's first sample.
TEST (AlgorithmPresets, AHostsChoiceIsWrittenByTheNextProcessingCallWhereTheHostIsTold)
{
    Wrapped w;
    const auto before = heldRow (w.p);
    w.hostSets ("verbAlgo", 18.0f); // "Cathedral S"
    EXPECT_TRUE (w.p.isAlgorithmRowWaiting());
    EXPECT_EQ (heldRow (w.p), before);
    EXPECT_TRUE (w.told.empty());

    std::thread audio ([&] { w.process(); });
    const auto audioThread = audio.get_id();
    audio.join();

    ASSERT_EQ (w.told.size(), 18u);
    EXPECT_EQ (w.told, heldRow (w.p));
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.8f);
    for (const auto& thread : w.wrapper.threads)
        EXPECT_EQ (thread, audioThread);
    EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, 3.8f);
    EXPECT_FALSE (w.p.isAlgorithmRowWaiting());
}

// The faults: a host's edit of a row parameter was taken for an echo of the values before
// the choice and undone when it came in the same processing call as the choice, soon after the
// row was reported (for 250 ms of wall-clock time), or while the plug-in was deactivated. Every
// edit now takes effect, the host is told the whole row, and no rule reads a clock.
TEST (AlgorithmPresets, AHostsEditOfARowParameterAlwaysTakesEffect)
{
    const struct
    {
        const char* name;
        bool activeDuringChoice;
        float decay; // what the host sets after the choice
        std::function<void (Wrapped&)> beforeEdit;
    } cases[] = {
        {"in the same processing call, before the row", true, 5.0f, [] (Wrapped&) {}},
        {"back to the earlier value right after the row", true, 2.5f, [] (Wrapped& w) { w.process(); }},
        {"back to the earlier value while deactivated, after the timer wrote the row", false, 2.5f,
         [] (Wrapped& w)
         {
             // The row timer writes it on the message thread; the host is told as edits.
             ASSERT_TRUE (runMessageLoopUntil ([&] { return !w.p.isAlgorithmRowWaiting(); }, 2000));
             ASSERT_FLOAT_EQ (get (w.p, "decay"), 3.1f);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Wrapped w;
        w.hostSets ("verbAlgo", 21.0f); // "Palace S": decay 2.5
        w.process();
        if (!c.activeDuringChoice)
            w.p.releaseResources();
        w.told.clear();

        w.hostSets ("verbAlgo", 10.0f); // "Chaotic Hall M": decay 3.1
        c.beforeEdit (w);
        w.hostSets ("decay", c.decay);
        if (!c.activeDuringChoice)
            w.p.prepareToPlay (48000.0, 256);
        for (int block = 0; block < 3; ++block)
            w.process();

        EXPECT_FLOAT_EQ (get (w.p, "decay"), c.decay);
        EXPECT_FLOAT_EQ (get (w.p, "roomSize"), 75.0f);
        EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, c.decay);
        // The host was told the row; the decay it set itself it knows.
        ASSERT_GE (w.told.size(), 17u);
        for (const auto& [id, value] : w.told)
        {
            if (id != "decay")
            {
                EXPECT_EQ (value, get (w.p, id.toRawUTF8())) << id;
            }
        }
    }
}

// The host's stale copies, as Ardour pushes them when it reads its controls: the values of the
// row before, arriving after a newer choice. While the new row waits they equal what the plug-in
// holds and change nothing; the new row is then written and told whole.
TEST (AlgorithmPresets, AHostPushingTheRowBeforeBackChangesNothing)
{
    Wrapped w;
    w.hostSets ("verbAlgo", 5.0f); // "Bright Hall L"
    w.process();
    const auto rowFive = w.told;
    ASSERT_EQ (rowFive.size(), 18u);

    w.told.clear();
    w.hostSets ("verbAlgo", 10.0f); // "Chaotic Hall M"
    for (const auto& [id, value] : rowFive)
        w.hostSets (id.toRawUTF8(), value);
    w.process();
    EXPECT_EQ (w.told, heldRow (w.p));
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.1f);
}

// Found in the Ardour test (2 of 660 trials): a read of the host's controls, made while the
// plug-in wrote a row, pushed the row before it back after the next choice; those values were
// kept as the host's own, the next row left them out, and host and plug-in ended on a mix of two
// rows. A copy of the values the last row replaced is the host's stale copy: the next row is
// written whole.
TEST (AlgorithmPresets, AStaleCopyOfTheRowBeforeArrivingAfterTheNextChoiceIsWrittenOver)
{
    Wrapped w;
    w.hostSets ("verbAlgo", 5.0f); // "Bright Hall L"
    w.process();
    const auto rowFive = w.told;
    w.hostSets ("verbAlgo", 10.0f); // "Chaotic Hall M"
    w.process();

    w.told.clear();
    w.hostSets ("verbAlgo", 21.0f); // "Palace S"
    for (const auto& [id, value] : rowFive)
        w.hostSets (id.toRawUTF8(), value); // taken in: they differ from row 10's
    w.process();

    SelvaneAudioProcessor palace;
    set (palace, "verbAlgo", 21.0f);
    EXPECT_EQ (heldRow (w.p), heldRow (palace));
    std::map<juce::String, float> lastTold;
    for (const auto& [id, value] : w.told)
        lastTold[id] = value;
    for (const auto& [id, value] : heldRow (w.p))
        EXPECT_EQ (lastTold[id], value) << id;
}

// A host that saves the state between its choice and the next processing call saves the row,
// the same bytes as a state saved after it; the row is still written where the host hears of it.
TEST (AlgorithmPresets, AStateSavedWhileARowWaitsHoldsTheRowAndARestoreDropsIt)
{
    Wrapped w;
    w.hostSets ("verbAlgo", 7.0f); // "Dirty Hall M"
    w.hostSets ("modRate", 3.0f);  // the host's own after the choice: kept
    juce::MemoryBlock saved, savedAfter;
    w.p.getStateInformation (saved);
    EXPECT_TRUE (w.p.isAlgorithmRowWaiting());
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 2.5f);
    w.process();
    EXPECT_EQ (w.told.size(), 17u);
    w.p.getStateInformation (savedAfter);
    EXPECT_EQ (saved, savedAfter);

    // A restore replaces a row that waits.
    SelvaneAudioProcessor source;
    source.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    set (source, "decay", 9.0f);
    source.getStateInformation (saved);
    w.hostSets ("verbAlgo", 20.0f);
    ASSERT_TRUE (w.p.isAlgorithmRowWaiting());
    w.p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    w.process();
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 9.0f);
    EXPECT_FLOAT_EQ (get (w.p, "verbAlgo"), 7.0f);
}

// An algorithm chosen in the editor reaches the host once: the choice as the wrapper's edit, the
// row in the next processing call.
TEST (AlgorithmPresets, AnAlgorithmChosenInTheEditorReachesTheHostOnce)
{
    Wrapped w;
    auto* algorithm = w.p.parameters.getParameter ("verbAlgo");
    algorithm->beginChangeGesture(); // as the editor's algorithm box does
    algorithm->setValueNotifyingHost (algorithm->convertTo0to1 (18.0f));
    algorithm->endChangeGesture();
    w.process();
    w.process();
    ASSERT_EQ (w.told.size(), 19u);
    EXPECT_EQ (w.told[0].first, "verbAlgo");
    EXPECT_FLOAT_EQ (get (w.p, "decay"), 3.8f);
}

// While another thread is writing a row (here the row timer, with the host deactivated), a
// processing call keeps the engine on the settings it had: it never runs half a row. The next
// call takes the whole row.
TEST (AlgorithmPresets, AProcessingCallDuringARowWrittenElsewhereKeepsTheEngineOnTheWholeRowBefore)
{
    Wrapped w;
    w.hostSets ("verbAlgo", 21.0f); // "Palace S"
    w.process();
    const auto before = w.p.getSettingsSnapshot();
    w.p.releaseResources(); // the row timer writes the next row at once

    juce::WaitableEvent midRow, blockDone;
    testhelpers::HoldingListener hold (midRow, blockDone);
    auto* width = w.p.parameters.getParameter ("width"); // written after preDelay, decay and size
    width->addListener (&hold);

    ReverbSettings during{};
    std::thread audio (
        [&]
        {
            if (midRow.wait (5000))
                w.process();
            during = w.p.getSettingsSnapshot();
            blockDone.signal();
        });
    w.hostSets ("verbAlgo", 19.0f); // "Cathedral M": another size, decay and width
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !w.p.isAlgorithmRowWaiting(); }, 5000));
    audio.join();
    width->removeListener (&hold);

    EXPECT_EQ (during.decaySeconds, before.decaySeconds);
    EXPECT_EQ (during.size, before.size);
    w.process();
    EXPECT_FLOAT_EQ (w.p.getSettingsSnapshot().decaySeconds, 5.2f);
}
