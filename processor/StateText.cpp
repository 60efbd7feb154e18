#include "processor/StateText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace selvane
{
namespace
{
// True when the bytes are well-formed UTF-8: no sequence cut short, no stray continuation byte,
// no overlong form, no surrogate, nothing above U+10FFFF. JUCE's XML reader steps over a
// sequence by the length its lead byte announces, so a text ending inside one made it read past
// the end of the text, and JUCE's strings count an overlong form differently in different places
// (a restored element name came back shortened by the next save).
bool isWellFormedUtf8 (const unsigned char* text, std::size_t size) noexcept
{
    for (std::size_t i = 0; i < size;)
    {
        const unsigned lead = text[i];
        std::size_t extra = 0;
        unsigned codePoint = 0, smallest = 0;
        if (lead < 0x80u)
        {
            ++i;
            continue;
        }
        if ((lead & 0xe0u) == 0xc0u)
            extra = 1, codePoint = lead & 0x1fu, smallest = 0x80u;
        else if ((lead & 0xf0u) == 0xe0u)
            extra = 2, codePoint = lead & 0x0fu, smallest = 0x800u;
        else if ((lead & 0xf8u) == 0xf0u)
            extra = 3, codePoint = lead & 0x07u, smallest = 0x10000u;
        else
            return false;

        if (i + extra >= size)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const unsigned next = text[i + k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        if (codePoint < smallest || codePoint > 0x10ffffu || (codePoint >= 0xd800u && codePoint <= 0xdfffu))
            return false;
        i += 1 + extra;
    }
    return true;
}

// Reads a text by the narrow grammar of the header, one byte at a time; every search for a
// terminator starts where the previous read stopped, so the whole read is linear.
class Reader
{
public:
    Reader (const char* textToRead, std::size_t size) noexcept : text (textToRead), n (size) {}

    StateTextVerdict read() noexcept
    {
        if (!skipProlog())
            return StateTextVerdict::unreadable;

        int depth = 0;
        for (;;)
        {
            // At a start tag.
            bool hasContent = false;
            if (!countNode() || !readStartTag (hasContent))
                return verdict;
            if (hasContent && ++depth > StateTextLimits::maxNesting)
                return StateTextVerdict::overLimit;
            if (depth == 0)
                return StateTextVerdict::readable;

            // The content up to the next start tag, closing elements on the way.
            bool inText = false;
            for (;;)
            {
                if (i == n)
                    return StateTextVerdict::unreadable; // an element left open
                if (text[i] != '<')
                {
                    if (!inText && !countNode())
                        return verdict;
                    inText = true;
                    if (text[i] != '&')
                        ++i;
                    else if (!skipEntity())
                        return StateTextVerdict::unreadable;
                    continue;
                }
                inText = false;
                if (startsWith ("</"))
                {
                    // JUCE's reader closes the current element at the next '>', whatever lies
                    // between; without one it closes every open element and ends.
                    const char* close = static_cast<const char*> (std::memchr (text + i, '>', n - i));
                    if (close == nullptr)
                        return StateTextVerdict::readable;
                    i = static_cast<std::size_t> (close - text) + 1;
                    if (--depth == 0)
                        return StateTextVerdict::readable;
                    continue;
                }
                if (startsWith ("<!--"))
                {
                    if (!skipPast ("-->", i + 4))
                        return StateTextVerdict::unreadable;
                    continue;
                }
                if (startsWith ("<![CDATA["))
                {
                    if (!countNode())
                        return verdict;
                    if (!skipPast ("]]>", i + 9))
                        return StateTextVerdict::unreadable;
                    continue;
                }
                if (i + 1 < n && isNameByte (text[i + 1]))
                    break;
                return StateTextVerdict::unreadable; // a processing instruction, a declaration or a stray '<'
            }
        }
    }

private:
    const char* const text;
    const std::size_t n;
    std::size_t i = 0;
    int nodes = 0, attributes = 0;
    std::uint64_t entityWork = 0; // over all attribute values: entities times bytes

    // Why the read stopped, when a step returns false.
    StateTextVerdict verdict = StateTextVerdict::unreadable;

    bool countNode() noexcept
    {
        if (++nodes <= StateTextLimits::maxNodes)
            return true;
        verdict = StateTextVerdict::overLimit;
        return false;
    }

    // JUCE's identifier characters among ASCII. JUCE's reader takes a character beyond ASCII
    // into a name when the C library calls it a letter or digit, which depends on the host's
    // locale; such names are refused.
    static bool isNameByte (char c) noexcept
    {
        const auto u = static_cast<unsigned char> (c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
               u == ':' || u == '.';
    }

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

    bool startsWith (const char* prefix) const noexcept
    {
        const std::size_t length = std::strlen (prefix);
        return n - i >= length && std::memcmp (text + i, prefix, length) == 0;
    }

    // Moves past the next occurrence of the terminator at or after from; false when there is none.
    bool skipPast (const char* terminator, std::size_t from) noexcept
    {
        const std::size_t length = std::strlen (terminator);
        for (std::size_t k = from; k + length <= n; ++k)
            if (text[k] == terminator[0] && std::memcmp (text + k, terminator, length) == 0)
            {
                i = k + length;
                return true;
            }
        return false;
    }

    void skipSpace() noexcept
    {
        while (i < n && isSpace (text[i]))
            ++i;
    }

    bool skipName() noexcept
    {
        const std::size_t start = i;
        while (i < n && isNameByte (text[i]))
            ++i;
        if (i - start <= StateTextLimits::maxNameBytes)
            return true;
        verdict = StateTextVerdict::overLimit;
        return false;
    }

    // Whitespace, comments and processing instructions (the declaration among them) before the
    // root element, which must follow.
    bool skipProlog() noexcept
    {
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                if (!skipPast ("-->", i + 4))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (!skipPast ("?>", i + 2))
                    return false;
            }
            else
            {
                return i + 1 < n && text[i] == '<' && isNameByte (text[i + 1]);
            }
        }
    }

    // At '<' and a name byte: the name, then quoted attributes, then "/>" or ">".
    bool readStartTag (bool& hasContent) noexcept
    {
        ++i;
        if (!skipName())
            return false;
        for (int count = 0;; ++count)
        {
            skipSpace();
            if (startsWith ("/>"))
            {
                i += 2;
                hasContent = false;
                return true;
            }
            if (i < n && text[i] == '>')
            {
                ++i;
                hasContent = true;
                return true;
            }
            if (i == n || !isNameByte (text[i]))
                return false;
            if (count == StateTextLimits::maxAttributesPerElement || ++attributes > StateTextLimits::maxAttributes)
            {
                verdict = StateTextVerdict::overLimit;
                return false;
            }

            const std::size_t nameStart = i;
            if (!skipName())
                return false;
            // JUCE's value tree decodes an attribute named "base64:..." into a block of the size
            // its value claims; the plug-in never writes one.
            if (i - nameStart >= 7 && std::memcmp (text + nameStart, "base64:", 7) == 0)
                return false;
            skipSpace();
            if (i == n || text[i] != '=')
                return false;
            ++i;
            skipSpace();
            if (i == n || (text[i] != '"' && text[i] != '\''))
                return false;
            if (!skipAttributeValue (text[i++]))
                return false;
        }
    }

    // After the opening quote: up to and past the closing one. JUCE's reader appends each entity
    // of an attribute value to the value read so far, copying it whole every time (its strings
    // grow by exactly what is appended), so a value costs it up to its entities times its length.
    bool skipAttributeValue (char quote) noexcept
    {
        const std::size_t start = i;
        std::uint64_t entities = 0;
        while (i < n)
        {
            const char c = text[i];
            if (c == quote)
            {
                entityWork += entities * (i - start);
                ++i;
                if (entityWork <= StateTextLimits::maxEntityWork)
                    return true;
                verdict = StateTextVerdict::overLimit;
                return false;
            }
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (!skipEntity())
                    return false;
                ++entities;
                continue;
            }
            ++i;
        }
        return false;
    }

    // At '&': one of the five named entities (JUCE compares them ignoring case) or a character
    // reference with 1 to 12 decimal or 1 to 8 hexadecimal digits. JUCE's reader would jump to the
    // next ';' anywhere after an entity it does not know, and skip a character after a reference
    // that is too long.
    bool skipEntity() noexcept
    {
        ++i;
        for (const char* name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const std::size_t length = std::strlen (name);
            if (n - i >= length &&
                std::equal (name, name + length, text + i,
                            [] (char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
            {
                i += length;
                return true;
            }
        }

        if (i == n || text[i] != '#')
            return false;
        ++i;
        const bool hex = i < n && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        const std::size_t first = i;
        auto isDigit = [hex] (char c)
        { return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))); };
        while (i < n && isDigit (text[i]))
            ++i;
        const std::size_t digits = i - first;
        if (digits == 0 || digits > (hex ? 8u : 12u) || i == n || text[i] != ';')
            return false;
        ++i;
        return true;
    }
};
} // namespace

