#include <gtest/gtest.h>

#include "processor/ColourStages.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <cmath>
#include <vector>

namespace
{
juce::AudioBuffer<float> noiseBuffer (int channels, int samples, std::uint32_t seed, float rms = 0.2f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        const auto n = testhelpers::noise ((size_t)samples, seed + (std::uint32_t)c, rms);
        std::copy (n.begin(), n.end(), b.getWritePointer (c));
    }
    return b;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}

// A high shelf at 10 kHz made the straightforward way, with a fresh coefficient object.
juce::dsp::IIR::Coefficients<float>::Ptr referenceShelf (double sampleRate, float gainDb)
{
    return juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, 10000.0f, 0.7071f,
                                                               juce::Decibels::decibelsToGain (gainDb));
}

// The shaping curve as written out: tanh(s * x^2 * 0.15 + x * 0.85), s the sign of x.
float referenceCurve (float x)
{
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    return std::tanh (s * (x * x) * 0.15f + x * 0.85f);
}

// A separate 2x oversampler and drive smoother doing what the saturator should do.
struct ReferenceSaturator
{
    ReferenceSaturator (int channels, int maxBlock, double sampleRate, float fromDrive, float toDrive)
        : oversampling ((size_t)channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false)
    {
        oversampling.initProcessing ((size_t)maxBlock);
        drive.reset (sampleRate, 0.002);
        drive.setCurrentAndTargetValue (fromDrive);
        drive.setTargetValue (toDrive);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampling.processSamplesUp (block);
        for (size_t c = 0; c < up.getNumChannels(); ++c)
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                up.setSample ((int)c, (int)i, referenceCurve (drive.getNextValue() * up.getSample ((int)c, (int)i)));
        oversampling.processSamplesDown (block);
    }

    juce::dsp::Oversampling<float> oversampling;
    juce::LinearSmoothedValue<float> drive;
};
} // namespace

//==============================================================================
TEST (AirShelf, AStepToTwelveDbGlidesOneStepPerBlockWhateverTheBlockSize)
{
    struct Case
    {
        double rate;
        int blocks; // floor(0.002 x rate)
        int blockSize;
    };

    for (const auto& tc : {Case{48000.0, 96, 1}, Case{48000.0, 96, 64}, Case{48000.0, 96, 512}, Case{44100.0, 88, 128},
                           Case{96000.0, 192, 32}})
    {
        SCOPED_TRACE (::testing::Message() << tc.rate << " Hz, blocks of " << tc.blockSize);
        AirShelf shelf;
        shelf.prepare (tc.rate, 2);
        shelf.setGainTarget (12.0f);

        juce::AudioBuffer<float> buffer (2, tc.blockSize);
        buffer.clear();
        float previous = 0.0f;

        for (int block = 1; block <= tc.blocks + 2; ++block)
        {
            shelf.setGainTarget (12.0f); // as the chain does every block
            shelf.process (buffer);
            const float g = shelf.getLastGainDb();

            if (block < tc.blocks)
            {
                EXPECT_NEAR (g, 12.0f * (float)block / (float)tc.blocks, 1.0e-4f) << "block " << block;
                EXPECT_LT (g, 12.0f);
            }
            else
            {
                EXPECT_EQ (g, 12.0f) << "block " << block;
            }
            EXPECT_GE (g, previous);
            previous = g;
        }
    }
}

TEST (AirShelf, FiltersEachBlockAtThatBlocksGain)
{
    // At 48 kHz the 0.125 dB steps are exact in float.
    AirShelf shelf;
    shelf.prepare (48000.0, 2);
    shelf.setGainTarget (12.0f);

    juce::dsp::IIR::Filter<float> ref[2];
    const auto input = noiseBuffer (2, 100 * 40, 1);

    for (int block = 1; block <= 100; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 40);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, (block - 1) * 40, 40);

        shelf.process (buffer);

        const float expectedDb = std::min (12.0f, 0.125f * (float)block);
        ASSERT_EQ (shelf.getLastGainDb(), expectedDb);

        for (int c = 0; c < 2; ++c)
        {
            ref[c].coefficients = referenceShelf (48000.0, expectedDb);
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ (buffer.getSample (c, i), ref[c].processSample (input.getSample (c, (block - 1) * 40 + i)))
                    << "block " << block << " channel " << c << " sample " << i;
        }
    }
}

