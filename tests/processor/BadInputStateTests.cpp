// State bytes a host or a damaged project can hand over: whatever they hold, the processor
// neither reads outside them nor keeps a value it cannot use, and what it saves afterwards
// restores to the same bytes.
#include <gtest/gtest.h>

#include "HostileStates.h"
#include "processor/SelvaneAudioProcessor.h"

#include <chrono>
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

// Found by fuzzing: an overlong UTF-8 form in the root element's name was read one way by the
// restore and another by the next save, which wrote a shorter name; the saved state then
// restored to different bytes.
TEST (BadStateInput, MalformedUtf8AnywhereInTheTextIsIgnored)
{
    const std::string cases[] = {
        "<PAR\xc1\xb2"
        "A><PARAM id=\"decay\" value=\"9\"/></PAR\xc1\xb2"
        "A>",                                                                                // overlong 'r'
        "<PARAMETERS><PARAM id=\"decay\" value=\"9\" n=\"\xed\xa0\x80\"/></PARAMETERS>",     // a surrogate
        "<PARAMETERS><PARAM id=\"decay\" value=\"9\" n=\"\xf4\x90\x80\x80\"/></PARAMETERS>", // above U+10FFFF
        "<PARAMETERS><PARAM id=\"decay\" value=\"9\" n=\"\x80\"/></PARAMETERS>", // a stray continuation byte
    };
    for (const auto& text : cases)
    {
        SelvaneAudioProcessor p;
        const auto before = save (p);
        restore (p, envelope (text));
        EXPECT_EQ (get (p, "decay"), 2.5f);
        EXPECT_EQ (save (p), before);
    }

    // Well-formed text beyond ASCII is read.
    SelvaneAudioProcessor p;
    restore (p, envelope ("<PARAMETERS note=\"Salle \xc3\xa0 l'\xc3\xa9preuve \xf0\x9f\x8e\xb5\"><PARAM id=\"decay\" "
                          "value=\"9\"/></PARAMETERS>"));
    EXPECT_EQ (get (p, "decay"), 9.0f);
}

TEST (BadStateInput, NullDataIsIgnored)
{
    SelvaneAudioProcessor p;
    const auto before = save (p);
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (p), before);
}

// Found by fuzzing: a saved value outside its parameter's range stayed in the tree when the
// parameter already held the limited value, so the next save wrote a value the plug-in does not
// use and a fresh instance restoring it saved different bytes.
TEST (BadStateInput, ValuesTheParameterCannotHoldSaveAsTheValuesInUse)
{
    // Found by fuzzing as well: a value with a long run of exponent digits overflowed a signed
    // int in JUCE's number reader (undefined behaviour, reported by UBSan).
    const struct
    {
        const char* text;
        float expected;
    } cases[] = {
        {"40", 1.0f},           {"-3", 0.2f},           {"nan", 0.5f},       {"inf", 1.0f},
        {"-inf", 0.2f},         {"1e300", 1.0f},        {"abc", 0.2f},       {"1e404014587", 1.0f},
        {"-1e404014587", 0.2f}, {"1e-404014587", 0.2f}, {" 0.75xyz", 0.75f}, {"+0.25", 0.25f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        SelvaneAudioProcessor p;
        // Already at the limit, so the restore does not change the parameter.
        auto* param = p.parameters.getParameter ("dampingLoMult");
        param->setValueNotifyingHost (param->convertTo0to1 (c.expected));

        restore (p, envelope (std::string ("<PARAMETERS><PARAM id=\"dampingLoMult\" value=\"") + c.text +
                              "\"/></PARAMETERS>"));
        EXPECT_EQ (get (p, "dampingLoMult"), c.expected);

        const auto first = save (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), static_cast<int> (first.getSize()));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (static_cast<float> (xml->getChildByAttribute ("id", "dampingLoMult")->getDoubleAttribute ("value")),
                   c.expected);

        SelvaneAudioProcessor fresh;
        restore (fresh, first);
        EXPECT_EQ (save (fresh), first);
    }
}

TEST (BadStateInput, RepeatedAndValuelessChildrenRestoreAndSaveStably)
{
    SelvaneAudioProcessor p;
    restore (p, envelope ("<PARAMETERS><PARAM id=\"decay\" value=\"7\"/><PARAM id=\"decay\" value=\"30\"/>"
                          "<PARAM id=\"mix\"/><PARAM value=\"3\"/><PARAM id=\"\" value=\"x\"/></PARAMETERS>"));
    EXPECT_EQ (get (p, "decay"), 20.0f); // the last child naming it, limited to the range
    EXPECT_TRUE (std::isfinite (get (p, "mix")));

    const auto first = save (p);
    SelvaneAudioProcessor fresh;
    restore (fresh, first);
    EXPECT_EQ (save (fresh), first);
}