StateTextVerdict checkXmlText (const char* text, std::size_t n) noexcept
{
    // The size first: a text beyond it is refused without being read.
    if (n > StateTextLimits::maxTextBytes)
        return StateTextVerdict::overLimit;
    if (!isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text), n))
        return StateTextVerdict::unreadable;
    return Reader (text, n).read();
}

StateTextVerdict checkStateText (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return StateTextVerdict::unreadable;

    const auto* bytes = static_cast<const unsigned char*> (data);
    auto littleEndian = [bytes] (int offset)
    {
        return static_cast<std::uint32_t> (bytes[offset]) | static_cast<std::uint32_t> (bytes[offset + 1]) << 8 |
               static_cast<std::uint32_t> (bytes[offset + 2]) << 16 |
               static_cast<std::uint32_t> (bytes[offset + 3]) << 24;
    };
    const auto length = static_cast<std::int32_t> (littleEndian (4));
    if (littleEndian (0) != 0x21324356u || length <= 0)
        return StateTextVerdict::unreadable;

    // The text ends at its first zero byte.
    const char* text = reinterpret_cast<const char*> (bytes + 8);
    const auto available = static_cast<std::size_t> (std::min (sizeInBytes - 8, length));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    return checkXmlText (text, zero != nullptr ? static_cast<std::size_t> (zero - text) : available);
}
} // namespace selvane
