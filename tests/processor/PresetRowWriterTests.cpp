// The writer of an algorithm's row: what a request writes and when, one thread at a time, and
// which changes made by others it keeps.
#include <gtest/gtest.h>

#include "processor/PresetRowWriter.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

namespace
{
// Three parameters and a writer whose row i writes (i + 1) / 100, (i + 1) / 50 and (i + 1) / 25.
struct Fixture
{
    juce::AudioParameterFloat a{juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f};
    juce::AudioParameterFloat b{juce::ParameterID{"b", 1}, "B", 0.0f, 1.0f, 0.5f};
    juce::AudioParameterFloat c{juce::ParameterID{"c", 1}, "C", 0.0f, 1.0f, 0.5f};
    std::function<float (int, size_t)> value = [] (int i, size_t slot)
    { return static_cast<float> (i + 1) * static_cast<float> (1u << slot) / 100.0f; };
    PresetRowWriter writer{{&a, &b, &c}, [this] (int i, size_t slot) { return value (i, slot); }};
    Fixture() { writer.setPrepared (true); }

    std::vector<float> held() const { return {a.get(), b.get(), c.get()}; }
    bool holds (const std::vector<float>& expected) const
    {
        const auto h = held();
        for (size_t i = 0; i < h.size(); ++i)
            if (std::abs (h[i] - expected[i]) > 1.0e-6f)
                return false;
        return true;
    }
    static std::vector<float> row (int i)
    {
        const float r = static_cast<float> (i + 1);
        return {r / 100.0f, r * 2.0f / 100.0f, r * 4.0f / 100.0f};
    }
    void writeRows (std::initializer_list<int> rows)
    {
        for (const int r : rows)
        {
            writer.request (r);
            writeInATurn();
        }
    }
    bool writeInATurn()
    {
        PresetRowWriter::Turn turn (writer);
        return turn.writeWaiting();
    }
};

// Runs `action` (once) when the parameter it listens to changes.
struct OnChange : juce::AudioProcessorParameter::Listener
{
    juce::AudioProcessorParameter& parameter;
    std::function<void()> action;
    OnChange (juce::AudioProcessorParameter& p, std::function<void()> f) : parameter (p), action (std::move (f))
    {
        parameter.addListener (this);
    }
    ~OnChange() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override
    {
        if (auto f = std::exchange (action, nullptr))
            f();
    }
    void parameterGestureChanged (int, bool) override {}
};
} // namespace

TEST (PresetRowWriter, ARequestWritesNothingUntilATurnWritesTheLatestRow)
{
    Fixture f;
    f.writer.request (3);
    f.writer.request (7);
    EXPECT_TRUE (f.writer.isWaiting());
    EXPECT_TRUE (f.holds ((std::vector<float>{0.5f, 0.5f, 0.5f})));

    EXPECT_TRUE (f.writeInATurn());
    EXPECT_TRUE (f.holds (Fixture::row (7)));
    EXPECT_FALSE (f.writer.isWaiting());
    EXPECT_FALSE (f.writeInATurn());

    f.writer.request (1);
    f.writer.restoredByHost();
    EXPECT_FALSE (f.writeInATurn());
    EXPECT_TRUE (f.holds (Fixture::row (7)));
}

// The mutation: a row asked for while another was being written was dropped, and the
// parameters kept the earlier row.
TEST (PresetRowWriter, ARowAskedForWhileAnotherIsBeingWrittenIsWrittenAfterIt)
{
    Fixture f;
    OnChange chooseAgain (f.b, [&] { f.writer.request (9); }); // in the middle of row 2
    f.writer.request (2);
    EXPECT_TRUE (f.writeInATurn());
    EXPECT_TRUE (f.holds (Fixture::row (9)));
    EXPECT_FALSE (f.writer.isWaiting());
}

TEST (PresetRowWriter, OneThreadHoldsTheTurnAndAnotherNeverWaitsForIt)
{
    Fixture f;
    f.writer.request (4);
    PresetRowWriter::Turn first (f.writer);
    ASSERT_TRUE (first.isHeld());

    bool heldElsewhere = true, wroteElsewhere = true;
    std::thread other (
        [&]
        {
            PresetRowWriter::Turn second (f.writer);
            heldElsewhere = second.isHeld();
            wroteElsewhere = second.writeWaiting();
        });
    other.join();
    EXPECT_FALSE (heldElsewhere);
    EXPECT_FALSE (wroteElsewhere);
    EXPECT_TRUE (f.writer.isWaiting());

    EXPECT_TRUE (first.writeWaiting());
    EXPECT_TRUE (f.holds (Fixture::row (4)));
}

