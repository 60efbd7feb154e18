#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in processor that the format wrappers create, drive and destroy.
class SelvaneAudioProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorValueTreeState::Listener
{
public:
    SelvaneAudioProcessor();
    ~SelvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::AudioProcessorValueTreeState parameters;

private:
    void applyAlgorithm (int index);
    void addMissingParameters (juce::ValueTree& restored) const;

    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> reverbInput;

    // The thread that is binding a restored state, if any (see setStateInformation).
    std::atomic<juce::Thread::ThreadID> restoringThread { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelvaneAudioProcessor)
};
