// State bytes a host or a damaged project can hand over: whatever they hold, the processor
// neither reads outside them nor keeps a value it cannot use, and what it saves afterwards
// restores to the same bytes.
#include <gtest/gtest.h>

#include "processor/SelvaneAudioProcessor.h"

#include <cmath>

namespace
{
juce::MemoryBlock save (SelvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (SelvaneAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

float get (SelvaneAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Magic, length, the bytes as given (not re-encoded) and a terminating zero.
juce::MemoryBlock envelope (const std::string& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock envelope (const std::string& text) { return envelope (text, static_cast<int> (text.size() + 1)); }
} // namespace

// Found by fuzzing: a text whose last character is the lead byte of a multi-byte UTF-8 sequence
// made JUCE's XML reader step past the end of the text (a heap over-read under AddressSanitizer).
TEST (BadStateInput, TextEndingInsideAUtf8SequenceIsIgnored)
{
    const std::string cut = "<PARAMETERS><PARAM id=\"decay\" value=\"9\" name=\"\xf0";
    const std::string badByte = "<PARAMETERS><PARAM id=\"decay\" value=\"9\" name=\"\xff\"/></PARAMETERS>";
    for (const auto& data : {envelope (cut, static_cast<int> (cut.size())), envelope (badByte)})
    {
        SelvaneAudioProcessor p;
        const auto before = save (p);
        restore (p, data);
        EXPECT_EQ (get (p, "decay"), 2.5f);
        EXPECT_EQ (save (p), before);
    }
}

TEST (BadStateInput, NullDataIsIgnored)
{
    SelvaneAudioProcessor p;
    const auto before = save (p);
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (p), before);
}

