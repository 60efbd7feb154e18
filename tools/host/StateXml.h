#pragma once

#include "processor/StateText.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The XML of a state file or chunk, read as the plug-in reads its state: JUCE's XML reader hangs
// or overflows the stack on some texts, so the bytes pass the plug-in's own check first. Null
// when they do not, or hold no XML.
inline std::unique_ptr<juce::XmlElement> xmlOfStateBytes (const void* data, int size)
{
    if (selvane::checkStateText (data, size) != selvane::StateTextVerdict::readable)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (data, size);
}

inline std::unique_ptr<juce::XmlElement> xmlOfStateBytes (const juce::MemoryBlock& bytes)
{
    return xmlOfStateBytes (bytes.getData(), static_cast<int> (bytes.getSize()));
}
