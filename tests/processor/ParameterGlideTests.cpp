// Parameter changes while a tone plays, through the whole processor: the cut filters, the air
// shelf, the warmth and the levels glide or fade per sample over fixed times, so a change makes
// no click and a render does not depend on the host's block size.
#include <gtest/gtest.h>

#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
// A block boundary at every block size used here (1.536 s at 48 kHz).
constexpr int changeAt = 73728;

struct Change
{
    const char* id;
    float from, to;
};

void set (SelvaneAudioProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// A -12 dBFS 440 Hz tone on both channels through a processor that starts at the changes' "from"
// values and takes their "to" values at the block that starts at changeAt (or, with held, runs
// at the "to" values throughout).
juce::AudioBuffer<float> render (const std::vector<Change>& changes, int blockSize, int length, bool held = false)
{
    SelvaneAudioProcessor p;
    for (const auto& c : changes)
        set (p, c.id, held ? c.to : c.from);
    p.prepareToPlay (rate, blockSize);

    const auto tone = testhelpers::sine (static_cast<size_t> (length), 440.0, rate, 0.25f);
    juce::AudioBuffer<float> out (2, length);
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, tone.data(), length);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        if (start == changeAt && !held)
            for (const auto& c : changes)
                set (p, c.id, c.to);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
        p.processBlock (block, midi);
    }
    return out;
}

float largestStep (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    float largest = 0.0f;
    for (int i = from; i < to; ++i)
        largest = std::max (largest, std::abs (b.getSample (channel, i) - b.getSample (channel, i - 1)));
    return largest;
}
} // namespace

// Regressions: a cut step put a one-sample spike on the right channel (eqHiCut 6000 to 18000 Hz:
// a step 9 times the tone's largest), the warmth switched in and out at once, and at blocks of 1
// a level change was a step. The step ratio is the largest sample-to-sample step in the 100 ms
// after the change over the largest in the 200 ms before, on the worse channel. Where a change
// raises the level (the warmth's drive has no make-up gain), the steps of a render held at the
// new value count as "before" too: the steps may grow to the new level, but not beyond it.
TEST (ParameterGlides, ChangesMakeNoClick)
{
    const struct
    {
        Change change;
        int blockSize;
        bool levelRises;
    } cases[] = {
        {{"eqHiCut", 6000.0f, 18000.0f}, 512, false},
        {{"eqHiCut", 18000.0f, 6000.0f}, 512, false},
        {{"inHiCut", 18000.0f, 6000.0f}, 512, false},
        {{"eqLoCut", 20.0f, 300.0f}, 512, false},
        {{"inLoCut", 300.0f, 20.0f}, 512, false},
        {{"eqLoCut", 1000.0f, 20.0f}, 512, true},
        {{"colorWarmth", 100.0f, 0.0f}, 512, false},
        {{"colorWarmth", 0.0f, 100.0f}, 512, true},
        {{"colorAir", 0.0f, 100.0f}, 512, true},
        {{"outputGain", 0.0f, -12.0f}, 1, false},
        {{"mix", 100.0f, 0.0f}, 1, false},
        {{"mix", 0.0f, 100.0f}, 1, true},
        {{"inputGain", 0.0f, 12.0f}, 1, true},
    };

    const int before = static_cast<int> (0.2 * rate), after = static_cast<int> (0.1 * rate);
    const int length = changeAt + after;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (::testing::Message() << tc.change.id << " " << tc.change.from << " to " << tc.change.to
                                           << ", blocks of " << tc.blockSize);
        const auto out = render ({tc.change}, tc.blockSize, length);
        const auto settled = tc.levelRises ? render ({tc.change}, tc.blockSize, length, true) : out;
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            float reference = largestStep (out, c, changeAt - before + 1, changeAt);
            if (tc.levelRises)
                reference = std::max (reference, largestStep (settled, c, changeAt, length));
            worst = std::max (worst, largestStep (out, c, changeAt, length) / reference);
        }
        EXPECT_LE (worst, 1.5f);
    }
}

// Regression: the air shelf glided one step per block and the levels ramped across one block,
// so the same changes gave renders up to 0.5 apart at different block sizes.
TEST (ParameterGlides, ARenderWithChangesIsTheSameAtEveryBlockSize)
{
    const std::vector<Change> changes = {
        {"inputGain", 0.0f, 3.0f},   {"mix", 100.0f, 40.0f},         {"outputGain", 0.0f, -8.0f},
        {"colorAir", 0.0f, 80.0f},   {"colorWarmth", 0.0f, 70.0f},   {"eqHiCut", 12000.0f, 5000.0f},
        {"eqLoCut", 100.0f, 400.0f}, {"inHiCut", 20000.0f, 8000.0f}, {"inLoCut", 20.0f, 200.0f},
    };
    const int length = changeAt + static_cast<int> (0.15 * rate);
    const auto reference = render (changes, 512, length);
    for (int blockSize : {1, 64, 4096})
    {
        SCOPED_TRACE (blockSize);
        const auto out = render (changes, blockSize, length);
        float largest = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                largest = std::max (largest, std::abs (out.getSample (c, i) - reference.getSample (c, i)));
        EXPECT_LE (largest, 1.0e-6f);
    }
}
