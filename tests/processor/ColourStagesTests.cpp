/*
 * Checks the air shelf and the warmth saturator against simple references built from JUCE parts,
 * mostly by exact sample equality rather than tolerances. noiseBuffer and identical supply the
 * signals and the bitwise comparison. referenceShelf, referenceCurve and ReferenceSaturator
 * rebuild, sample by sample, what each stage should output. Many tests feed a stage blocks that
 * borrow the pointers of a longer buffer, so its state must carry across block ends exactly as in
 * one long run. Other tests pin glide lengths, the activation threshold, behaviour before prepare
 * and beyond the prepared channel count, and that process allocates nothing.
 */
#include <gtest/gtest.h>

#include "processor/ColourStages.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <cmath>
#include <vector>

namespace
{
// Each channel gets its own noise, channel c seeded with seed + c, so stereo channels differ but
// every run repeats.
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

// Compares every sample with exact float equality; a different channel count or length also counts
// as unequal.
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
    // Takes the gain in dB and turns it into a linear factor, with a Q of 0.7071.
    return juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, 10000.0f, 0.7071f,
                                                               juce::Decibels::decibelsToGain (gainDb));
}

// The shaping curve as written out: tanh(s * x^2 * 0.15 + x * 0.85), s the sign of x.
float referenceCurve (float x)
{
    // Zero takes the positive sign, which gives tanh(0) = 0.
    const float s = x >= 0.0f ? 1.0f : -1.0f;
    return std::tanh (s * (x * x) * 0.15f + x * 0.85f);
}

// A separate 2x oversampler, drive glide and fade doing what the saturator should do: the drive
// steps once per oversampled sample and the fade once per sample, each shared by the channels.
struct ReferenceSaturator
{
    // Oversampling factor 1 means a single 2x stage of polyphase IIR half-band filters. The drive
    // smoother is reset at twice the sample rate, so its ramp counts oversampled samples, while
    // the blend smoother counts base-rate samples. Blend defaults to 1, fully saturated, for both
    // ends.
    ReferenceSaturator (int channels, int maxBlock, double sampleRate, float fromDrive, float toDrive,
                        float fromBlend = 1.0f, float toBlend = 1.0f)
        : oversampling ((size_t)channels, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false),
          dry (channels, maxBlock)
    {
        // dry is also sized to maxBlock, so process may take at most maxBlock samples per call.
        oversampling.initProcessing ((size_t)maxBlock);
        drive.reset (2.0 * sampleRate, WarmthSaturator::rampSeconds);
        drive.setCurrentAndTargetValue (fromDrive);
        drive.setTargetValue (toDrive);
        blend.reset (sampleRate, WarmthSaturator::fadeSeconds);
        blend.setCurrentAndTargetValue (fromBlend);
        blend.setTargetValue (toBlend);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        // The dry copy must be taken first because processSamplesDown writes the result back over
        // buffer.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            dry.copyFrom (c, 0, buffer, c, 0, n);
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampling.processSamplesUp (block);
        // One drive value per oversampled index is applied to every channel before the next step,
        // which keeps the channels in lock step.
        for (size_t i = 0; i < up.getNumSamples(); ++i)
        {
            const float d = drive.getNextValue();
            for (size_t c = 0; c < up.getNumChannels(); ++c)
                up.setSample ((int)c, (int)i, referenceCurve (d * up.getSample ((int)c, (int)i)));
        }
        // Writes the downsampled result back into buffer through block.
        oversampling.processSamplesDown (block);
        for (int i = 0; i < n; ++i)
        {
            // One blend step per base-rate sample, shared by all channels; w = 1 gives only the
            // saturated signal and w = 0 only the dry copy.
            const float w = blend.getNextValue();
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, w * buffer.getSample (c, i) + (1.0f - w) * dry.getSample (c, i));
        }
    }

    juce::dsp::Oversampling<float> oversampling;
    juce::AudioBuffer<float> dry;
    juce::LinearSmoothedValue<float> drive, blend;
};

// Maps an amount onto 0 to 12 dB of drive: 100 gives 12 dB, a factor of about 3.98; 50 gives 6 dB,
// about 1.995; and 0 gives 1.
float driveFor (float amount) { return juce::Decibels::decibelsToGain (amount * 12.0f / 100.0f); }
} // namespace

