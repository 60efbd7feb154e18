#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// How the plug-in reads a parameter whatever a host writes to it.
//
// JUCE's parameters limit a normalised value to 0 to 1 but keep a NaN, and JUCE's VST3 wrapper
// passes a host's value on unchecked. Every value is read as the limited value and a NaN as the
// parameter's default: readPlainValue() is that reading, and NaNToDefault makes the parameters
// themselves hold it, so that the parameter state, its listeners, the audio code, the editor and
// a later save all see what a host writing the default would have given them.
namespace selvane
{
// A plain value of the parameter as the plug-in reads it: limited to the range, NaN as the default.
float readPlainValue (const juce::RangedAudioParameter& parameter, float plainValue) noexcept;

// Listens to every parameter of a processor and sets one that was set to NaN to its default
// instead, at once and on the same thread. It must be created after the processor's parameter
// state: parameters call their listeners in reverse order of registration, so it runs before the
// parameter state takes the value over.
class NaNToDefault : private juce::AudioProcessorParameter::Listener
{
public:
    explicit NaNToDefault (juce::AudioProcessor& processor);
    ~NaNToDefault() override;

    NaNToDefault (const NaNToDefault&) = delete;
    NaNToDefault& operator= (const NaNToDefault&) = delete;

private:
    juce::AudioProcessor& owner;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
};
} // namespace selvane
