#pragma once

// State texts that once hung or crashed the restore (JUCE's XML reader looped forever on a
// processing instruction followed by text inside an element, recursed once per nesting level and
// expanded an entity into itself), and the binary XML envelope a host hands them over in. Shared
// by the bad-state tests and the fuzzer's seeds.

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace testhelpers
{
inline std::string nestedStateText (int levels)
{
    std::string text = "<PARAMETERS>";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</PARAMETERS>";
}

// Name and text of each.
inline std::vector<std::pair<std::string, std::string>> hostileStateTexts()
{
    return {{"instruction-then-text", "<PARAMETERS><?x?>b</PARAMETERS>"},
            {"instruction-after-a-child", "<PARAMETERS><PARAM id=\"decay\" value=\"3\"/><?pi x?>text</PARAMETERS>"},
            {"nested-40", nestedStateText (40)},
            {"nested-20000", nestedStateText (20000)},
            {"nested-200000", nestedStateText (200000)},
            {"entity-into-itself", "<!DOCTYPE r [<!ENTITY a \"<b>&a;</b>\">]><PARAMETERS><PARAM id=\"decay\" "
                                   "value=\"3\"/>&a;</PARAMETERS>"}};
}

// Magic, length (the text and its terminating zero), the text, the zero.
inline juce::MemoryBlock stateEnvelope (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size() + 1));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace testhelpers
