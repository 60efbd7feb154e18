// Every hall algorithm rendered through the built bundle, as a host plays it: noise at
// -20 dBFS RMS for 2 s, then 10 s of silence, at three sample rates and four block sizes.
#include <gtest/gtest.h>

#include "Signals.h"
#include "e2e/HostRunner.h"
#include "e2e/Wav.h"

#include <cmath>
#include <map>

using namespace e2e;

namespace
{
const char* const algorithmNames[] = {
    "Concert Hall S", "Concert Hall M", "Concert Hall L", "Bright Hall S",  "Bright Hall M",  "Bright Hall L",
    "Dirty Hall S",   "Dirty Hall M",   "Dirty Hall L",   "Chaotic Hall S", "Chaotic Hall M", "Chaotic Hall L",
    "Vocal Hall S",   "Vocal Hall M",   "Vocal Hall L",   "Synth Hall S",   "Synth Hall M",   "Synth Hall L",
    "Cathedral S",    "Cathedral M",    "Cathedral L",    "Palace S",       "Palace M",       "Palace L",
};

// Two seconds of stereo noise at -20 dBFS RMS from the first sample on. One file per test, as
// ctest runs the tests in parallel processes.
std::string noiseInput (int rate, int algorithm)
{
    static std::map<int, std::string> files;
    auto& path = files[rate];
    if (path.empty())
    {
        const auto frames = static_cast<size_t> (2 * rate);
        const std::vector<std::vector<float>> channels{testhelpers::noise (frames, 11, 0.1f),
                                                       testhelpers::noise (frames, 12, 0.1f)};
        path = workFile ("algorithm-" + std::to_string (algorithm) + "-noise-" + std::to_string (rate) + ".wav");
        writeFile (path, pcm16WavBytes (channels, rate));
    }
    return path;
}

Wav render (int algorithm, int rate, int block)
{
    const auto out = workFile ("algorithm-" + std::to_string (algorithm) + "-" + std::to_string (rate) + "-" +
                               std::to_string (block) + ".wav");
    const auto r =
        runHost ({"render", bundlePath(), noiseInput (rate, algorithm), out, "--rate", std::to_string (rate), "--block",
                  std::to_string (block), "--algorithm", std::to_string (algorithm), "--tail", "10"},
                 300);
    EXPECT_EQ (r.exitCode, 0) << r.err;
    return readWav (out);
}
} // namespace

class AlgorithmRender : public ::testing::TestWithParam<int>
{
};

TEST_P (AlgorithmRender, FiniteBoundedDecayingAndIndependentOfBlockSize)
{
    const int algorithm = GetParam();
    for (const int rate : {44100, 48000, 96000})
    {
        std::vector<Wav> renders;
        for (const int block : {1, 64, 512, 4096})
        {
            SCOPED_TRACE (testing::Message()
                          << algorithmNames[algorithm] << " at " << rate << " Hz, blocks of " << block);
            renders.push_back (render (algorithm, rate, block));
            const auto& wav = renders.back();
            ASSERT_EQ (wav.channels, 2);
            ASSERT_EQ (wav.frames(), static_cast<size_t> (12 * rate));

            for (const auto& channel : wav.samples)
            {
                EXPECT_TRUE (testhelpers::allFinite (channel));
                EXPECT_EQ (testhelpers::countSubnormal (channel.data(), channel.size()), 0u);
                EXPECT_LT (testhelpers::peak (channel), testhelpers::dbToGain (6.0f));

                // The tail decays: each second of silence is quieter than the one before (once
                // the input has ended), and the last is at least 30 dB below the first.
                const auto seconds =
                    testhelpers::windowedRmsDb (channel.data(), channel.size(), static_cast<size_t> (rate));
                ASSERT_EQ (seconds.size(), 12u);
                EXPECT_GT (seconds[1], -40.0); // the reverb sounds
                for (size_t s = 3; s < seconds.size(); ++s)
                    EXPECT_LT (seconds[s], seconds[s - 1] + 0.5) << "second " << s;
                EXPECT_LT (seconds[11], seconds[2] - 30.0);
            }
        }

        // From the first sample on, the chain does not depend on how the host cuts the stream
        // into blocks: every smoothed stage starts at its setting after preparing.
        for (size_t r = 1; r < renders.size(); ++r)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < rate; ++i)
                    ASSERT_EQ (renders[r].samples[c][i], renders[0].samples[c][i])
                        << algorithmNames[algorithm] << " at " << rate << " Hz, render " << r << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (AllHalls, AlgorithmRender, ::testing::Range (0, 24),
                          [] (const ::testing::TestParamInfo<int>& param)
                          {
                              std::string name = algorithmNames[param.param];
                              for (auto& ch : name)
                                  if (ch == ' ')
                                      ch = '_';
                              return name;
                          });
