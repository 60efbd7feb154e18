#pragma once

#include <cstddef>
#include <cstdint>

// The check that state bytes pass before JUCE's XML reader sees them.
//
// JUCE's reader (7.0.5) loops forever on a processing instruction followed by text inside an
// element, recurses once per nesting level (a deep enough nesting overflows the stack), expands
// entities that a document type declaration defines (each may expand into markup and into
// itself), steps past the end of a text that ends inside a UTF-8 sequence, and copies an
// attribute's value read so far once per entity in it (quadratic time). It also goes on reading
// after most errors, so a text it refuses in the end can still do all of that first. JUCE's value
// tree then decodes an attribute whose name starts with "base64:" into a block of whatever size
// its value claims. The check therefore reads the text once, in time proportional to its length,
// by a grammar narrow enough that JUCE's reader, in any locale, takes from a text that passes it
// the same elements with the same names and attributes, and refuses the rest. Everything the
// plug-in writes passes: JUCE's binary XML envelope around one line of XML (a declaration, then
// elements with quoted attributes whose special characters are written as the five named
// entities or as decimal character references).
//
// A text passes when it is well-formed UTF-8 and reads as: whitespace, comments and processing
// instructions; then one element, whose start tags hold only a name and quoted attributes, whose
// content is text, comments, CDATA sections and elements. Names are ASCII letters, digits and
// "_-:." (JUCE's reader takes a letter beyond ASCII into a name only in some locales); an
// attribute name starting with "base64:" is refused. Entities must be one of the five named ones
// or a decimal or hexadecimal character reference; a '<' inside an attribute value, a processing
// instruction or declaration after the root element's start and a document type declaration are
// refused. What follows the root element is not read (nor does JUCE's reader read it). The sizes
// are limited besides: JUCE's reader, its value trees and the name pool behind their identifiers
// take time that grows faster than the count of elements, attributes, distinct names or entities
// in one attribute value. The plug-in writes 2 levels, 39 elements and 76 attributes with names of
// at most 10 bytes and no entity, in about 2.3 kB.
namespace selvane
{
struct StateTextLimits
{
    static constexpr std::size_t maxTextBytes = std::size_t{1} << 20;
    static constexpr int maxNesting = 32;
    // Elements, CDATA sections and runs of text between markup, all of which JUCE's reader
    // turns into elements.
    static constexpr int maxNodes = 1024;
    static constexpr int maxAttributes = 2048;
    static constexpr int maxAttributesPerElement = 64;
    // Element and attribute names, in bytes.
    static constexpr std::size_t maxNameBytes = 256;
    // The sum over attribute values of their entities times their bytes, which bounds what
    // JUCE's reader copies while reading them. The plug-in writes no entity in an attribute; a
    // value of 4 kB that is all entities stays well within.
    static constexpr std::uint64_t maxEntityWork = std::uint64_t{1} << 24;
};

enum class StateTextVerdict
{
    readable,
    // Well-formed as far as read, but beyond one of the limits: a state the plug-in writes after
    // restoring one near a limit can land here.
    overLimit,
    unreadable
};

// The verdict on bytes that should hold JUCE's binary XML envelope (magic number, a positive
// length) around a text. The text is the min(size - 8, length) bytes after the envelope's header,
// up to the first zero byte. Only a readable text may go to JUCE's reader.
StateTextVerdict checkStateText (const void* data, int sizeInBytes) noexcept;

// The check of the text alone; n counts the bytes up to (not including) the first zero byte.
StateTextVerdict checkXmlText (const char* text, std::size_t n) noexcept;
} // namespace selvane
