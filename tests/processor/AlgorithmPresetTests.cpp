// Choosing a hall algorithm writes its preset row into 18 parameters, in order, each change
// reported to the host.
#include <gtest/gtest.h>

#include "processor/SelvaneAudioProcessor.h"

#include <functional>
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
// A format wrapper that, like JUCE's VST3 wrapper, drops the plug-in's notifications while it
// applies a value that the host sent, and passes the others on to the host.
struct WrapperDroppingNotificationsInItsWindow : HostNotifications
{
    using HostNotifications::HostNotifications;
    bool applyingHostValue = false;

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float newValue) override
    {
        if (!applyingHostValue)
            HostNotifications::audioProcessorParameterChanged (p, index, newValue);
    }

    void hostSets (SelvaneAudioProcessor& p, const char* id, float plainValue)
    {
        applyingHostValue = true;
        set (p, id, plainValue);
        applyingHostValue = false;
    }
};

bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}
} // namespace

// Regression: when the host changed "verbAlgo", its wrapper dropped the notifications of the 18
// preset writes, and the host kept its old values for those parameters. A host that has the
// plug-in active without processing gets them from the message thread.
TEST (AlgorithmPresets, WritesMadeInsideTheHostsChangeAreReportedAgainFromTheMessageThread)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    WrapperDroppingNotificationsInItsWindow host (p);

    host.hostSets (p, "verbAlgo", 10.0f); // "Chaotic Hall M"
    EXPECT_TRUE (host.changes.empty());   // all dropped

    // The processor's timer reports them on the message thread, once.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return host.changes.size() >= 18; }, 2000));
    EXPECT_EQ (host.ids().joinIntoString (","), presetWriteOrder.joinIntoString (","));
    for (const auto& [id, value] : host.changes)
        EXPECT_EQ (value, get (p, id.toRawUTF8())) << id;
    EXPECT_FLOAT_EQ (host.changes[1].second, 3.1f); // row 10's decay
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3 * PresetReporter::intervalMs);
    EXPECT_EQ (host.changes.size(), 18u);
    EXPECT_FALSE (p.reportAlgorithmWritesNow());
}

TEST (AlgorithmPresets, AChangeOnTheAudioThreadIsReportedWithTheValuesHeldWhenReporting)
{
    SelvaneAudioProcessor p;
    WrapperDroppingNotificationsInItsWindow host (p);

    // Host automation reaches the plug-in on the audio thread.
    std::thread audioThread ([&] { host.hostSets (p, "verbAlgo", 7.0f); });
    audioThread.join();
    host.changes.clear();
    set (p, "decay", 5.0f); // a later edit before the report goes out

    ASSERT_TRUE (p.reportAlgorithmWritesNow());
    ASSERT_EQ (host.changes.size(), 19u);           // the edit, then the 18 reports
    EXPECT_FLOAT_EQ (host.changes[2].second, 5.0f); // the current decay, not the row's 2.6
    EXPECT_FALSE (p.reportAlgorithmWritesNow());
}

TEST (AlgorithmPresets, NothingIsReportedWithoutAnAlgorithmChangeOrAfterARestore)
{
    SelvaneAudioProcessor source;
    set (source, "verbAlgo", 20.0f);
    source.reportAlgorithmWritesNow();
    juce::MemoryBlock state;
    source.getStateInformation (state);

    SelvaneAudioProcessor p;
    set (p, "verbAlgo", 5.0f);
    EXPECT_TRUE (p.reportAlgorithmWritesNow());
    set (p, "decay", 4.0f);
    set (p, "verbAlgo", 5.0f); // the current choice: no change
    EXPECT_FALSE (p.reportAlgorithmWritesNow());

    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_FALSE (p.reportAlgorithmWritesNow());
}
