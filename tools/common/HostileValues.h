#pragma once

// Normalised parameter values that no range allows but a host can still send (JUCE's VST3 wrapper
// passes them on unchecked), and what the plug-in reads each of them as. Shared by the soak tool
// and the tests that drive the processor with them.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <limits>

namespace testhelpers
{
inline const std::array<float, 8> hostileValues{std::numeric_limits<float>::quiet_NaN(),
                                                std::numeric_limits<float>::infinity(),
                                                -std::numeric_limits<float>::infinity(),
                                                -0.5f,
                                                1.5f,
                                                1.0e30f,
                                                -1.0e30f,
                                                std::numeric_limits<float>::denorm_min()};

// The value a host's normalised value is read as: limited to 0 to 1, a NaN read as the
// parameter's default.
inline float documentedReading (const juce::AudioProcessorParameter& parameter, float normalised)
{
    return std::isnan (normalised) ? parameter.getDefaultValue() : juce::jlimit (0.0f, 1.0f, normalised);
}
} // namespace testhelpers
