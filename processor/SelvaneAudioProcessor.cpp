#include "processor/SelvaneAudioProcessor.h"

#include "editor/SelvaneAudioProcessorEditor.h"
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

void SelvaneAudioProcessor::getStateInformation (juce::MemoryBlock&) {}
void SelvaneAudioProcessor::setStateInformation (const void*, int) {}

bool SelvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono();
}

void SelvaneAudioProcessor::parameterChanged (const juce::String&, float) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SelvaneAudioProcessor();
}