//==============================================================================
// Regression: the gain glide advanced once per block, so settling within 0.5 dB took 0.95 s at
// blocks of 512 and 7.6 s at 4096. It now steps once per sample, every channel at that sample's
// gain, whatever the block size.
TEST (AirShelf, AStepToTwelveDbGlidesSampleBySampleWhateverTheBlockSize)
{
    struct Case
    {
        double rate;
        int blockSize;
    };

    // Block sizes from 1 to 4096 at three rates must all give the same sample-by-sample glide.
    for (const auto& tc : {Case{48000.0, 1}, Case{48000.0, 64}, Case{48000.0, 512}, Case{48000.0, 4096},
                           Case{44100.0, 128}, Case{96000.0, 32}})
    {
        SCOPED_TRACE (::testing::Message() << tc.rate << " Hz, blocks of " << tc.blockSize);
        // Number of glide steps; at 48 kHz this is the 960 steps that a later test relies on.
        const int glideLength = (int)std::floor (AirShelf::rampSeconds * tc.rate);
        // Two extra blocks plus 100 samples make the run end well after the glide has settled.
        const int total = glideLength + 2 * tc.blockSize + 100;
        const auto input = noiseBuffer (2, total, 1);

        AirShelf shelf;
        shelf.prepare (tc.rate, 2);
        auto output = input;
        // Each block borrows output's pointers from start onwards, so the shelf filters output in
        // place. The last block is shorter when total is not a multiple of the block size.
        for (int start = 0; start < total; start += tc.blockSize)
        {
            // Repeating the same target every block must not restart the glide, because the
            // reference below glides only once.
            shelf.setGainTarget (12.0f); // as the chain does every block
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start,
                                            std::min (tc.blockSize, total - start));
            shelf.process (block);
        }
        EXPECT_EQ (shelf.getLastGainDb(), 12.0f);

        // Reference glide: linear from 0 to 12 dB in glideLength steps, one step per sample.
        juce::LinearSmoothedValue<float> gain;
        gain.reset (tc.rate, AirShelf::rampSeconds);
        gain.setCurrentAndTargetValue (0.0f);
        gain.setTargetValue (12.0f);
        juce::dsp::IIR::Filter<float> reference[2];
        float last = -1.0f;
        for (int i = 0; i < total; ++i)
        {
            const float g = gain.getNextValue();
            // The gain first equals 12 dB on call number glideLength, at index glideLength - 1,
            // and stays there.
            ASSERT_EQ (g == 12.0f, i >= glideLength - 1) << i;
            for (int c = 0; c < 2; ++c)
            {
                // Coefficients are rebuilt only when the gain has changed, so once settled both
                // reference filters keep fixed coefficients. ASSERT_EQ then requires the shelf to
                // produce bit-identical results every sample.
                if (g != last)
                    reference[c].coefficients = referenceShelf (tc.rate, g);
                ASSERT_EQ (output.getSample (c, i), reference[c].processSample (input.getSample (c, i)))
                    << "channel " << c << " sample " << i;
            }
            last = g;
        }
    }
}

