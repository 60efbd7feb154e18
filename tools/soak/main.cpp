// selvane-soak: a long, unattended run of the processor under a hostile but legal host.
//
// Program-like input (noise bursts of random level and length separated by silence) is processed
// in blocks of random size between 0 and the prepared maximum, while every parameter is set to
// random normalised values at random blocks, as host automation does on the audio thread. The
// run reports the output's peak, non-finite and subnormal samples, the heap allocations made on
// the audio thread (split into those of the designed re-sizing path, a change of "roomSize",
// "verbAlgo", "wanderHz" or "preDelay" and the reverb's restart that follows it, and all others)
// and the resident memory at the start
// and the end. The exit code is 0 only when the output stayed finite and free of subnormal
// values, no allocation happened outside the re-sizing path and the memory did not grow.
//
// With --hostile F, a share F of the changes write a value no parameter range allows (NaN, ±inf,
// −0.5, 1.5, ±1e30, the smallest subnormal), as a host may. A second processor then gets the same
// audio and changes with every value replaced by what the plug-in reads it as (limited to 0..1,
// a NaN read as the parameter's default); the run also fails when the two outputs differ by more
// than 1e-6.
//
// usage: selvane-soak [--wall-seconds W] [--audio-seconds A] [--rate R] [--max-block N]
//                     [--seed S] [--max-growth-mb M] [--hostile F] [--json]
// It renders until both limits given are reached (default: 60 s of wall-clock time).

#include "AllocationCounter.h"
#include "HostileValues.h"
#include "processor/SelvaneAudioProcessor.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace
{
struct Options
{
    double wallSeconds = -1.0;
    double audioSeconds = -1.0;
    double rate = 48000.0;
    int maxBlock = 2048;
    unsigned seed = 1;
    double maxGrowthMb = 16.0;
    double hostileShare = 0.0;
    bool json = false;
};

constexpr const char* usageLine = "usage: selvane-soak [--wall-seconds W] [--audio-seconds A] [--rate R] "
                                  "[--max-block N] [--seed S] [--max-growth-mb M] [--hostile F] [--json]\n";

[[noreturn]] void usage (const char* problem)
{
    std::fprintf (stderr, "selvane-soak: %s\n%s", problem, usageLine);
    std::exit (2);
}

double numberArgument (int& i, int argc, char** argv)
{
    if (i + 1 >= argc)
        usage ("an option needs a value");
    char* end = nullptr;
    const double value = std::strtod (argv[++i], &end);
    if (end == argv[i] || *end != '\0' || !std::isfinite (value) || value < 0.0)
        usage ("option values are non-negative numbers");
    return value;
}

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
        {
            std::fputs (usageLine, stdout);
            std::exit (0);
        }
        if (a == "--wall-seconds")
            o.wallSeconds = numberArgument (i, argc, argv);
        else if (a == "--audio-seconds")
            o.audioSeconds = numberArgument (i, argc, argv);
        else if (a == "--rate")
            o.rate = numberArgument (i, argc, argv);
        else if (a == "--max-block")
            o.maxBlock = static_cast<int> (numberArgument (i, argc, argv));
        else if (a == "--seed")
            o.seed = static_cast<unsigned> (numberArgument (i, argc, argv));
        else if (a == "--max-growth-mb")
            o.maxGrowthMb = numberArgument (i, argc, argv);
        else if (a == "--hostile")
            o.hostileShare = numberArgument (i, argc, argv);
        else if (a == "--json")
            o.json = true;
        else
            usage (("unknown argument " + a).c_str());
    }
    if (o.wallSeconds < 0.0 && o.audioSeconds < 0.0)
        o.wallSeconds = 60.0;
    if (o.rate < 8000.0 || o.rate > 384000.0 || o.maxBlock < 1 || o.maxBlock > 65536)
        usage ("rate 8000 to 384000, max block 1 to 65536");
    if (o.hostileShare > 1.0)
        usage ("the hostile share lies between 0 and 1");
    return o;
}

double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool isSubnormal (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }

// Noise bursts with a random level (-50 to -6 dBFS RMS) and a short fade, separated by
// silences; lengths from 20 ms to 3 s.
class ProgramSource
{
public:
    ProgramSource (unsigned seed, double rate) : random (seed), sampleRate (rate) { nextSegment(); }

