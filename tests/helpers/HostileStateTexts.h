#pragma once

// States that once hung or crashed the restore: texts (JUCE's XML reader looped forever on a
// processing instruction followed by text inside an element, recursed once per nesting level and
// expanded an entity into itself; it copied an attribute's value once per entity in it, and the
// value tree allocated what a "base64:" attribute claims) and sections of JUCE's VST3 wrapper
// (whose size and value tree it trusted). Shared by the bad-state tests, the host tool's tests and
// the fuzzer's seeds; no JUCE, so that the tests of the tools can use it too.

#include <cstdint>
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

// The plug-in's own text with an attribute added to its root element's start tag.
inline std::string withRootAttribute (const std::string& text, const std::string& attribute)
{
    auto at = text.find ('<');
    while (at != std::string::npos && (text[at + 1] == '?' || text[at + 1] == '!'))
        at = text.find ('<', at + 1);
    const auto end = text.find_first_of (" />", at + 1);
    return text.substr (0, end) + " " + attribute + text.substr (end);
}

inline std::string repeated (const std::string& piece, std::size_t times)
{
    std::string result;
    result.reserve (piece.size() * times);
    for (std::size_t i = 0; i < times; ++i)
        result += piece;
    return result;
}

// Texts that JUCE's reader reads, at a cost out of proportion (entities in one attribute value)
// or into a block of the size a "base64:" attribute claims, built around the plug-in's own text.
inline std::vector<std::pair<std::string, std::string>> costlyStateTexts (const std::string& ownText)
{
    return {{"base64-claiming-minus-1", withRootAttribute (ownText, "base64:blob=\"-1.AAAA\"")},
            {"base64-claiming-500-MB", withRootAttribute (ownText, "base64:blob=\"500000000.AAAA\"")},
            {"entities-209000-in-one-attribute",
             "<PARAMETERS><PARAM id=\"decay\" value=\"9\" note=\"" + repeated ("&amp;", 209000) + "\"/></PARAMETERS>"},
            {"own-state-and-a-750-kB-entity-attribute",
             withRootAttribute (ownText, "note=\"" + repeated ("&amp;", 150000) + "\"")}};
}

//==============================================================================
// JUCE's VST3 wrapper appends to the plug-in's bytes 8 zero bytes, a section of its own (a binary
// value tree), the section's size as 64-bit little-endian and "JUCEPrivateData".
inline std::string littleEndian64 (std::uint64_t value)
{
    std::string bytes;
    for (int k = 0; k < 8; ++k)
        bytes += static_cast<char> ((value >> (8 * k)) & 0xff);
    return bytes;
}

// JUCE's OutputStream::writeCompressedInt of a value of 0 or more: a byte count, then the bytes.
inline std::string compressedInt (std::uint32_t value)
{
    std::string bytes (1, '\0');
    for (; value > 0; value >>= 8)
        bytes += static_cast<char> (value & 0xff);
    bytes[0] = static_cast<char> (bytes.size() - 1);
    return bytes;
}

inline std::string wrapperChunk (const std::string& pluginBytes, const std::string& section, std::uint64_t sizeField)
{
    return pluginBytes + std::string (8, '\0') + section + littleEndian64 (sizeField) + "JUCEPrivateData";
}

inline std::string wrapperChunk (const std::string& pluginBytes, const std::string& section)
{
    return wrapperChunk (pluginBytes, section, section.size());
}

// The section as the wrapper writes it: a tree "JUCEPrivateData" with the property "Bypass" (a
// var: its size, then the marker of true, 2, or false, 3) and no children.
inline std::string bypassSection (bool on)
{
    return std::string ("JUCEPrivateData", 16) + compressedInt (1) + std::string ("Bypass", 7) + compressedInt (1) +
           (on ? "\x02" : "\x03") + compressedInt (0);
}

// The plug-in's bytes under sections whose size or content JUCE 7.0.5's wrapper trusted, each
// also setting the bypass where the wrapper would read one. Name and bytes.
inline std::vector<std::pair<std::string, std::string>> hostileWrapperChunks (const std::string& pluginBytes)
{
    const std::string tree ("JUCEPrivateData", 16), bypass ("Bypass", 7), array = compressedInt (1) + "\x07";
    const auto on = bypassSection (true);
    const auto fits = pluginBytes.size() + on.size(); // the largest size that lies within the bytes
    std::string nestedTrees = tree + compressedInt (0) + compressedInt (1);
    for (int level = 1; level < 150000; ++level)
        nestedTrees += std::string ("a", 2) + compressedInt (0) + compressedInt (1);
    nestedTrees += std::string ("a", 2) + compressedInt (0) + compressedInt (0);

    return {
        {"section-size-2^63+1024", wrapperChunk (pluginBytes, on, (std::uint64_t{1} << 63) + 1024)},
        {"section-size-wrapping-to-22", wrapperChunk (pluginBytes, on, ~std::uint64_t{0})},
        {"section-size-wrapping-beyond-the-end", wrapperChunk (pluginBytes, on, ~std::uint64_t{0} - 40)},
        {"section-size-one-byte-beyond-the-start", wrapperChunk (pluginBytes, on, fits + 1)},
        {"section-of-150000-nested-trees", wrapperChunk (pluginBytes, nestedTrees)},
        {"section-of-150000-nested-arrays",
         wrapperChunk (pluginBytes, tree + compressedInt (1) + bypass + repeated (array + compressedInt (1), 150000) +
                                        compressedInt (1) + "\x02" + compressedInt (0))},
        {"section-claiming-2^31-1-array-elements",
         wrapperChunk (pluginBytes, tree + compressedInt (1) + bypass + array + compressedInt (0x7fffffff))},
        {"section-claiming-0x50000000-children",
         wrapperChunk (pluginBytes, tree + compressedInt (0) + compressedInt (0x50000000))},
        {"section-with-a-second-property",
         wrapperChunk (pluginBytes, tree + compressedInt (2) + bypass + compressedInt (1) + "\x02" +
                                        std::string ("x", 2) + compressedInt (1) + "\x02" + compressedInt (0))},
        {"non-zero-bytes-before-the-section",
         pluginBytes + std::string (7, '\0') + "x" + on + littleEndian64 (on.size()) + "JUCEPrivateData"},
    };
}
} // namespace testhelpers
