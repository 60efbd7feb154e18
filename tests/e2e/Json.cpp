/*
 * Parses JSON text into a tree of Json values and reads it back through accessors that check the
 * type. Json::parse wraps the text in a Parser that holds a reference to it and a byte offset.
 * parseValue then recurses through objects and arrays, and each helper moves the offset just past
 * what it accepted. After the value, parse allows only whitespace. Parse errors throw
 * std::runtime_error with the offset, and the accessors throw on a wrong kind or a missing key or
 * index instead of returning a default.
 */
#include "e2e/Json.h"

#include <cstdlib>
#include <stdexcept>

namespace e2e
{
// Reads one value starting at pos and leaves pos just past it; parse builds one on the stack
// around the caller's text.
struct Json::Parser
{
    // A reference, not a copy, so a Parser must not outlive the string given to parse.
    const std::string& text;
    // Offset of the next unread byte; fail reports it, so messages point at where reading stopped.
    size_t pos = 0;

    [[noreturn]] void fail (const std::string& what) const
    {
        throw std::runtime_error ("JSON: " + what + " at offset " + std::to_string (pos));
    }

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
            ++pos;
    }

    // Matches only when every character of the literal is present, because compare clamps at the
    // end of the text: "tru" at the end does not match "true". No delimiter is checked after the
    // word, so "truex" consumes "true" and leaves "x" for the caller to reject.
    bool consume (const char* literal)
    {
        const std::string s (literal);
        if (text.compare (pos, s.size(), s) == 0)
        {
            pos += s.size();
            return true;
        }
        return false;
    }

    std::string parseString()
    {
        // pos may equal text.size() here; a const string then yields its terminating null, which
        // fails this check rather than reading past the end.
        if (text[pos] != '"')
            fail ("expected a string");
        ++pos;
        std::string result;
        // Stops at the first unescaped quote; an escaped quote is consumed together with its
        // backslash, so it never ends the loop.
        while (pos < text.size() && text[pos] != '"')
        {
            auto c = text[pos++];
            if (c == '\\')
            {
                if (pos >= text.size())
                    fail ("unterminated escape");
                const auto e = text[pos++];
                switch (e)
                {
                case 'n':
                    result += '\n';
                    break;
                case 't':
                    result += '\t';
                    break;
                case 'r':
                    result += '\r';
                    break;
                case 'b':
                    result += '\b';
                    break;
                case 'f':
                    result += '\f';
                    break;
                case 'u':
                {
                    if (pos + 4 > text.size())
                        fail ("short \\u escape");
                    const auto code = std::strtoul (text.substr (pos, 4).c_str(), nullptr, 16);
                    pos += 4;
                    // UTF-8 for the basic plane; enough for the tool's output.
                    if (code < 0x80)
                        result += (char)code;
                    else if (code < 0x800)
                    {
                        // Two bytes for 0x80 to 0x7ff: 0xe9 gives 0xc0|3 = 0xc3, then 0x80|0x29 =
                        // 0xa9.
                        result += (char)(0xc0 | (code >> 6));
                        result += (char)(0x80 | (code & 0x3f));
                    }
                    else
                    {
                        // Three bytes for the rest of the plane: 0x20ac gives 0xe2, 0x82, 0xac.
                        result += (char)(0xe0 | (code >> 12));
                        result += (char)(0x80 | ((code >> 6) & 0x3f));
                        result += (char)(0x80 | (code & 0x3f));
                    }
                    break;
                }
                default:
                    result += e;
                    break;
                }
            }
            else
            {
                result += c;
            }
        }
        if (pos >= text.size())
            fail ("unterminated string");
        ++pos;
        return result;
    }

    Json parseValue()
    {
        skipSpace();
        if (pos >= text.size())
            fail ("unexpected end");

        Json value;
        const auto c = text[pos];
        if (c == '{')
        {
            ++pos;
            value.kind = Type::object;
            skipSpace();
            // At the end of the text this reads the null terminator, which falls through to
            // parseString and fails as "expected a string".
            if (text[pos] == '}')
            {
                ++pos;
                return value;
            }
            for (;;)
            {
                skipSpace();
                auto key = parseString();
                skipSpace();
                if (text[pos++] != ':')
                    fail ("expected ':'");
                // A repeated key keeps its last value, and std::map orders keys, so the source
                // order of members is lost.
                value.members[key] = parseValue();
                skipSpace();
                if (text[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (text[pos] == '}')
                {
                    ++pos;
                    return value;
                }
                fail ("expected ',' or '}'");
            }
        }
        if (c == '[')
        {
            ++pos;
            value.kind = Type::array;
            skipSpace();
            if (text[pos] == ']')
            {
                ++pos;
                return value;
            }
            for (;;)
            {
                value.elements.push_back (parseValue());
                skipSpace();
                if (text[pos] == ',')
                {
                    ++pos;
                    continue;
                }
                if (text[pos] == ']')
                {
                    ++pos;
                    return value;
                }
                fail ("expected ',' or ']'");
            }
        }
        if (c == '"')
        {
            value.kind = Type::string;
            value.stringValue = parseString();
            return value;
        }
        if (consume ("true"))
        {
            value.kind = Type::boolean;
            value.boolValue = true;
            return value;
        }
        if (consume ("false"))
        {
            // boolValue already defaults to false, so setting the kind is enough.
            value.kind = Type::boolean;
            return value;
        }
        // A default Json is already null.
        if (consume ("null"))
            return value;

        char* end = nullptr;
        // Anything not matched above is tried as a number; strtod takes the longest numeric
        // prefix, so "12]" gives 12 and leaves pos at ']'. When it consumes nothing, no value
        // starts here.
        const auto number = std::strtod (text.c_str() + pos, &end);
        if (end == text.c_str() + pos)
            fail ("unexpected character");
        pos = (size_t)(end - text.c_str());
        value.kind = Type::number;
        value.numberValue = number;
        return value;
    }
};

// The whole text must be one value with only whitespace around it: "1 2" reads 1, then fails with
// "trailing text at offset 2".
Json Json::parse (const std::string& text)
{
    Parser parser{text};
    auto value = parser.parseValue();
    parser.skipSpace();
    if (parser.pos != text.size())
        parser.fail ("trailing text");
    return value;
}

bool Json::boolean() const
{
    if (kind != Type::boolean)
        throw std::runtime_error ("JSON: not a boolean");
    return boolValue;
}

double Json::number() const
{
    if (kind != Type::number)
        throw std::runtime_error ("JSON: not a number");
    return numberValue;
}

const std::string& Json::string() const
{
    if (kind != Type::string)
        throw std::runtime_error ("JSON: not a string");
    return stringValue;
}

// Counts only containers; a scalar, null included, throws.
size_t Json::size() const
{
    if (kind == Type::array)
        return elements.size();
    if (kind == Type::object)
        return members.size();
    throw std::runtime_error ("JSON: not an array or object");
}

const Json& Json::operator[] (size_t index) const
{
    if (kind != Type::array || index >= elements.size())
        throw std::runtime_error ("JSON: no element " + std::to_string (index));
    return elements[index];
}

const Json& Json::operator[] (const std::string& key) const
{
    // The lookup runs before the kind check; a non-object has no members, so both failures give
    // the same message.
    const auto it = members.find (key);
    if (kind != Type::object || it == members.end())
        throw std::runtime_error ("JSON: no member '" + key + "'");
    return it->second;
}

// Never throws, so it can guard operator[] on a key that may be absent.
bool Json::has (const std::string& key) const { return kind == Type::object && members.count (key) > 0; }
} // namespace e2e