    void fill (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            if (remaining == 0)
                nextSegment();
            --remaining;
            float left = 0.0f, right = 0.0f;
            if (level > 0.0f)
            {
                const float fade = std::min (1.0f, static_cast<float> (std::min (position, remaining)) / 64.0f);
                left = level * fade * uniform (random);
                right = level * fade * uniform (random);
            }
            ++position;
            block.setSample (0, i, left);
            if (block.getNumChannels() > 1)
                block.setSample (1, i, right);
        }
    }

private:
    std::mt19937 random;
    std::uniform_real_distribution<float> uniform{-1.7320508f, 1.7320508f}; // unit RMS
    double sampleRate;
    long remaining = 0, position = 0;
    float level = 0.0f;
    bool burst = false;

    void nextSegment()
    {
        burst = !burst;
        std::uniform_real_distribution<double> seconds (0.02, 3.0);
        std::uniform_real_distribution<float> db (-50.0f, -6.0f);
        remaining = std::max (1L, static_cast<long> (seconds (random) * sampleRate));
        position = 0;
        level = burst ? std::pow (10.0f, db (random) / 20.0f) : 0.0f;
    }
};

bool resizesByDesign (const juce::String& id)
{
    return id == "roomSize" || id == "verbAlgo" || id == "wanderHz" || id == "preDelay";
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    SelvaneAudioProcessor processor;
    auto& parameters = processor.getParameters();
    std::mt19937 random (options.seed);
    ProgramSource source (options.seed + 1u, options.rate);

    processor.setRateAndBufferSizeDetails (options.rate, options.maxBlock);
    processor.prepareToPlay (options.rate, options.maxBlock);

    // In hostile mode, the twin that gets each value as the plug-in reads it.
    const bool hostile = options.hostileShare > 0.0;
    std::unique_ptr<SelvaneAudioProcessor> twin;
    if (hostile)
    {
        twin = std::make_unique<SelvaneAudioProcessor>();
        twin->setRateAndBufferSizeDetails (options.rate, options.maxBlock);
        twin->prepareToPlay (options.rate, options.maxBlock);
    }
    juce::AudioBuffer<float> twinIo (2, options.maxBlock);
    long long hostileChanges = 0;
    double maxTwinDifference = 0.0;

    juce::AudioBuffer<float> io (2, options.maxBlock);
    juce::MidiBuffer midi;

    long long frames = 0, blocks = 0, nonFinite = 0, subnormal = 0, parameterChanges = 0;
    long long designedAllocations = 0, otherAllocations = 0, blocksWithOtherAllocations = 0;
    float peak = 0.0f;
    double peakSecond = 0.0;
    bool designedChangePending = false;

    double startMb = -1.0, maxMb = 0.0;
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count(); };
    const auto warmUpFrames = static_cast<long long> (options.rate * 10.0);
    auto done = [&]
    {
        const bool wallDone = options.wallSeconds < 0.0 || elapsed() >= options.wallSeconds;
        const bool audioDone =
            options.audioSeconds < 0.0 || static_cast<double> (frames) >= options.audioSeconds * options.rate;
        return wallDone && audioDone;
    };

    std::uniform_int_distribution<int> blockSize (0, options.maxBlock);
    std::uniform_int_distribution<int> anyParameter (0, parameters.size() - 1);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    while (!done())
    {
        for (int chunk = 0; chunk < 256; ++chunk)
        {
            // Automation arrives with the block, on the audio thread: most blocks carry none,
            // some one or a few changes. "verbAlgo" rewrites 18 parameters, so it comes rarely.
            const int n = blockSize (random);
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, n);
            source.fill (block);
            juce::AudioBuffer<float> twinBlock (twinIo.getArrayOfWritePointers(), 2, n);
            if (hostile)
                for (int c = 0; c < 2; ++c)
                    twinBlock.copyFrom (c, 0, block, c, 0, n);

            testhelpers::ScopedAllocationCount allocations;
            bool designed = false;
            if (unit (random) < 0.25f)
            {
                const int changes = 1 + static_cast<int> (unit (random) * 3.0f);
                for (int k = 0; k < changes; ++k)
                {
                    auto* parameter = parameters[anyParameter (random)];
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                    const auto id = ranged != nullptr ? ranged->getParameterID() : juce::String();
                    if (id == "verbAlgo" && unit (random) > 0.05f)
                        continue;
                    designed = designed || resizesByDesign (id);
                    float value = unit (random);
                    if (hostile && unit (random) < static_cast<float> (options.hostileShare))
                    {
                        value = testhelpers::hostileValues[static_cast<size_t> (random() %
                                                                                testhelpers::hostileValues.size())];
                        ++hostileChanges;
                    }
                    parameter->setValueNotifyingHost (value);
                    if (hostile)
                        twin->getParameters()[parameter->getParameterIndex()]->setValueNotifyingHost (
                            testhelpers::documentedReading (*parameter, value));
                    ++parameterChanges;
                }
            }
            const bool restartingBefore = processor.getEngine().isRestarting();
            processor.processBlock (block, midi);
            const auto count = static_cast<long long> (allocations.count());
            const bool restarting = restartingBefore || processor.getEngine().isRestarting();

            if (hostile)
            {
                twin->processBlock (twinBlock, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        maxTwinDifference = std::max (
                            maxTwinDifference,
                            static_cast<double> (std::abs (block.getSample (c, i) - twinBlock.getSample (c, i))));
            }

            // A change takes effect in the next block that has samples; one that restarts the
            // reverb re-sizes memory when the restart's fade-out ends, blocks later.
            designedChangePending = designedChangePending || designed;
            if (designedChangePending || restarting)
                designedAllocations += count;
            else if (count > 0)
            {
                otherAllocations += count;
                ++blocksWithOtherAllocations;
            }
            if (n > 0)
                designedChangePending = false;

            for (int c = 0; c < 2; ++c)
            {
                const float* data = block.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                {
                    const float x = data[i];
                    if (!std::isfinite (x))
                        ++nonFinite;
                    else
                    {
                        if (isSubnormal (x))
                            ++subnormal;
                        if (std::abs (x) > peak)
                        {
                            peak = std::abs (x);
                            peakSecond = static_cast<double> (frames + i) / options.rate;
                        }
                    }
                }
            }
            frames += n;
            ++blocks;
        }

        if (startMb < 0.0 && frames >= warmUpFrames)
            startMb = residentMegabytes();
        maxMb = std::max (maxMb, residentMegabytes());
    }

    const double endMb = residentMegabytes();
    if (startMb < 0.0)
        startMb = endMb;
    const double growth = endMb - startMb;
    const double peakDb = peak > 0.0f ? 20.0 * std::log10 (static_cast<double> (peak)) : -999.0;
    const bool pass = nonFinite == 0 && subnormal == 0 && otherAllocations == 0 && growth <= options.maxGrowthMb &&
                      maxTwinDifference <= 1.0e-6;

    if (options.json)
        std::printf ("{\"audioSeconds\": %.1f, \"wallSeconds\": %.1f, \"blocks\": %lld, \"parameterChanges\": %lld, "
                     "\"peak\": %.6g, \"peakDbfs\": %.2f, \"peakAtSecond\": %.3f, \"nonFinite\": %lld, "
                     "\"subnormal\": %lld, \"designedAllocations\": %lld, \"otherAllocations\": %lld, "
                     "\"blocksWithOtherAllocations\": %lld, \"residentStartMb\": %.1f, \"residentEndMb\": %.1f, "
                     "\"residentMaxMb\": %.1f, \"hostileChanges\": %lld, \"maxTwinDifference\": %.6g, \"pass\": %s}\n",
                     static_cast<double> (frames) / options.rate, elapsed(), blocks, parameterChanges,
                     static_cast<double> (peak), peakDb, peakSecond, nonFinite, subnormal, designedAllocations,
                     otherAllocations, blocksWithOtherAllocations, startMb, endMb, maxMb, hostileChanges,
                     maxTwinDifference, pass ? "true" : "false");
    else
        std::printf ("soak: %.1f s of audio at %.0f Hz in %.1f s, %lld blocks (0 to %d samples), %lld parameter "
                     "changes\n"
                     "peak %.6g (%.2f dBFS) at %.3f s; non-finite samples %lld; subnormal samples %lld\n"
                     "audio-thread allocations: %lld on the re-sizing path, %lld elsewhere (%lld blocks)\n"
                     "resident memory: %.1f MB at the start, %.1f MB at the end, %.1f MB at most\n",
                     static_cast<double> (frames) / options.rate, options.rate, elapsed(), blocks, options.maxBlock,
                     parameterChanges, static_cast<double> (peak), peakDb, peakSecond, nonFinite, subnormal,
                     designedAllocations, otherAllocations, blocksWithOtherAllocations, startMb, endMb, maxMb);
    if (!options.json && hostile)
        std::printf ("hostile values: %lld changes; largest difference from the twin given the values as read: %.6g\n",
                     hostileChanges, maxTwinDifference);
    if (!options.json)
        std::printf ("soak: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
