#include "editor/SelvaneAudioProcessorEditor.h"

#include "processor/SelvaneAudioProcessor.h"

SelvaneAudioProcessorEditor::SelvaneAudioProcessorEditor (SelvaneAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& vts)
    : AudioProcessorEditor (&p), valueTreeState (vts)
{
    setSize (800, 400);
}

SelvaneAudioProcessorEditor::~SelvaneAudioProcessorEditor() = default;

void SelvaneAudioProcessorEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void SelvaneAudioProcessorEditor::resized() {}
