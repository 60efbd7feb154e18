// The chain at the highest sample rates a host may choose, with the lowest cut-off settings.
#include <gtest/gtest.h>

#include "Signals.h"
#include "processor/CutFilters.h"

#include <cmath>

namespace
{
// Peak of channel 0 after the glide has settled, for noise of 0.1 RMS through a low-cut.
float settledPeak (double rate, float cutoff, int blockSize)
{
    LowCutFilter filter;
    filter.prepare (rate, 2);
    filter.setCutoffTarget (cutoff);
    const auto noise = testhelpers::noise (static_cast<size_t> (rate), 3, 0.1f);
    juce::AudioBuffer<float> buffer (2, static_cast<int> (noise.size()));
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, noise.data(), buffer.getNumSamples());
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                        std::min (blockSize, buffer.getNumSamples() - start));
        filter.process (block);
    }
    const int settled = static_cast<int> (rate * 0.5);
    return testhelpers::peak (buffer.getReadPointer (0) + settled,
                              static_cast<size_t> (buffer.getNumSamples() - settled));
}
} // namespace

// Found by the conformance run: at 384 kHz the low-cut at 20 Hz (the input low-cut's default)
// rang on for good 18 to 35 dB above its input, its single-precision coefficients too coarse
// for poles that close to 1.
TEST (HighSampleRates, LowCutAtTheBottomOfItsRangeStaysBelowItsInput)
{
    const auto inputPeak = testhelpers::peak (testhelpers::noise (48000, 3, 0.1f));
    for (const double rate : {44100.0, 96000.0, 192000.0, 384000.0})
        for (const float cutoff : {20.0f, 30.0f, 100.0f})
            for (const int blockSize : {64, 512})
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, cut-off " + juce::String (cutoff) + ", blocks of " +
                              juce::String (blockSize));
                EXPECT_LT (settledPeak (rate, cutoff, blockSize), 2.0f * inputPeak);
            }
}
