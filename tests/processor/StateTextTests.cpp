// The check of state text before JUCE's XML reader: what it lets through, what it refuses as
// unreadable and what it refuses as beyond its limits.
#include <gtest/gtest.h>

#include "processor/SelvaneAudioProcessor.h"
#include "processor/StateText.h"

#include <string>

namespace
{
using selvane::StateTextLimits;
using Verdict = selvane::StateTextVerdict;

// Passes bare XML text, with no envelope, straight to checkXmlText by pointer and byte count.
Verdict check (const std::string& text) { return selvane::checkXmlText (text.data(), text.size()); }

std::string repeat (const std::string& piece, size_t times)
{
    std::string result;
    for (size_t i = 0; i < times; ++i)
        result += piece;
    return result;
}

// Builds n levels of nesting: nested(2) gives "<a><a></a></a>".
std::string nested (size_t levels) { return repeat ("<a>", levels) + repeat ("</a>", levels); }

// One root tag with count empty attributes named a0, a1 and so on; withAttributes(2) gives
// <PARAMETERS a0="" a1=""/>.
std::string withAttributes (size_t count)
{
    std::string tag = "<PARAMETERS";
    for (size_t i = 0; i < count; ++i)
        tag += " a" + std::to_string (i) + "=\"\"";
    return tag + "/>";
}
} // namespace

TEST (StateText, WhatThePluginWritesIsReadable)
{
    // Seeded with 3 so the 30 rounds repeat. Round 0 keeps every default, and later rounds move
    // every parameter to a random value.
    juce::Random random (3);
    for (int round = 0; round < 30; ++round)
    {
        SelvaneAudioProcessor p;
        if (round > 0)
            for (auto* parameter : p.getParameters())
                parameter->setValueNotifyingHost (random.nextFloat());
        juce::MemoryBlock block;
        p.getStateInformation (block);
        // The full saved block, envelope included, goes through checkStateText, so nothing the
        // plug-in writes may be refused on reload.
        EXPECT_EQ (selvane::checkStateText (block.getData(), static_cast<int> (block.getSize())), Verdict::readable)
            << "round " << round;
    }
}

TEST (StateText, VerdictsOnTexts)
{
    // "1025 nodes" counts the root, 1023 empty children and the closing text as one node each (1 +
    // 1023 + 1). "2049 attributes" spreads 256 × 8 + 1 over many elements, so both limits count
    // over the whole text and not per element.
    const struct
    {
        // "&amp;" is 5 bytes, so 1831 of them make a value of 9155 bytes and 1832 make one of
        // 9160. The two-value case holds only 1300 per value, fewer than pass in one, yet it is
        // refused, so the limit adds up over both values.
        const char* name;
        // Non-ASCII bytes pass in values and text but are refused in element, attribute and child
        // names.
        std::string text;
        // An instruction passes before and after the root, but not inside an element when followed
        // by text or a child.
        Verdict expected;
    } cases[] = {
        {"declaration, comment, instruction before the root", "<?xml version=\"1.0\"?> <!-- c --><?pi x?><r/>",
         Verdict::readable},
        {"whitespace, text, comments and CDATA in content",
         "<r>\n  <p id='a' value=\"1\"/> text <!-- <x> --><![CDATA[<y>]]>\r\n</r>", Verdict::readable},
        {"every entity form", "<r a=\"&amp;&LT;&gt;&quot;&apos;&#10;&#x1F3B5;&#123456789012;\">&amp;&#x41;</r>",
         Verdict::readable},
        {"anything after the root", "<r/><?x?>b<<<&", Verdict::readable},
        {"a close tag without '>' ends every element", "<r><p></p", Verdict::readable},
        {"text and values beyond ASCII", "<r a=\"\xc3\xa9\">\xf0\x9f\x8e\xb5</r>", Verdict::readable},
        {"\"base64:\" in a value", "<r a=\"base64:-1.AAAA\" base64=\"1\"/>", Verdict::readable},
        {"entities times bytes at the limit", "<r a=\"" + repeat ("&amp;", 1831) + "\"/>", Verdict::readable},
        {"32 levels", nested (32), Verdict::readable},
        {"64 attributes", withAttributes (64), Verdict::readable},
        {"a name of 256 bytes", "<" + std::string (256, 'n') + "/>", Verdict::readable},

        // JUCE's reader takes a letter beyond ASCII into a name in some locales only.
        {"a non-ASCII element name", "<r\xc3\xa9/>", Verdict::unreadable},
        {"a non-ASCII attribute name", "<r \xc3\xa9=\"1\"/>", Verdict::unreadable},
        {"a non-ASCII child name", "<r><\xc3\xa9/></r>", Verdict::unreadable},
        // JUCE's value tree would decode it into a block of the size it claims.
        {"an attribute named \"base64:...\"", "<r><p base64:a=\"-1.AAAA\"/></r>", Verdict::unreadable},
        {"an instruction followed by text in an element", "<r><?x?>b</r>", Verdict::unreadable},
        {"an instruction followed by an element", "<r><?x?><p/></r>", Verdict::unreadable},
        {"a document type declaration", "<!DOCTYPE r [<!ENTITY a \"<b>&a;</b>\">]><r>&a;</r>", Verdict::unreadable},
        {"an unknown entity", "<r>&a;</r>", Verdict::unreadable},
        {"an entity without ';'", "<r a=\"&amp\"/>", Verdict::unreadable},
        {"a reference without digits", "<r>&#;</r>", Verdict::unreadable},
        {"13 decimal digits", "<r>&#1234567890123;</r>", Verdict::unreadable},
        {"9 hexadecimal digits", "<r>&#x123456789;</r>", Verdict::unreadable},
        {"'<' in an attribute value", "<r a=\"<p>\"/>", Verdict::unreadable},
        {"an unquoted attribute value", "<r a=1/>", Verdict::unreadable},
        {"an attribute without a value", "<r a/>", Verdict::unreadable},
        {"a space after '<'", "< r/>", Verdict::unreadable},
        {"a comment inside a tag", "<r <!-- c --> a=\"1\"/>", Verdict::unreadable},
        {"an element left open", "<r><p>", Verdict::unreadable},
        {"an unterminated comment", "<r><!-- </r>", Verdict::unreadable},
        {"an unterminated CDATA section", "<r><![CDATA[ </r>", Verdict::unreadable},
        {"an unterminated attribute value", "<r a=\"1/>", Verdict::unreadable},
        {"text before the root", "x<r/>", Verdict::unreadable},
        {"no root", "<?xml version=\"1.0\"?>", Verdict::unreadable},
        {"empty", "", Verdict::unreadable},
        {"UTF-8 cut short", "<r a=\"\xc3", Verdict::unreadable},

        {"33 levels", nested (33), Verdict::overLimit},
        {"65 attributes", withAttributes (65), Verdict::overLimit},
        {"a name of 257 bytes", "<" + std::string (257, 'n') + "/>", Verdict::overLimit},
        {"1025 nodes", "<r>" + repeat ("<p/>", 1023) + "text</r>", Verdict::overLimit},
        {"2049 attributes",
         "<r>" + repeat ("<p a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\" h=\"\"/>", 256) + "<p a=\"\"/></r>",
         Verdict::overLimit},
        {"entities times bytes beyond the limit", "<r a=\"" + repeat ("&amp;", 1832) + "\"/>", Verdict::overLimit},
        {"entities times bytes beyond the limit over two values",
         "<r a=\"" + repeat ("&amp;", 1300) + "\"><p b=\"" + repeat ("&amp;", 1300) + "\"/></r>", Verdict::overLimit},
        {"a text of 1 MiB and one byte", "<r>" + std::string (StateTextLimits::maxTextBytes + 1 - 7, ' ') + "</r>",
         Verdict::overLimit},
    };
    for (const auto& c : cases)
        EXPECT_EQ (check (c.text), c.expected) << c.name;

    // Just within the node limit: the root and 1023 children.
    EXPECT_EQ (check ("<r>" + repeat ("<p/>", 1023) + "</r>"), Verdict::readable);
    // The 7 bytes of "<r>" and "</r>" plus maxTextBytes - 7 spaces give exactly maxTextBytes, one
    // byte short of the refused case.
    EXPECT_EQ (check ("<r>" + std::string (StateTextLimits::maxTextBytes - 7, ' ') + "</r>"), Verdict::readable);
}

