#pragma once

// State texts that once hung or crashed the restore (JUCE's XML reader looped forever on a
// processing instruction followed by text inside an element, recursed once per nesting level and
// expanded an entity into itself). Shared by the bad-state tests, the host tool's tests and the
// fuzzer's seeds; no JUCE, so that the tests of the tools can use it too.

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
} // namespace testhelpers
