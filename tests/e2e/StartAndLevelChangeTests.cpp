// What a host hears at the start of a render and when it moves a level: the first samples after
// preparing are processed as set, whatever the block size, and the input gain, the mix and the
// output gain change without a click.
#include <gtest/gtest.h>

#include "Signals.h"
#include "e2e/HostRunner.h"
#include "e2e/Wav.h"

#include <cmath>

using namespace e2e;

namespace
{
constexpr int rate = 48000;

Wav renderFile (const std::string& input, const std::string& name, const std::vector<std::string>& options)
{
    const auto out = workFile (name + ".wav");
    std::vector<std::string> args{"render", bundlePath(), input, out, "--rate", std::to_string (rate)};
    args.insert (args.end(), options.begin(), options.end());
    const auto r = runHost (args, 300);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    return readWav (out);
}

std::string writeInput (const std::string& name, const std::vector<std::vector<float>>& channels)
{
    const auto path = workFile (name + ".wav");
    writeFile (path, pcm16WavBytes (channels, rate));
    return path;
}

double rmsDb (const std::vector<float>& channel, size_t from, size_t length)
{
    return 20.0 * std::log10 (testhelpers::rms (channel.data() + from, length));
}
} // namespace

// Regression: after preparing, the cut filters started at 20 kHz (the input low-cut a 20 kHz
// high-pass) and the air shelf flat, gliding to their settings: an impulse at the very start
// came back far quieter than the same impulse later, and renders differed with the block size.
TEST (RenderStart, AnImpulseAtTheFirstSampleSoundsLikeOneASecondLater)
{
    const size_t length = 2 * rate;
    const std::vector<float> silent (length, 0.0f);
    const auto first =
        renderFile (writeInput ("impulse-at-0", {testhelpers::impulse (length, 0), silent}), "impulse-at-0-out", {});
    const auto later = renderFile (writeInput ("impulse-at-1s", {testhelpers::impulse (length, rate), silent}),
                                   "impulse-at-1s-out", {});

    const size_t window = rate / 2;
    const double atStart = rmsDb (first.samples[0], 0, window);
    const double afterASecond = rmsDb (later.samples[0], rate, window);
    EXPECT_NEAR (atStart, afterASecond, 0.5);
}

TEST (RenderStart, BlockSizeDoesNotChangeASingleSampleFromTheFirstOn)
{
    const auto input =
        writeInput ("start-noise", {testhelpers::noise (rate / 2, 21, 0.2f), testhelpers::noise (rate / 2, 22, 0.2f)});
    const struct
    {
        const char* name;
        std::vector<std::string> options;
    } settings[] = {
        {"defaults", {}},
        // Every stage away from its construction value: cuts, air at its top, warmth, focus.
        {"bright-air-warmth",
         {"--algorithm", "Bright Hall M", "--set", "colorAir=100", "--set", "colorWarmth=60", "--set",
          "focusStrength=40"}},
    };
    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.name);
        std::vector<Wav> renders;
        for (const int block : {4096, 512, 64, 1})
        {
            auto options = setting.options;
            options.insert (options.end(), {"--block", std::to_string (block), "--tail", "0.5"});
            renders.push_back (
                renderFile (input, std::string ("start-") + setting.name + "-" + std::to_string (block), options));
        }
        for (size_t r = 1; r < renders.size(); ++r)
            for (int c = 0; c < 2; ++c)
            {
                ASSERT_EQ (renders[r].frames(), renders[0].frames());
                for (size_t i = 0; i < renders[0].frames(); ++i)
                    ASSERT_EQ (renders[r].samples[c][i], renders[0].samples[c][i])
                        << "render " << r << ", channel " << c << ", sample " << i;
            }
    }
}

// Regression: the input gain, the mix and the output gain jumped from one block to the next, and
// a step made a click many times larger than anything in the signal before it.
TEST (LevelChanges, AStepOfGainOrMixMakesNoClick)
{
    const size_t length = 2 * rate;
    const auto sine = testhelpers::sine (length, 440.0, rate, testhelpers::dbToGain (-12.0f));
    const auto input = writeInput ("click-sine", {sine, sine});

    const struct
    {
        const char* name;
        const char* change;
    } steps[] = {
        {"mix", "mix=30"},
        {"output-gain", "outputGain=-12"},
        {"input-gain", "inputGain=-12"},
        {"output-gain-up", "outputGain=12"},
    };
    // The change lands on the block that starts at 1 s (blocks of 512).
    const size_t changeAt = (static_cast<size_t> (rate) + 511) / 512 * 512;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto out = renderFile (input, std::string ("click-") + step.name,
                                     {"--block", "512", "--set-at", std::string ("1:") + step.change});
        for (int c = 0; c < 2; ++c)
        {
            const float before = testhelpers::largestStep (out.samples[c], changeAt - rate / 10, changeAt);
            const float after = testhelpers::largestStep (out.samples[c], changeAt, changeAt + rate / 20);
            ASSERT_GT (before, 0.0f);
            // A step up of the output gain is allowed its own gain in the steps that follow.
            const float allowed = step.change == std::string ("outputGain=12") ? 1.5f * 3.98f : 1.5f;
            EXPECT_LE (after / before, allowed) << "channel " << c;
        }
    }
}