TEST (AirShelf, IsFlatAfterPrepareAndGlidesFromThereToANewTarget)
{
    AirShelf shelf;
    shelf.prepare (48000.0, 2);
    shelf.setGainTarget (12.0f);
    auto warmUp = noiseBuffer (2, 256, 2);
    // 20 blocks of 256 samples, 5120 in all, are far beyond the 960-step glide, so the gain has
    // settled at 12 dB.
    for (int block = 0; block < 20; ++block)
        shelf.process (warmUp);
    ASSERT_EQ (shelf.getLastGainDb(), 12.0f);

    // Prepared again with the parameter still at its top: flat first.
    shelf.prepare (48000.0, 2);
    // No target is set before this block, so the shelf must stay at 0 dB and leave the signal
    // within 1e-6.
    const auto dry = noiseBuffer (2, 512, 3);
    auto wet = dry;
    shelf.process (wet);
    EXPECT_EQ (shelf.getLastGainDb(), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (wet.getSample (c, i), dry.getSample (c, i), 1.0e-6f);

    // 480 of the 960 steps at 48 kHz.
    shelf.setGainTarget (12.0f);
    juce::AudioBuffer<float> half (2, 480);
    half.clear();
    // Silence is enough because only the gain glide is read; 480 linear steps of 12/960 dB reach 6
    // dB.
    shelf.process (half);
    EXPECT_NEAR (shelf.getLastGainDb(), 6.0f, 1.0e-4f);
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

        // Two seconds of noise, processed in place four times, gives any instability time to grow
        // past the bounds below.
        auto buffer = noiseBuffer (1, (int)rate * 2, 4);
        for (int block = 0; block < 4; ++block)
            shelf.process (buffer);

        ASSERT_TRUE (testhelpers::allFinite (buffer.getReadPointer (0), (size_t)buffer.getNumSamples()));
        // The output must be finite and peak below 50; a diverging filter fails one of the two
        // checks.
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
        // The target switches from 12 to 3 dB halfway through, so a glide restarts mid-way and
        // coefficients keep changing inside the counted scope.
        shelf.setGainTarget (block < 10 ? 12.0f : 3.0f);
        shelf.process (buffer);
    }
    EXPECT_EQ (allocations.count(), 0u);
    // Shows that the gain moved at all, so the zero allocation count is not from a shelf that did
    // nothing.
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

    // 0.1 itself and negative amounts stay off while 0.11 is on, so the threshold is strictly
    // above 0.1; amounts beyond 100 are also on.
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

        // An inactive saturator must leave the buffer bitwise untouched and its drive unmoved.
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

    // Targets equal driveFor of the amount clamped to 0 to 100: 150 gives the same 3.98 as 100,
    // and -10 the same 1.0 as 0. An amount of 25 gives 3 dB, about 1.4125.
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
    // Large inputs must reach exactly ±1 in float, and zero must map to zero.
    EXPECT_EQ (WarmthSaturator::shape (10.0f), 1.0f);
    EXPECT_EQ (WarmthSaturator::shape (-10.0f), -1.0f);
    EXPECT_EQ (WarmthSaturator::shape (0.0f), 0.0f);

    // For tiny x the square term vanishes and tanh is almost linear, so shape(x)/x approaches
    // 0.85.
    for (float x : {1.0e-4f, -1.0e-4f, 1.0e-3f, -2.0e-3f})
        EXPECT_NEAR (WarmthSaturator::shape (x) / x, 0.85f, 2.0e-3f) << x;

    for (float x : {0.05f, 0.5f, 1.0f, 2.0f, 3.0f})
    {
        // Odd symmetry is checked exactly, as referenceCurve builds it in with the sign of x.
        EXPECT_EQ (WarmthSaturator::shape (-x), -WarmthSaturator::shape (x)) << x;
        // Computed in double from 0.85x + 0.15x², which is the same curve as referenceCurve for
        // positive x.
        EXPECT_FLOAT_EQ (WarmthSaturator::shape (x), (float)std::tanh (0.85 * x + 0.15 * x * x)) << x;
    }
}

// Regression: the drive smoother stepped once per oversampled sample of every channel in turn, so
// the channels of a block followed different stretches of a glide.
TEST (WarmthSaturator, DriveGlidesInLockStepAcrossChannels)
{
    for (int blockSize : {16, 48, 256})
    {
        SCOPED_TRACE (blockSize);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 256, 2);
        warmth.startAt (25.0f);
        // The reference's drive glides from driveFor (25) to driveFor (50) with blend held at 1,
        // so the saturator must match it from the first block.
        ReferenceSaturator reference (2, 256, 48000.0, driveFor (25.0f), driveFor (50.0f));

        // 1200 samples exceed the glide's 960 base-rate samples, so the glide ends inside the
        // loop; with blocks of 256 the loop runs to 1280.
        for (int start = 0; start < 1200; start += blockSize)
        {
            // Setting the same amount every block must not restart the glide.
            warmth.setAmount (50.0f);
            const auto noise = testhelpers::noise ((size_t)blockSize, 7 + (std::uint32_t)start, 0.5f);
            juce::AudioBuffer<float> wet (2, blockSize);
            for (int c = 0; c < 2; ++c)
                wet.copyFrom (c, 0, noise.data(), blockSize);
            auto expected = wet;
            warmth.process (wet);
            reference.process (expected);
            ASSERT_TRUE (identical (wet, expected)) << "from " << start;
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (wet.getSample (0, i), wet.getSample (1, i)) << "from " << start << " sample " << i;
        }
        EXPECT_EQ (warmth.getCurrentDrive(), warmth.getTargetDrive());
    }
}

