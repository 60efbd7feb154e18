#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

// The state a host hands to the plug-in through VST3, as JUCE's VST3 wrapper lays it out: the
// plug-in's own bytes, then 8 zero bytes, a section of the wrapper's own (a binary value tree
// holding the wrapper's bypass), the section's size as a 64-bit little-endian number and the text
// "JUCEPrivateData". A state without that text at its end is the plug-in's bytes alone.
//
// JUCE 7.0.5's wrapper subtracted the size written in the bytes without checking it (a size
// beyond the bytes crashed the host or read outside them) and read the section with
// ValueTree::readFromData, which recurses once per nesting level and allocates what the bytes
// claim; it also set the bypass before the plug-in refused the rest. The build therefore patches
// the wrapper's state function (patches/juce_VST3_Wrapper-state.patch) to call applyWrapperState
// instead. The section is compared with the forms the wrapper writes, never parsed.
namespace selvane
{
struct WrapperState
{
    int pluginBytes = 0;        // the leading bytes that are the plug-in's own state
    std::optional<bool> bypass; // the bypass the wrapper's section holds, if it holds one
};

// The parts of a state, or nothing when the state is refused: its section does not fit the bytes
// or is not one the wrapper writes (empty, or the bypass on or off), or the plug-in's part does
// not pass the check of state bytes (StateText.h), which the plug-in would refuse.
std::optional<WrapperState> readWrapperState (const void* data, int sizeInBytes);

// What the patched wrapper does with a state: a refused one changes nothing; otherwise the
// section's bypass goes to setBypass (when the processor has no bypass parameter of its own, as
// the wrapper does), then the plug-in's part to the processor. True when the state was applied.
bool applyWrapperState (juce::AudioProcessor& processor, const void* data, int sizeInBytes,
                        const std::function<void (bool)>& setBypass);
} // namespace selvane
