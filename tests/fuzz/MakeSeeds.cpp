// Writes real saved states of the processor into a directory, one file each: the default
// state, every algorithm, parameter sets at their range ends and at random values, and a state
// restored from a tree with a foreign root name and an unknown child. They seed the fuzzer,
// together with states that once hung or crashed the restore.

#include "processor/SelvaneAudioProcessor.h"

#include <cstdio>

namespace
{
void write (SelvaneAudioProcessor& p, const juce::File& dir, const juce::String& name)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    dir.getChildFile (name).replaceWithData (block.getData(), block.getSize());
}

// The binary XML envelope around a text: magic, length, the text, a terminating zero.
void writeText (const std::string& text, const juce::File& dir, const juce::String& name)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size() + 1));
    out.write (text.data(), text.size());
    out.writeByte (0);
    dir.getChildFile (name).replaceWithData (out.getData(), out.getDataSize());
}

std::string nested (int levels)
{
    std::string text = "<PARAMETERS>";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</PARAMETERS>";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: selvane-fuzz-seeds DIRECTORY\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (!dir.createDirectory())
        return 1;

    {
        SelvaneAudioProcessor p;
        write (p, dir, "default");
    }
    for (int algorithm = 0; algorithm < 24; ++algorithm)
    {
        SelvaneAudioProcessor p;
        p.parameters.getParameter ("verbAlgo")->setValueNotifyingHost (static_cast<float> (algorithm) / 23.0f);
        write (p, dir, "algorithm-" + juce::String (algorithm));
    }
    for (const float end : {0.0f, 1.0f})
    {
        SelvaneAudioProcessor p;
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (end);
        write (p, dir, end == 0.0f ? "all-minimum" : "all-maximum");
    }
    juce::Random random (17);
    for (int n = 0; n < 8; ++n)
    {
        SelvaneAudioProcessor p;
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        write (p, dir, "random-" + juce::String (n));
    }
    {
        SelvaneAudioProcessor p;
        juce::MemoryBlock block;
        juce::XmlElement root ("OTHERROOT");
        root.setAttribute ("extra", "kept");
        auto* unknown = root.createNewChildElement ("PARAM");
        unknown->setAttribute ("id", "noSuchParameter");
        unknown->setAttribute ("value", 3.5);
        auto* decay = root.createNewChildElement ("PARAM");
        decay->setAttribute ("id", "decay");
        decay->setAttribute ("value", 7.25);
        juce::AudioProcessor::copyXmlToBinary (root, block);
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        write (p, dir, "foreign-root");
    }

    // JUCE's XML reader looped forever on these, and recursed once per level of nesting.
    writeText ("<PARAMETERS><?x?>b</PARAMETERS>", dir, "hang-instruction");
    writeText ("<PARAMETERS><PARAM id=\"decay\" value=\"3\"/><?pi x?>text</PARAMETERS>", dir, "hang-after-param");
    writeText (nested (40), dir, "nested-40");
    writeText (nested (20000), dir, "nested-20000");
    writeText ("<!DOCTYPE r [<!ENTITY a \"<b>&a;</b>\">]><PARAMETERS>&a;</PARAMETERS>", dir, "entity-into-itself");
    return 0;
}