// Found by fuzzing: the parameter state's conversions to and from the normalised form round, so
// a restored value could settle one step off the saved one and the next save differed. Values a
// host writes as normalised numbers survive save, restore in a fresh instance and save again.
TEST (BadStateInput, RandomHostValuesSaveRestoreAndSaveAgainIdentically)
{
    juce::Random random (5);
    for (int round = 0; round < 200; ++round)
    {
        SelvaneAudioProcessor p;
        for (auto* parameter : p.getParameters())
            if (parameter != p.parameters.getParameter ("verbAlgo"))
                parameter->setValueNotifyingHost (random.nextFloat());

        const auto first = save (p);
        SelvaneAudioProcessor fresh;
        restore (fresh, first);
        ASSERT_EQ (save (fresh), first) << "round " << round;
    }
}

// Found by fuzzing: an element that repeats its "value" attribute gave a tree holding both
// copies; the parameter took the first and the next save wrote the second.
TEST (BadStateInput, RepeatedAttributeSavesTheValueInUse)
{
    SelvaneAudioProcessor p;
    restore (p, envelope ("<PARAMETERS><PARAM id=\"dampingLoMult\" value=\"0.75\" value=\"40.0\"/></PARAMETERS>"));
    EXPECT_EQ (get (p, "dampingLoMult"), 0.75f);

    const auto first = save (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (first.getData(), static_cast<int> (first.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "dampingLoMult")->getDoubleAttribute ("value"), 0.75);

    SelvaneAudioProcessor fresh;
    restore (fresh, first);
    EXPECT_EQ (save (fresh), first);
}

// Found by a hostile host: JUCE's XML reader looped forever on a processing instruction followed
// by text inside an element (a 40-byte state froze the host), recursed once per nesting level
// (20 000 levels took 10 s, 200 000 overflowed the stack) and expanded an entity into itself.
// Such states are refused at once and change nothing.
TEST (BadStateInput, StatesThatHungOrCrashedJucesReaderAreRefusedAtOnce)
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> cases{
        {"40 bytes from a damaged project", juce::MemoryBlock ("VC2! \0\0\0<PARAMETERS><?x?>b</PARAMETERS>", 40)}};
    for (const auto& [name, text] : testhelpers::hostileStateTexts())
        cases.emplace_back (name, testhelpers::stateEnvelope (text));

    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        SelvaneAudioProcessor p;
        const auto before = save (p);
        const auto start = std::chrono::steady_clock::now();
        restore (p, bytes);
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        EXPECT_LT (elapsed, 0.1);
        EXPECT_EQ (save (p), before);
    }
}

// Texts the plug-in never writes but JUCE's reader reads well: they load as they always did.
TEST (BadStateInput, UnusualButReadableTextsLoadAsBefore)
{
    const std::string cases[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved by hand -->\n<PARAMETERS>\n  <PARAM id='decay' "
        "value='9'/>\n</PARAMETERS>\n",
        "<PARAMETERS><![CDATA[x]]>note<PARAM id=\"de&#99;ay\" value=\"9\"/></PARAMETERS>",
        "<PARAMETERS><PARAM id=\"decay\" value=\"9\"/></PARAMETERS><?x?>trailing",
        "<PARAMETERS><PARAM id=\"decay\" value=\"9\"></PARAM></PARAMETERS",
    };
    for (const auto& text : cases)
    {
        SCOPED_TRACE (text);
        SelvaneAudioProcessor p;
        restore (p, envelope (text));
        EXPECT_EQ (get (p, "decay"), 9.0f);
    }
}

// The plug-in's state as JUCE's XML writer writes it in each of its forms, with a root attribute
// whose value needs every kind of escape (the five special characters, line breaks, characters
// beyond ASCII, which the writer turns into character references): it loads, and saves the
// value unchanged.
TEST (BadStateInput, EveryFormOfJucesWriterLoadsExactly)
{
    juce::String note;
    for (int i = 0; i < 40; ++i)
        note << "a & b < c > d \" e ' f\ng\r\th " << juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xf0\x9f\x8e\xb5"));

    SelvaneAudioProcessor source;
    source.parameters.getParameter ("decay")->setValueNotifyingHost (
        source.parameters.getParameter ("decay")->convertTo0to1 (7.0f));
    auto xml = source.parameters.copyState().createXml();
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("note", note);

    const juce::XmlElement::TextFormat formats[] = {{},
                                                    juce::XmlElement::TextFormat().singleLine(),
                                                    juce::XmlElement::TextFormat().withoutHeader(),
                                                    juce::XmlElement::TextFormat().singleLine().withoutHeader()};
    for (const auto& format : formats)
    {
        const auto text = xml->toString (format);
        SCOPED_TRACE (text.substring (0, 80));
        SelvaneAudioProcessor p;
        restore (p, envelope (text.toStdString()));
        EXPECT_EQ (get (p, "decay"), 7.0f);

        const auto saved = save (p);
        const auto again = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        ASSERT_NE (again, nullptr);
        EXPECT_EQ (again->getStringAttribute ("note"), note);
    }
}