TEST (AirShelf, IsFlatAfterPrepareAndRisesOneStepPerBlock)
{
    AirShelf shelf;
    shelf.prepare (48000.0, 2);
    shelf.setGainTarget (12.0f);
    auto warmUp = noiseBuffer (2, 256, 2);
    for (int block = 0; block < 200; ++block)
        shelf.process (warmUp);
    ASSERT_EQ (shelf.getLastGainDb(), 12.0f);

    // Prepared again with the parameter still at its top: flat first.
    shelf.prepare (48000.0, 2);
    const auto dry = noiseBuffer (2, 512, 3);
    auto wet = dry;
    shelf.process (wet);
    EXPECT_EQ (shelf.getLastGainDb(), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (wet.getSample (c, i), dry.getSample (c, i), 1.0e-6f);

    shelf.setGainTarget (12.0f);
    shelf.process (wet);
    EXPECT_EQ (shelf.getLastGainDb(), 0.125f);
}

TEST (AirShelf, ShelfCornerAtOrAboveNyquistStaysStable)
{
    // At 20 kHz and below the 10 kHz corner lies at or above half the sample rate.
    for (double rate : {8000.0, 16000.0, 20000.0})
    {
        SCOPED_TRACE (rate);
        AirShelf shelf;
        shelf.prepare (rate, 1);
        shelf.setGainTarget (12.0f);

        auto buffer = noiseBuffer (1, (int)rate * 2, 4);
        for (int block = 0; block < 4; ++block)
            shelf.process (buffer);

        ASSERT_TRUE (testhelpers::allFinite (buffer.getReadPointer (0), (size_t)buffer.getNumSamples()));
        EXPECT_LT (testhelpers::peak (buffer.getReadPointer (0), (size_t)buffer.getNumSamples()), 50.0f);
    }
}

TEST (AirShelf, ProcessDoesNotAllocateDuringAGlide)
{
    AirShelf shelf;
    shelf.prepare (48000.0, 2);
    auto buffer = noiseBuffer (2, 64, 5);

    testhelpers::ScopedAllocationCount allocations;
    for (int block = 0; block < 20; ++block)
    {
        shelf.setGainTarget (block < 10 ? 12.0f : 3.0f);
        shelf.process (buffer);
    }
    EXPECT_EQ (allocations.count(), 0u);
    EXPECT_GT (shelf.getLastGainDb(), 0.0f);
}

//==============================================================================
TEST (WarmthSaturator, ActiveOnlyAboveAnAmountOfPointOne)
{
    struct Case
    {
        float amount;
        bool active;
    };

    for (const auto& tc : {Case{0.0f, false}, Case{0.1f, false}, Case{-5.0f, false}, Case{0.11f, true},
                           Case{50.0f, true}, Case{250.0f, true}})
    {
        SCOPED_TRACE (tc.amount);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 256, 2);
        warmth.setAmount (tc.amount);
        EXPECT_EQ (warmth.isActive(), tc.active);

        const float driveBefore = warmth.getCurrentDrive();
        const auto dry = noiseBuffer (2, 256, 6);
        auto wet = dry;
        warmth.process (wet);

        EXPECT_EQ (!identical (wet, dry), tc.active);
        EXPECT_EQ (warmth.getCurrentDrive() != driveBefore, tc.active);
    }
}

TEST (WarmthSaturator, DriveTargetIsTheAmountMappedOntoTwelveDb)
{
    struct Case
    {
        float amount;
        float drive;
    };

    for (const auto& tc : {Case{100.0f, 3.9810717f}, Case{50.0f, 1.9952623f}, Case{0.0f, 1.0f}, Case{25.0f, 1.4125376f},
                           Case{150.0f, 3.9810717f}, Case{-10.0f, 1.0f}})
    {
        SCOPED_TRACE (tc.amount);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 64, 2);
        warmth.setAmount (tc.amount);
        EXPECT_FLOAT_EQ (warmth.getTargetDrive(), tc.drive);
    }
}

TEST (WarmthSaturator, ShapeSaturatesLargeValuesAndScalesSmallOnesByPoint85)
{
    EXPECT_EQ (WarmthSaturator::shape (10.0f), 1.0f);
    EXPECT_EQ (WarmthSaturator::shape (-10.0f), -1.0f);
    EXPECT_EQ (WarmthSaturator::shape (0.0f), 0.0f);

    for (float x : {1.0e-4f, -1.0e-4f, 1.0e-3f, -2.0e-3f})
        EXPECT_NEAR (WarmthSaturator::shape (x) / x, 0.85f, 2.0e-3f) << x;

    for (float x : {0.05f, 0.5f, 1.0f, 2.0f, 3.0f})
    {
        EXPECT_EQ (WarmthSaturator::shape (-x), -WarmthSaturator::shape (x)) << x;
        EXPECT_FLOAT_EQ (WarmthSaturator::shape (x), (float)std::tanh (0.85 * x + 0.15 * x * x)) << x;
    }
}

