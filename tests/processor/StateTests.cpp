// Saving and restoring the parameter tree as the host stores it.
#include <gtest/gtest.h>

#include <optional>

#include "processor/SelvaneAudioProcessor.h"

namespace
{
// Returns the bytes getStateInformation writes, so tests can compare whole saved states byte for
// byte.
juce::MemoryBlock save (SelvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Takes the value in the parameter's own units and converts it to the 0..1 form before notifying,
// so "mix" 30 means 30 on its range, not 0.3.
void set (SelvaneAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

float get (SelvaneAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Collects normalised values in getParameters order, so two processors compare parameter by
// parameter.
std::vector<float> allValues (SelvaneAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// Builds the stored envelope around an XML text: magic, length, text, terminating zero.
juce::MemoryBlock envelope (const juce::String& xml, std::optional<int> lengthField = {})
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = xml.toStdString();
    // The default length counts the text plus its terminating zero: a 4-byte text "<r/>" gets 5. A
    // given lengthField replaces it, to try zero, negative or oversized lengths.
    out.writeInt (lengthField.value_or (static_cast<int> (utf8.size() + 1)));
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String xmlText (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes (magic and length) and drops the final zero, so a block of n bytes
    // yields n - 9 bytes of text. The block must hold at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                   static_cast<int> (block.getSize()) - 9);
}
} // namespace

TEST (StateSave, EnvelopeAroundOneLineOfXmlWithParamsInAscendingIdOrder)
{
    SelvaneAudioProcessor p;
    const auto block = save (p);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), 4), "VC2!");
    // The length field equals the bytes between the header and the trailing zero, that is, the
    // block size less 9.
    EXPECT_EQ (static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4)), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_FALSE (text.containsChar ('\n'));
    // The whole text sits on one line: the declaration, one space, then the root.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getNumChildElements(), 38);
    juce::StringArray ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.add (child->getStringAttribute ("id"));
    }
    auto sorted = ids;
    // sort(false) compares case-sensitively, so the ids must already be saved in ascending order,
    // from "algorithm" to "width".
    sorted.sort (false);
    EXPECT_EQ (ids, sorted);
    EXPECT_EQ (ids[0], "algorithm");
    EXPECT_EQ (ids[37], "width");
}

TEST (StateRestore, RoundTripRestoresEveryValueAndSavesIdenticalBytes)
{
    SelvaneAudioProcessor a;
    const struct
    {
        const char* id;
        float value;
    } changes[] = {
        {"decay", 7.25f},    {"pageNum", 1.0f}, {"lateLvl", 0.3f},    {"decayBand2", 0.25f},
        {"algorithm", 2.0f}, {"mix", 42.0f},    {"inHiCut", 9000.0f}, {"eqLoCut", 20.0f},
    };
    for (auto& c : changes)
        set (a, c.id, c.value);
    const auto saved = save (a);

    SelvaneAudioProcessor b;
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (allValues (b), allValues (a));
    // Saving b must give back identical bytes, so a restore neither loses nor reorders anything.
    EXPECT_EQ (save (b), saved);
}

TEST (StateRestore, ADifferentAlgorithmKeepsEverySavedValue)
{
    // Regression: binding a restored "verbAlgo" used to write its preset row over the saved
    // values of the parameters restored before it.
    SelvaneAudioProcessor a;
    set (a, "verbAlgo", 19.0f);
    set (a, "decay", 11.0f);
    set (a, "preDelay", 77.0f);
    set (a, "roomSize", 33.0f);
    set (a, "width", 55.0f);
    const auto saved = save (a);

    SelvaneAudioProcessor b; // "verbAlgo" 2: the restore changes it
    b.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (get (b, "verbAlgo"), 19.0f);
    // Restored values must equal a's, where decay, preDelay, roomSize and width were set after
    // choosing algorithm 19.
    EXPECT_EQ (allValues (b), allValues (a));

    // After the restore, choosing an algorithm applies its row again.
    set (b, "verbAlgo", 0.0f);
    // 1.8 comes from row 0's decay, so the row writer still acts once the restore is over.
    EXPECT_FLOAT_EQ (get (b, "decay"), 1.8f);
}

TEST (StateRestore, BadDataChangesNothing)
{
    const auto goodXml = []
    {
        SelvaneAudioProcessor p;
        return xmlText (save (p));
    }();
    // This case also changes decay from 2.5 to 9 in the text, so reading the envelope despite its
    // bad magic would change the saved state.
    auto wrongMagic = envelope (goodXml.replace ("\"decay\" value=\"2.5\"", "\"decay\" value=\"9\""));
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const struct
    {
        const char* name;
        juce::MemoryBlock data;
    } cases[] = {
        {"empty", {}},
        {"eight bytes", juce::MemoryBlock ("VC2!\x05\0\0\0", 8)},
        {"wrong magic", wrongMagic},
        {"length zero", envelope ("<PARAMETERS><PARAM id=\"decay\" value=\"9\"/></PARAMETERS>", 0)},
        {"length negative", envelope ("<PARAMETERS><PARAM id=\"decay\" value=\"9\"/></PARAMETERS>", -5)},
        {"unterminated attribute", envelope ("<PARAMETERS value=\"9></PARAMETERS>")},
        {"not xml", envelope ("decay=9")},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SelvaneAudioProcessor p;
        // Each case starts from a fresh processor with mix moved to 30, so a restore that fell
        // back to defaults would also be caught.
        set (p, "mix", 30.0f);
        const auto before = save (p);
        p.setStateInformation (c.data.getData(), static_cast<int> (c.data.getSize()));
        EXPECT_EQ (save (p), before);
    }
}

TEST (StateRestore, LengthLargerThanTheDataReadsOnlyTheBytesPresent)
{
    // The length claims 100000 bytes, but the block holds only the text and its zero. Reading
    // stops at what is present, and decay 9 still applies.
    const auto data = envelope ("<PARAMETERS><PARAM id=\"decay\" value=\"9\"/></PARAMETERS>", 100000);
    SelvaneAudioProcessor p;
    p.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    EXPECT_EQ (get (p, "decay"), 9.0f);
}

TEST (StateRestore, UnknownChildrenSurviveAndMissingParametersKeepTheirValue)
{
    SelvaneAudioProcessor p;
    set (p, "mix", 30.0f);
    // The root is Foreign rather than PARAMETERS. The data also holds an id the processor lacks
    // and a width of 500.
    const auto data = envelope ("<Foreign><PARAM id=\"decay\" value=\"9\"/><PARAM id=\"noSuchThing\" value=\"1\"/>"
                                "<PARAM id=\"width\" value=\"500\"/></Foreign>");
    p.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
    EXPECT_EQ (get (p, "decay"), 9.0f);
    EXPECT_EQ (get (p, "width"), 100.0f); // limited to the range
    // mix is absent from the data, so it keeps 30 rather than returning to a default.
    EXPECT_FLOAT_EQ (get (p, "mix"), 30.0f);

    const auto xml = juce::parseXML (xmlText (save (p)));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Foreign");
    EXPECT_NE (xml->getChildByAttribute ("id", "noSuchThing"), nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "mix"), nullptr);
    // 39 children: the 38 parameters plus the kept "noSuchThing". mix, absent from the data, is
    // written again as well.
    EXPECT_EQ (xml->getNumChildElements(), 39);
}
