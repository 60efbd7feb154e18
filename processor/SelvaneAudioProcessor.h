#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/ColourStages.h"
#include "processor/CutFilters.h"
#include "processor/FocusDucker.h"
#include "processor/ParameterReading.h"
#include "processor/PresetRowWriter.h"
#include "processor/RowTimer.h"
#include "reverb/ReverbEngine.h"

#include <atomic>

// The plug-in processor that the format wrappers create, drive and destroy. It owns the
// parameters and chains its signal blocks: input gain, input cuts, reverb engine, trim, EQ cuts,
// focus ducker, air shelf, warmth, then the dry/wet mix and the output gain.
class SelvaneAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    SelvaneAudioProcessor();
    ~SelvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    // The host's bypass (the wrapper's bypass parameter): the output crossfades to the input over
    // bypassFadeSeconds and back when processBlock is called again. The reverb keeps running on
    // the input meanwhile, so its tail is the live one when bypass ends.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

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

    // The record last handed to the engine, and the engine itself: read access for tests.
    const ReverbSettings& getSettingsSnapshot() const noexcept { return settingsSnapshot; }
    const ReverbEngine& getEngine() const noexcept { return engine; }
    const CutFilter& getCutFilter (int index) const noexcept;

    // Whether an algorithm's row waits to be written or reported (see PresetRowWriter). For tests.
    bool isAlgorithmRowOwed() const noexcept { return presetRows.isWaiting() || presetRows.isUntold(); }

    // Sets the version of the engine's record, for tests of its wrap-around.
    void setSettingsVersionForTesting (int version) noexcept;

    // The gain that trims the engine's output by 9 dB: 10^(-9 * 0.05) in single precision.
    static const float reverbTrim;

    // The length of the input gain, mix and output gain glides.
    static constexpr double levelRampSeconds = 0.02;
    // The length of the crossfade into and out of the host's bypass.
    static constexpr double bypassFadeSeconds = 0.03;

private:
    ReverbSettings settingsSnapshot;

public:
    juce::AudioProcessorValueTreeState parameters;

private:
    FocusDucker focusDucker;
    AirShelf airShelf;
    WarmthSaturator warmth;
    ReverbEngine engine;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> reverbInput;
    HighCutFilter inputHighCut;
    LowCutFilter inputLowCut;
    HighCutFilter eqHighCut;
    LowCutFilter eqLowCut;

    // What prepareToPlay sized the stages for; larger blocks are run in pieces, channels beyond
    // the prepared count are left untouched.
    int preparedChannels = 0;
    int preparedBlockSize = 0;

    // The thread that is binding a restored state, if any (see setStateInformation).
    std::atomic<juce::Thread::ThreadID> restoringThread{nullptr};

    // The input gain, mix and output gain. A changed value glides linearly to its new value over
    // levelRampSeconds, one step per sample shared by every channel, whatever the block size.
    // Cleared by prepareToPlay, so that the first block takes the values as they stand.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGainRamp, mixRamp, outputGainRamp;
    bool levelsKnown = false;

    // The share of the input in the output for the host's bypass (1: bypassed), gliding linearly
    // over bypassFadeSeconds; the first block after prepareToPlay takes the state as it stands.
    // bypassInput holds a piece's input while it counts.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassRamp;
    bool bypassKnown = false;
    juce::AudioBuffer<float> bypassInput;

    // Writes an algorithm's row and reports it to the host (see PresetRowWriter): in the
    // processing call or, while the host does not process, from the message thread.
    PresetRowWriter presetRows;
    RowTimer rowTimer{presetRows};

    // The algorithm last chosen: a change to it again (a NaN's default, a value read as the same
    // index) writes no row, as the host setting it again would not.
    std::atomic<int> chosenAlgorithm;

    // Whether this processing call may read the parameters into the engine's record: not while
    // another thread is writing a row (the engine takes the whole row at the next call).
    bool settingsMayChange = true;

    // Turns a NaN a host writes into the parameter's default; after the parameter state.
    selvane::NaNToDefault nanToDefault{*this};

    void processOrBypass (juce::AudioBuffer<float>& buffer, bool bypassed);
    void processPiece (juce::AudioBuffer<float>& piece);
    void processReverbChain (juce::AudioBuffer<float>& buffer);
    void updateReverbSettings();
    void applyInputGain (juce::AudioBuffer<float>& buffer) noexcept;
    void mixIntoOutput (juce::AudioBuffer<float>& buffer) noexcept;
    float airGainDb() const noexcept;
    void runEngine (const float* const* in, float* const* out, int numSamples) noexcept;
    void applyAlgorithm (int index);
    void limitRestoredValues (juce::ValueTree& restored) const;
    void addMissingParameters (juce::ValueTree& restored) const;
    float parameterValue (const char* id) const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelvaneAudioProcessor)
};
