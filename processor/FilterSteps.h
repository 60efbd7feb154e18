#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

// Marks a per-sample loop whose callees should all be inlined into it where their definitions
// are visible. JUCE's IIR filter step is a header template that the compiler otherwise calls
// out of line for every sample; inlined, it computes the same operations in the same order.
#if defined(__GNUC__) || defined(__clang__)
#define SELVANE_FLATTEN __attribute__ ((flatten))
#else
#define SELVANE_FLATTEN
#endif

namespace selvane
{
// Filters channel c of the buffer in place with filters[c], for c below numChannels, while the
// coefficients stay as they are. The two channels of a stereo block are filtered side by side,
// so that their recursions overlap; each channel sees exactly the steps it would alone.
SELVANE_FLATTEN inline void filterChannels (std::vector<juce::dsp::IIR::Filter<float>>& filters,
                                            juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int numSamples = buffer.getNumSamples();
    int c = 0;
    if (numChannels >= 2)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        auto& filterL = filters[0];
        auto& filterR = filters[1];
        for (int k = 0; k < numSamples; ++k)
        {
            left[k] = filterL.processSample (left[k]);
            right[k] = filterR.processSample (right[k]);
        }
        c = 2;
    }
    for (; c < numChannels; ++c)
    {
        float* data = buffer.getWritePointer (c);
        auto& filter = filters[static_cast<size_t> (c)];
        for (int k = 0; k < numSamples; ++k)
            data[k] = filter.processSample (data[k]);
    }
}
} // namespace selvane
