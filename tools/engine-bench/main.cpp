// Measures the reverb engine's processing time per second of stereo audio: noise through the
// engine in host-sized blocks with the record the processor derives from its parameter
// defaults, once with unchanged settings and once with the decay moving on every block.
//
// Usage: selvane-engine-bench [sampleRate=48000] [blockSize=512] [seconds=20]

#include "reverb/ReverbEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
ReverbSettings defaultRecord()
{
    ReverbSettings s;
    writeReverbSettings (s, ReverbParameterValues{});
    s.version = 1;
    return s;
}

// Seconds of processing time for `seconds` of audio; best of three runs.
double measure (double fs, int block, double seconds, bool moveDecay)
{
    const int total = static_cast<int> (fs * seconds);
    std::vector<float> inL (static_cast<size_t> (block)), inR (inL.size()), outL (inL.size()), outR (inL.size());
    std::minstd_rand random (1);
    std::uniform_real_distribution<float> uniform (-0.25f, 0.25f);

    double best = 1e30;
    for (int run = 0; run < 3; ++run)
    {
        auto engine = std::make_unique<ReverbEngine>();
        engine->setEngineSampleRate (fs);
        engine->settings = defaultRecord();
        double elapsed = 0.0;
        for (int done = 0, blockIndex = 0; done < total; done += block, ++blockIndex)
        {
            const int n = std::min (block, total - done);
            for (int i = 0; i < n; ++i)
            {
                inL[static_cast<size_t> (i)] = uniform (random);
                inR[static_cast<size_t> (i)] = uniform (random);
            }
            if (moveDecay)
            {
                engine->settings.decaySeconds = 2.0f + 0.001f * static_cast<float> (blockIndex % 1000);
                engine->settings.version = blockIndex % 99998 + 2;
            }
            const float* in[] = {inL.data(), inR.data()};
            float* out[] = {outL.data(), outR.data()};
            const auto start = std::chrono::steady_clock::now();
            engine->process (in, out, n);
            elapsed += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        }
        best = std::min (best, elapsed);
    }
    return best;
}

constexpr const char* usageLine = "usage: selvane-engine-bench [sampleRate] [blockSize] [seconds]\n";

// The argument as a number, or the usage and exit 2: "48k" is not read as 48.
double numberArgument (const char* text, double lowest, double highest)
{
    char* end = nullptr;
    const double value = std::strtod (text, &end);
    if (end == text || *end != '\0' || !(value >= lowest && value <= highest))
    {
        std::fprintf (stderr, "selvane-engine-bench: %s is not a number from %g to %g\n%s", text, lowest, highest,
                      usageLine);
        std::exit (2);
    }
    return value;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && (std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0))
    {
        std::fputs (usageLine, stdout);
        return 0;
    }
    if (argc > 4)
    {
        std::fprintf (stderr, "selvane-engine-bench: too many arguments\n%s", usageLine);
        return 2;
    }
    const double fs = argc > 1 ? numberArgument (argv[1], 8000.0, 384000.0) : 48000.0;
    const double blockValue = argc > 2 ? numberArgument (argv[2], 1.0, 65536.0) : 512.0;
    const double seconds = argc > 3 ? numberArgument (argv[3], 0.001, 86400.0) : 20.0;
    const int block = static_cast<int> (blockValue);
    if (static_cast<double> (block) != blockValue)
    {
        std::fprintf (stderr, "selvane-engine-bench: the block size is a whole number\n%s", usageLine);
        return 2;
    }

    for (const bool moving : {false, true})
    {
        const double cost = measure (fs, block, seconds, moving);
        std::printf ("%s: %.1f ms per second of %.0f Hz stereo audio (%.2f %% of one core), blocks of %d\n",
                     moving ? "decay moving every block" : "settings unchanged", 1000.0 * cost / seconds, fs,
                     100.0 * cost / seconds, block);
    }
    return 0;
}