TEST (WarmthSaturator, DriveGlideLastsItsRampTimeWhateverTheChannelCount)
{
    // 0.02 s at the oversampled rate of 96 kHz: 1920 steps, two per base-rate sample.
    struct Case
    {
        int channels;
        int samples;
        bool glideOver;
    };

    // 959 samples give 1918 oversampled steps, two short of 1920, while 960 give exactly 1920; the
    // result must not change between one and two channels.
    for (const auto& tc : {Case{1, 959, false}, Case{1, 960, true}, Case{2, 959, false}, Case{2, 960, true}})
    {
        SCOPED_TRACE (::testing::Message() << tc.channels << " x " << tc.samples);
        WarmthSaturator warmth;
        warmth.prepare (48000.0, 1024, tc.channels);
        warmth.startAt (50.0f);
        warmth.setAmount (100.0f);

        juce::AudioBuffer<float> buffer (tc.channels, tc.samples);
        buffer.clear();
        warmth.process (buffer);
        EXPECT_EQ (warmth.getCurrentDrive() == warmth.getTargetDrive(), tc.glideOver);
    }
}

// Regression: the saturator switched in and out at once (a click each way). Switching now fades
// between the untouched and the saturated signal; once faded out the buffer passes untouched, and
// a fade in from off starts the oversampler from cleared state.
TEST (WarmthSaturator, SwitchingOnAndOffFadesBetweenTheUntouchedAndTheSaturatedSignal)
{
    // 24 blocks of 40 samples make up the 960-sample fade.
    const int n = 40; // 24 blocks per 960-sample fade at 48 kHz
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 128, 2);
    warmth.startAt (0.0f);
    // Reference for the first fade in: drive from 1, the value for amount 0, to driveFor (50),
    // with blend going from 0 to 1.
    auto reference = std::make_unique<ReferenceSaturator> (2, 128, 48000.0, 1.0f, driveFor (50.0f), 0.0f, 1.0f);

    for (int block = 0; block < 100; ++block)
    {
        // On for blocks 0 to 33, off for 34 to 63, and on again from 64.
        const bool on = block < 34 || block >= 64;
        if (block == 34)
        {
            // Switching off fades the blend to 0 and glides the drive back to 1, the drive for
            // amount 0.
            reference->drive.setTargetValue (1.0f);
            reference->blend.setTargetValue (0.0f);
        }
        if (block == 64)
            reference = std::make_unique<ReferenceSaturator> (2, 128, 48000.0, 1.0f, driveFor (50.0f), 0.0f, 1.0f);

        warmth.setAmount (on ? 50.0f : 0.0f);
        const auto dry = noiseBuffer (2, n, 20 + (std::uint32_t)block, 0.5f);
        auto wet = dry;
        auto expected = dry;
        warmth.process (wet);
        reference->process (expected);
        ASSERT_TRUE (identical (wet, expected)) << "block " << block;

        // Blocks 0 to 23 hold 960 samples, so the fade in ends exactly at the end of block 23.
        if (block == 22 || block == 23)
        {
            EXPECT_EQ (warmth.getCurrentBlend() == 1.0f, block == 23);
        }
        // The fade out runs over the 24 blocks from 34 to 57 and ends at the end of block 57.
        if (block == 56 || block == 57)
        {
            EXPECT_EQ (warmth.getCurrentBlend() == 0.0f, block == 57);
        }
        // Once fully faded out, the output must equal the input bit for bit.
        if (block >= 58 && block < 64)
        {
            ASSERT_TRUE (identical (wet, dry)) << "block " << block;
        }
    }
}

