// The reporter that tells the host an algorithm's values again: when it reports, and what.
#include <gtest/gtest.h>

#include "processor/PresetReporter.h"

#include <vector>

namespace
{
struct ValueChanges : juce::AudioProcessorParameter::Listener
{
    std::vector<std::pair<int, float>> changes;
    void parameterValueChanged (int index, float value) override { changes.emplace_back (index, value); }
    void parameterGestureChanged (int, bool) override {}
};

} // namespace

// Regression: a report read the values while a second algorithm change was writing its row (a
// host choosing two entries in quick succession), and the host wrote the first row's values back.
// A report now waits for a whole timer step without algorithm writes. The timer's own ticks are
// not delivered here: nothing runs the message loop.
TEST (PresetReporter, ReportsOnlyAfterAStepWithoutWritesWithTheValuesHeldThen)
{
    juce::AudioParameterFloat a (juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f);
    juce::AudioParameterFloat b (juce::ParameterID{"b", 1}, "B", 0.0f, 1.0f, 0.5f);
    juce::AudioProcessorParameter &first = a, &second = b; // the host's interface
    ValueChanges host;
    a.addListener (&host);
    b.addListener (&host);
    PresetReporter reporter ({&a, &b});

    EXPECT_FALSE (reporter.tick()); // nothing armed

    reporter.writesBegin();
    first.setValue (0.25f); // writes the host does not hear of
    reporter.writesEnd();
    EXPECT_FALSE (reporter.tick()); // writes since the previous step

    reporter.writesBegin(); // a second change begins ...
    EXPECT_FALSE (reporter.tick());
    EXPECT_FALSE (reporter.tick()); // ... and is still under way
    first.setValue (0.75f);
    second.setValue (0.125f);
    reporter.writesEnd();
    EXPECT_FALSE (reporter.tick());
    EXPECT_TRUE (host.changes.empty());

    EXPECT_TRUE (reporter.tick()); // a quiet step: one report, of the values held now
    const std::vector<std::pair<int, float>> expected{{a.getParameterIndex(), first.getValue()},
                                                      {b.getParameterIndex(), second.getValue()}};
    EXPECT_NE (first.getValue(), 0.25f);
    EXPECT_EQ (host.changes, expected);
    EXPECT_FALSE (reporter.tick());
    EXPECT_EQ (host.changes.size(), 2u);

    a.removeListener (&host);
    b.removeListener (&host);
}
