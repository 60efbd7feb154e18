#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's 38 parameters, in the order hosts see them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