// A change made by others (the host, the editor) after the request is theirs and stays; one
// made before it, or one that leaves the held value as it was, is written over.
TEST (PresetRowWriter, KeepsAChangeMadeByOthersAfterTheRequest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        std::function<void (Fixture&)> beforeRequest, afterRequest;
        std::vector<float> expected;
    } cases[] = {
        {"after: kept", {}, [] (Fixture& f) { f.b.setValueNotifyingHost (0.9f); }, {0.06f, 0.9f, 0.24f}},
        {"before: written over", [] (Fixture& f) { f.b.setValueNotifyingHost (0.9f); }, {}, Fixture::row (5)},
        {"the held value again: written over",
         {},
         [] (Fixture& f) { f.b.setValueNotifyingHost (0.5f); },
         Fixture::row (5)},
        {"above 1, read as the 1 held: written over", [] (Fixture& f) { f.b.setValueNotifyingHost (1.0f); },
         [] (Fixture& f) { f.b.setValueNotifyingHost (1.5f); }, Fixture::row (5)},
        {"below 0, read as 0: kept", {}, [] (Fixture& f) { f.c.setValueNotifyingHost (-2.0f); }, {0.06f, 0.12f, 0.0f}},
        {"NaN: ignored", {}, [nan] (Fixture& f) { f.a.sendValueChangedMessageToListeners (nan); }, Fixture::row (5)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        if (c.beforeRequest)
            c.beforeRequest (f);
        f.writer.request (5);
        if (c.afterRequest)
            c.afterRequest (f);
        f.writeInATurn();
        const auto held = f.held();
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_FLOAT_EQ (held[i], c.expected[i]) << i;
    }

    // A later request writes the parameter again.
    Fixture f;
    f.writer.request (5);
    f.b.setValueNotifyingHost (0.9f);
    f.writeInATurn();
    f.writer.request (6);
    f.writeInATurn();
    EXPECT_TRUE (f.holds (Fixture::row (6)));
}

// The fault: thread roles were reset rather than restored, so an exception in a row write
// left the writer thinking a write was under way. Here the turn and this thread's role end with
// their scope: after a throwing row, a new turn is taken and a change on this thread is again
// someone else's.
TEST (PresetRowWriter, ARowWriteThatThrowsLeavesTheTurnAndTheThreadsRoleAsTheyWere)
{
    Fixture f;
    f.value = [] (int i, size_t slot) -> float
    {
        if (slot == 1)
            throw std::runtime_error ("row");
        return static_cast<float> (i) / 100.0f;
    };
    f.writer.request (3);
    EXPECT_THROW (f.writeInATurn(), std::runtime_error);

    f.value = [] (int, size_t) { return 0.25f; };
    f.writer.request (4);
    f.c.setValueNotifyingHost (0.75f); // someone else's change after the request
    EXPECT_TRUE (f.writeInATurn());
    EXPECT_TRUE (f.holds ((std::vector<float>{0.25f, 0.25f, 0.75f})));
}

namespace
{
// Sets a parameter from a thread of its own, as a host's edit controller does: a thread that has
// run no processing call.
void fromTheController (juce::AudioProcessorParameter& p, float value)
{
    std::thread controller ([&] { p.setValueNotifyingHost (value); });
    controller.join();
}
} // namespace

// A host's stale copy: the value that the writer's last write replaced, pushed back before the
// host has taken the report of the write. The row is written again; anything else stays.
TEST (PresetRowWriter, AStaleCopyOfAnUntoldWriteBringsTheRowBackAndNothingElseDoes)
{
    const float replaced = Fixture::row (1)[1];
    const struct
    {
        const char* name;
        std::function<void (Fixture&)> push;
        bool rowBack, untoldAfter;
    } cases[] = {
        {"the replaced value, untold, from the controller: the row again",
         [=] (Fixture& f) { fromTheController (f.b, replaced); }, true, true},
        {"the replaced value while the report is on its way: the row again",
         [=] (Fixture& f)
         {
             PresetRowWriter::Turn (f.writer).reportInProcessingCall();
             fromTheController (f.b, replaced);
         },
         true, true},
        {"the replaced value after the host took the report: kept",
         [=] (Fixture& f)
         {
             PresetRowWriter::Turn (f.writer).reportInProcessingCall();
             PresetRowWriter::Turn (f.writer).reportInProcessingCall();
             fromTheController (f.b, replaced);
         },
         false, false},
        {"the replaced value reported by the timer: kept",
         [=] (Fixture& f)
         {
             PresetRowWriter::Turn (f.writer).reportNow();
             fromTheController (f.b, replaced);
         },
         false, false},
        {"the replaced value from a thread that runs audio: kept",
         [=] (Fixture& f)
         {
             std::thread audio (
                 [&]
                 {
                     f.writer.processingCallBegins();
                     f.b.setValueNotifyingHost (replaced);
                 });
             audio.join();
         },
         false, true},
        {"another value: kept", [] (Fixture& f) { fromTheController (f.b, 0.9f); }, false, true},
        {"the replaced value while the plug-in is not prepared: kept",
         [=] (Fixture& f)
         {
             f.writer.setPrepared (false);
             fromTheController (f.b, replaced);
         },
         false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Fixture f;
        f.writeRows ({1, 2});
        c.push (f);
        EXPECT_EQ (f.holds (Fixture::row (2)), c.rowBack);
        EXPECT_EQ (f.writer.isUntold(), c.untoldAfter);
    }
}
