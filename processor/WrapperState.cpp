/*
 * Splits a host's VST3 state into the plug-in's bytes and the wrapper's trailing section, then
 * applies it. readWrapperState checks that the trailer's size fits, that the zero gap before the
 * section is all zeros, and that the section equals, byte for byte, one of the two forms built
 * once by bypassSections. It also checks that the plug-in's part passes checkStateText.
 * applyWrapperState acts only on an accepted state, so a refused one changes nothing.
 */
#include "processor/WrapperState.h"

#include "processor/StateText.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace selvane
{
namespace
{
constexpr char sectionMark[] = "JUCEPrivateData";
constexpr std::size_t markBytes = sizeof (sectionMark) - 1;
// Serves both as the width of the size field and as the count of zero bytes before the section.
constexpr std::size_t sizeBytes = 8;

// The section the wrapper writes for a bypass off and on, by JUCE's own writer.
const std::array<juce::MemoryBlock, 2>& bypassSections()
{
    // Built once, on first use, by JUCE's own writer, so the comparison follows whatever bytes
    // that writer produces.
    static const std::array<juce::MemoryBlock, 2> sections = []
    {
        std::array<juce::MemoryBlock, 2> written;
        for (const bool on : {false, true})
        {
            juce::ValueTree section (sectionMark);
            section.setProperty ("Bypass", on, nullptr);
            juce::MemoryOutputStream out (written[on ? 1 : 0], false);
            section.writeToStream (out);
        }
        return written;
    }();
    return sections;
}
} // namespace

std::optional<WrapperState> readWrapperState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto size = static_cast<std::size_t> (sizeInBytes);
    WrapperState state;
    state.pluginBytes = sizeInBytes;

    if (size >= markBytes + sizeBytes && std::memcmp (bytes + size - markBytes, sectionMark, markBytes) == 0)
    {
        std::uint64_t sectionSize = 0;
        // Little-endian: byte k contributes bits 8k to 8k+7.
        for (std::size_t k = 0; k < sizeBytes; ++k)
            sectionSize |= std::uint64_t{bytes[size - markBytes - sizeBytes + k]} << (8 * k);

        // The section and the zero bytes before it lie within the bytes given.
        const std::size_t room = size - markBytes - sizeBytes;
        // The first test keeps room - sizeBytes from wrapping. For example, size 100 gives room
        // 77, so sectionSize may be at most 69; with 20, the section starts at 57 and the
        // plug-in's part is 49 bytes.
        if (room < sizeBytes || sectionSize > room - sizeBytes)
            return std::nullopt;
        const std::size_t sectionStart = room - static_cast<std::size_t> (sectionSize);
        const std::size_t pluginBytes = sectionStart - sizeBytes;
        for (std::size_t k = pluginBytes; k < sectionStart; ++k)
            if (bytes[k] != 0)
                return std::nullopt;

        // An empty section is accepted and leaves bypass unset.
        if (sectionSize > 0)
        {
            const auto& forms = bypassSections();
            for (std::size_t on = 0; on < forms.size() && !state.bypass.has_value(); ++on)
                if (forms[on].getSize() == sectionSize &&
                    std::memcmp (forms[on].getData(), bytes + sectionStart, sectionSize) == 0)
                    state.bypass = on == 1;
            if (!state.bypass.has_value())
                return std::nullopt;
        }
        // Fits in int, since it is below sizeInBytes.
        state.pluginBytes = static_cast<int> (pluginBytes);
    }

    if (checkStateText (data, state.pluginBytes) != StateTextVerdict::readable)
        return std::nullopt;
    return state;
}

bool applyWrapperState (juce::AudioProcessor& processor, const void* data, int sizeInBytes,
                        const std::function<void (bool)>& setBypass)
{
    const auto state = readWrapperState (data, sizeInBytes);
    if (!state.has_value())
        return false;
    // The bypass is set only once the whole state has been accepted.
    if (state->bypass.has_value() && processor.getBypassParameter() == nullptr && setBypass)
        setBypass (*state->bypass);
    processor.setStateInformation (data, state->pluginBytes);
    return true;
}
} // namespace selvane
