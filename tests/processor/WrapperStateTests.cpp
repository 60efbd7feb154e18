// The state as JUCE's VST3 wrapper hands it over (the plug-in's bytes, then a section of the
// wrapper's own), through the function that the patched wrapper calls: a state of any content
// ends promptly, and a refused one changes neither the parameters nor the bypass.
#include <gtest/gtest.h>

#include "HostileStates.h"
#include "processor/SelvaneAudioProcessor.h"
#include "processor/WrapperState.h"

#include <chrono>
#include <optional>

namespace
{
juce::MemoryBlock save (SelvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

std::string asString (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The plug-in's own state with "decay" at 7 s (the default is 2.5 s).
std::string ownState()
{
    SelvaneAudioProcessor p;
    auto* decay = p.parameters.getParameter ("decay");
    decay->setValueNotifyingHost (decay->convertTo0to1 (7.0f));
    return asString (save (p));
}

// The text inside the binary XML envelope (after magic and length, before the zero).
std::string textOf (const std::string& stateBytes) { return stateBytes.substr (8, stateBytes.size() - 9); }

std::string envelope (const std::string& text) { return asString (testhelpers::stateEnvelope (text)); }
} // namespace

TEST (WrapperState, HostileStatesEndPromptlyAndARefusedOneChangesNothing)
{
    using testhelpers::bypassSection;
    using testhelpers::wrapperChunk;
    const auto own = ownState();
    const std::optional<bool> none;

    struct Case
    {
        std::string name, bytes;
        bool applied;
        std::optional<bool> bypass;
    };
    std::vector<Case> cases{
        {"the plug-in's state alone", own, true, none},
        {"under the section the wrapper writes, bypass on", wrapperChunk (own, bypassSection (true)), true, true},
        {"under the section the wrapper writes, bypass off", wrapperChunk (own, bypassSection (false)), true, false},
        {"under an empty section", wrapperChunk (own, ""), true, none},
        {"a refused text under the bypass",
         wrapperChunk (envelope ("<PARAMETERS><?x?>b</PARAMETERS>"), bypassSection (true)), false, none},
        // Near the limits of the check of state bytes, and read by JUCE's reader.
        {"a text of 1 MB with entities just within the limit",
         wrapperChunk (
             envelope (testhelpers::withRootAttribute (textOf (own), "note=\"" + testhelpers::repeated ("x", 1000000) +
                                                                         testhelpers::repeated ("&amp;", 16) + "\"")),
             bypassSection (true)),
         true, true},
        {"the section alone", wrapperChunk ("", bypassSection (true)), false, none},
    };
    for (auto& [name, bytes] : testhelpers::hostileWrapperChunks (own))
        cases.push_back ({name, bytes, false, none});
    for (auto& [name, text] : testhelpers::costlyStateTexts (textOf (own)))
        cases.push_back ({name, wrapperChunk (envelope (text), bypassSection (true)), false, none});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SelvaneAudioProcessor p;
        const auto before = save (p);
        std::optional<bool> bypass;
        const auto start = std::chrono::steady_clock::now();
        const bool applied = selvane::applyWrapperState (p, c.bytes.data(), static_cast<int> (c.bytes.size()),
                                                         [&bypass] (bool on) { bypass = on; });
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ (applied, c.applied);
        EXPECT_LT (elapsed, 0.05);
        EXPECT_EQ (bypass, c.bypass);
        if (c.applied)
            EXPECT_EQ (p.parameters.getRawParameterValue ("decay")->load(), 7.0f);
        else
            EXPECT_EQ (save (p), before);
    }
}

// The forms the wrapper writes are the ones the tests build by hand.
TEST (WrapperState, TheTestsSectionIsTheOneJucesWriterProduces)
{
    for (const bool on : {false, true})
    {
        juce::ValueTree section ("JUCEPrivateData");
        section.setProperty ("Bypass", on, nullptr);
        juce::MemoryOutputStream out;
        section.writeToStream (out);
        EXPECT_EQ (asString (out.getMemoryBlock()), testhelpers::bypassSection (on));
    }
}