TEST (WarmthSaturator, BlockLongerThanThePreparedMaximumIsProcessedInPieces)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 64, 2);
    warmth.startAt (0.0f);
    warmth.setAmount (80.0f);
    // The reference fades in from off, with drive gliding from 1 to driveFor (80).
    ReferenceSaturator reference (2, 64, 48000.0, 1.0f, driveFor (80.0f), 0.0f, 1.0f);

    // 150 samples against a prepared maximum of 64, so the saturator has to work through them in
    // pieces of 64, 64 and 22.
    auto wet = noiseBuffer (2, 150, 30, 0.5f);
    auto expected = wet;
    warmth.process (wet);

    // The reference runs the same pieces, so both see identical block boundaries.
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
    // The amount is set before prepare; processing here must leave all three channels untouched.
    warmth.setAmount (50.0f);
    const auto dry = noiseBuffer (3, 64, 40);
    auto wet = dry;
    warmth.process (wet); // not prepared yet
    EXPECT_TRUE (identical (wet, dry));

    warmth.prepare (48000.0, 64, 2);
    // Set again because prepare deactivates the saturator, as the next test checks.
    warmth.setAmount (50.0f);
    warmth.process (wet);
    // Channel 2 lies beyond the two prepared channels and must pass unchanged.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (wet.getSample (2, i), dry.getSample (2, i));
    // Channels 0 and 1 did change, which shows the saturator was active.
    EXPECT_FALSE (identical (wet, dry));
}

TEST (WarmthSaturator, PrepareDeactivatesAndSettlesTheDriveAtItsTarget)
{
    WarmthSaturator warmth;
    warmth.prepare (48000.0, 64, 2);
    warmth.setAmount (100.0f);
    auto buffer = noiseBuffer (2, 64, 50);
    // 16 blocks of 64 give 1024 samples, past the 960-sample drive glide.
    for (int block = 0; block < 16; ++block)
        warmth.process (buffer);
    const float fullDrive = warmth.getTargetDrive();
    ASSERT_EQ (warmth.getCurrentDrive(), fullDrive);

    // Re-preparing at another rate and block size must keep the current drive but reset the target
    // to 1, the drive for amount 0.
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
        // Amounts run from 5 to 95, a new drive target every block, so the drive keeps gliding
        // inside the counted scope.
        warmth.setAmount ((float)(block * 10 + 5));
        warmth.process (buffer);
    }
    EXPECT_EQ (allocations.count(), 0u);
}

// Regression: JUCE's oversampler zeroed its filter states below 1e-8 at the end of every block,
// so at constant settings the output depended on where the host's blocks ended: states passing
// near zero gave differences up to 1.2e-7 in a loud render, and every decaying tail differed.
// The states are no longer zeroed (the processor runs with denormals flushed to zero).
TEST (WarmthSaturator, BlockEndsDoNotZeroTheOversamplersSmallStates)
{
    // Runs with denormals flushed, so states decaying towards zero are handled the same way as in
    // the processor.
    juce::ScopedNoDenormals noDenormals;

    // Noise, then silence in which the filter states decay through 1e-8 towards zero.
    const int total = 8192;
    // Noise fills the first 2048 samples; the rest is cleared below.
    auto input = noiseBuffer (2, total, 70, 0.3f);
    for (int c = 0; c < 2; ++c)
        input.clear (c, 2048, total - 2048);

    // Renders the whole input in blocks of the given size, using a saturator prepared for exactly
    // that size and started at amount 60.
    const auto render = [&input] (int block)
    {
        WarmthSaturator warmth;
        warmth.prepare (48000.0, block, 2);
        warmth.startAt (60.0f);
        auto out = input;
        for (int start = 0; start < total; start += block)
        {
            juce::AudioBuffer<float> piece (out.getArrayOfWritePointers(), 2, start, std::min (block, total - start));
            warmth.process (piece);
        }
        return out;
    };

    // A single 8192-sample block gives the baseline, with no block ends inside it.
    const auto whole = render (total);
    // Sizes such as 3, 7 and 100 leave a shorter last block; every render must match the single
    // block bit for bit.
    for (const int block : {1, 2, 3, 7, 64, 100, 512, 1024})
        EXPECT_TRUE (identical (render (block), whole)) << "blocks of " << block;
}
