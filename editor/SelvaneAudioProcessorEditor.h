#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class SelvaneAudioProcessor;

// The plug-in's two-page editor window.
class SelvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    SelvaneAudioProcessorEditor (SelvaneAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~SelvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelvaneAudioProcessorEditor)
};
