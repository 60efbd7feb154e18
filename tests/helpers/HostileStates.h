#pragma once

// The state texts that once hung or crashed the restore, and the binary XML envelope a host hands
// them over in.

#include "HostileStateTexts.h"

#include <juce_core/juce_core.h>

namespace testhelpers
{
// Magic, length (the text and its terminating zero), the text, the zero.
inline juce::MemoryBlock stateEnvelope (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (text.size() + 1));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace testhelpers