TEST (StateText, TheEnvelopeIsCheckedAsJuceReadsIt)
{
    // Unlike the saved form, no terminating zero is appended, so the length field and the block
    // size decide where the text ends. "<r/>" with length 5 reads its 4 bytes.
    auto envelope = [] (const std::string& text, int lengthField)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (lengthField);
        out.write (text.data(), text.size());
        return out.getMemoryBlock();
    };
    // size overrides the byte count passed, to present a block shorter than its data. The negative
    // default uses the whole block.
    auto verdict = [] (const juce::MemoryBlock& block, int size = -1)
    { return selvane::checkStateText (block.getData(), size < 0 ? static_cast<int> (block.getSize()) : size); };

    const std::string good = "<r/>";
    EXPECT_EQ (verdict (envelope (good, 5)), Verdict::readable);
    // A length of zero or below leaves no text to read.
    EXPECT_EQ (verdict (envelope (good, 0)), Verdict::unreadable);
    EXPECT_EQ (verdict (envelope (good, -1)), Verdict::unreadable);
    // Passing 8 bytes offers the header alone.
    EXPECT_EQ (verdict (envelope (good, 5), 8), Verdict::unreadable);
    EXPECT_EQ (selvane::checkStateText (nullptr, 100), Verdict::unreadable);

    // Only min(size - 8, length) bytes are read, up to the first zero byte.
    EXPECT_EQ (verdict (envelope (good + "<?x?>b", 4)), Verdict::readable);
    // Only the 3 bytes of "<r>" exist despite a length of 1000, so the element is left open.
    EXPECT_EQ (verdict (envelope ("<r>", 1000)), Verdict::unreadable);
    // Reading stops at the zero after "<r/>", so the stray "<" is never seen.
    EXPECT_EQ (verdict (envelope (std::string ("<r/>\0<", 6), 6)), Verdict::readable);
    // Here the zero cuts the text to "<r>", an element left open.
    EXPECT_EQ (verdict (envelope (std::string ("<r>\0</r>", 8), 8)), Verdict::unreadable);

    auto wrongMagic = envelope (good, 5);
    // Changing one byte of the magic makes the whole block unreadable.
    static_cast<char*> (wrongMagic.getData())[0] = 'W';
    EXPECT_EQ (verdict (wrongMagic), Verdict::unreadable);
}
