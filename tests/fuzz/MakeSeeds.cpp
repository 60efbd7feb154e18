// Writes real saved states of the processor into a directory, one file each: the default
// state, every algorithm, parameter sets at their range ends and at random values, and a state
// restored from a tree with a foreign root name and an unknown child, each also under the
// section that JUCE's VST3 wrapper adds. They seed the fuzzer, together with states that once
// hung, crashed or stalled the restore (hostile texts and wrapper sections).

#include "../helpers/HostileStates.h"
#include "processor/SelvaneAudioProcessor.h"

#include <cstdio>

namespace
{
// The fuzzer's largest input: a little more than the largest text the state check reads.
constexpr std::size_t maxInputBytes = 1179648;

void writeBytes (const juce::File& dir, const juce::String& name, const std::string& bytes)
{
    if (bytes.size() <= maxInputBytes)
        dir.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
}

std::string stateOf (SelvaneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The state alone and as the VST3 wrapper hands it over, bypass on.
void write (SelvaneAudioProcessor& p, const juce::File& dir, const juce::String& name)
{
    const auto state = stateOf (p);
    writeBytes (dir, name, state);
    writeBytes (dir, name + "-wrapped", testhelpers::wrapperChunk (state, testhelpers::bypassSection (true)));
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

    // States that once hung, crashed or stalled the restore; those beyond the fuzzer's inputs
    // (the deepest nesting) are left out.
    auto envelope = [] (const std::string& text)
    {
        const auto block = testhelpers::stateEnvelope (text);
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    };
    for (const auto& [name, text] : testhelpers::hostileStateTexts())
        writeBytes (dir, name, envelope (text));
    SelvaneAudioProcessor p;
    const auto own = stateOf (p);
    for (const auto& [name, text] : testhelpers::costlyStateTexts (own.substr (8, own.size() - 9)))
        writeBytes (dir, name, envelope (text));
    for (const auto& [name, bytes] : testhelpers::hostileWrapperChunks (own))
        writeBytes (dir, name, bytes);
    return 0;
}