TEST (WarmthSaturator, ShapesTheDrivenOversampledValues)
{
    // After prepare the drive sits at 0 and glides to the first target over 96 steps, shared by
    // the channels, advanced once per oversampled sample of each channel.
    for (int blockSize : {16, 48, 256})
    {
        SCOPED_TRACE (blockSize);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 256, 2);
        ReferenceSaturator reference (2, 256, 48000.0, 0.0f, juce::Decibels::decibelsToGain (6.0f));

        for (int block = 0; block < 6; ++block)
        {
            warmth.setAmount (50.0f);
            auto wet = noiseBuffer (2, blockSize, 7 + (std::uint32_t)block, 0.5f);
            auto expected = wet;
            warmth.process (wet);
            reference.process (expected);
            ASSERT_TRUE (identical (wet, expected)) << "block " << block;
        }
        EXPECT_EQ (warmth.getCurrentDrive(), warmth.getTargetDrive());
    }
}

TEST (WarmthSaturator, DriveStepsOncePerOversampledSampleOfEveryChannel)
{
    // The 96-step glide at 48 kHz takes 2 steps per base-rate sample of each channel.
    struct Case
    {
        int channels;
        int samples;
        bool glideOver;
    };

    for (const auto& tc : {Case{1, 47, false}, Case{1, 48, true}, Case{2, 23, false}, Case{2, 24, true}})
    {
        SCOPED_TRACE (::testing::Message() << tc.channels << " x " << tc.samples);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 256, tc.channels);
        warmth.setAmount (100.0f);

        juce::AudioBuffer<float> buffer (tc.channels, tc.samples);
        buffer.clear();
        warmth.process (buffer);
        EXPECT_EQ (warmth.getCurrentDrive() == warmth.getTargetDrive(), tc.glideOver);
    }
}

TEST (WarmthSaturator, WhileInactiveStateIsKeptAndProcessingResumesFromIt)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 128, 2);
    ReferenceSaturator reference (2, 128, 48000.0, 0.0f, juce::Decibels::decibelsToGain (6.0f));

    for (int block = 0; block < 5; ++block)
    {
        const bool on = block != 2;
        warmth.setAmount (on ? 50.0f : 0.0f);
        if (!on)
            warmth.setAmount (0.05f);

        auto wet = noiseBuffer (2, 40, 20 + (std::uint32_t)block, 0.5f);
        auto expected = wet;
        warmth.process (wet);
        if (on)
            reference.process (expected);
        ASSERT_TRUE (identical (wet, expected)) << "block " << block;
    }
}

TEST (WarmthSaturator, BlockLongerThanThePreparedMaximumIsProcessedInPieces)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 64, 2);
    warmth.setAmount (80.0f);
    ReferenceSaturator reference (2, 64, 48000.0, 0.0f, juce::Decibels::decibelsToGain (80.0f * 12.0f / 100.0f));

    auto wet = noiseBuffer (2, 150, 30, 0.5f);
    auto expected = wet;
    warmth.process (wet);

    for (int start : {0, 64, 128})
    {
        const int n = std::min (64, 150 - start);
        juce::AudioBuffer<float> piece (expected.getArrayOfWritePointers(), 2, start, n);
        reference.process (piece);
    }
    EXPECT_TRUE (identical (wet, expected));
}

TEST (WarmthSaturator, ChannelsBeyondThePreparedCountAndUnpreparedUseAreLeftAlone)
{
    WarmthSaturator warmth;
    warmth.setAmount (50.0f);
    const auto dry = noiseBuffer (3, 64, 40);
    auto wet = dry;
    warmth.process (wet); // not prepared yet
    EXPECT_TRUE (identical (wet, dry));

    warmth.prepare (48000.0, 64, 2);
    warmth.setAmount (50.0f);
    warmth.process (wet);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (wet.getSample (2, i), dry.getSample (2, i));
    EXPECT_FALSE (identical (wet, dry));
}

TEST (WarmthSaturator, PrepareDeactivatesAndSettlesTheDriveAtItsTarget)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 64, 2);
    warmth.setAmount (100.0f);
    auto buffer = noiseBuffer (2, 64, 50);
    warmth.process (buffer);
    const float fullDrive = warmth.getTargetDrive();
    ASSERT_EQ (warmth.getCurrentDrive(), fullDrive);

    warmth.prepare (44100.0, 32, 2);
    EXPECT_FALSE (warmth.isActive());
    EXPECT_EQ (warmth.getCurrentDrive(), fullDrive);
    EXPECT_EQ (warmth.getTargetDrive(), 1.0f);
}

TEST (WarmthSaturator, ProcessDoesNotAllocateWhileActive)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 128, 2);
    auto buffer = noiseBuffer (2, 128, 60);

    testhelpers::ScopedAllocationCount allocations;
    for (int block = 0; block < 10; ++block)
    {
        warmth.setAmount ((float)(block * 10 + 5));
        warmth.process (buffer);
    }
    EXPECT_EQ (allocations.count(), 0u);
}
