#include "processor/SelvaneAudioProcessor.h"

#include "editor/SelvaneAudioProcessorEditor.h"
#include "processor/AlgorithmPresets.h"
#include "processor/Parameters.h"

SelvaneAudioProcessor::SelvaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    for (auto* id : { "verbAlgo", "inHiCut", "inLoCut", "eqHiCut", "eqLoCut" })
        parameters.addParameterListener (id, this);
}

SelvaneAudioProcessor::~SelvaneAudioProcessor() = default;

const juce::String SelvaneAudioProcessor::getName() const { return "Selvane"; }

void SelvaneAudioProcessor::prepareToPlay (double, int) {}

void SelvaneAudioProcessor::releaseResources() {}

void SelvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto numInputs = getTotalNumInputChannels();
    for (auto channel = numInputs; channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double SelvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool SelvaneAudioProcessor::acceptsMidi() const { return false; }
bool SelvaneAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* SelvaneAudioProcessor::createEditor()
{
    return new SelvaneAudioProcessorEditor (*this, parameters);
}

bool SelvaneAudioProcessor::hasEditor() const { return true; }

int SelvaneAudioProcessor::getNumPrograms() { return 1; }
int SelvaneAudioProcessor::getCurrentProgram() { return 0; }
void SelvaneAudioProcessor::setCurrentProgram (int) {}

// The VST3 wrapper publishes the single program as a program list; an unnamed program fails
// the VST3 validator ("has no name") and shows blank in hosts.
const juce::String SelvaneAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }

void SelvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void SelvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SelvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    // A project must sound as it was saved: while the saved tree is bound, a restored
    // "verbAlgo" must not write its preset row over the saved values of the other parameters.
    // Only listener calls on this (the restoring) thread are affected.
    auto restored = juce::ValueTree::fromXml (*xml);
    addMissingParameters (restored);

    restoringThread.store (juce::Thread::getCurrentThreadId());
    parameters.replaceState (restored);
    restoringThread.store (nullptr);
}

bool SelvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

// A parameter that a restored tree does not name keeps its current value. The parameter state
// of this JUCE version would bind it to a fresh child without a value, i.e. reset it to its
// default, so such children are added here, after the restored ones, in ascending ID order
// (the order in which the parameter state appends them), carrying the current values.
void SelvaneAudioProcessor::addMissingParameters (juce::ValueTree& restored) const
{
    static const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");

    juce::StringArray ids;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (restored.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
        restored.appendChild (child, nullptr);
    }
}

void SelvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (parameterID == "verbAlgo")
    {
        if (restoringThread.load() != juce::Thread::getCurrentThreadId())
            applyAlgorithm (static_cast<int> (newValue));
        return;
    }
}

void SelvaneAudioProcessor::applyAlgorithm (int index)
{
    if (static_cast<unsigned int> (index) > 23u)
        return;

    const auto& row = algorithmPresets[static_cast<size_t> (index)];
    const std::pair<const char*, float> writes[] = {
        { "preDelay", row.preDelay },
        { "decay", row.decay },
        { "diffusion", row.diffusion * 100.0f },
        { "roomSize", row.size * 100.0f },
        { "width", row.width * 100.0f },
        { "dampingHiMult", row.dampingHiMult },
        { "dampingLoMult", row.dampingLoMult },
        { "dampingHiFreq", row.dampingHiFreq },
        { "dampingLoFreq", row.dampingLoFreq },
        { "inHiCut", row.inHiCut },
        { "inLoCut", row.inLoCut },
        { "eqHiCut", row.eqHiCut },
        { "eqLoCut", row.eqLoCut },
        { "earlySend", row.earlySend },
        { "earlyLvl", row.earlyLvl },
        { "modRate", row.modRate },
        { "modDepth", row.modDepth * 100.0f },
        { "wanderHz", row.wanderHz },
    };

    for (const auto& [id, value] : writes)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SelvaneAudioProcessor();
}
