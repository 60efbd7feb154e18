// The engine, its two reverb classes alone, JUCE's juce::Reverb as the yardstick, and the cost
// of applying changed settings.

#include "BenchSignals.h"

#include "reverb/ReverbEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// Per-block figures the table script turns into ns per stereo sample and x real time.
void setBlockCounters (benchmark::State& state, int block, double fs)
{
    state.counters["block"] = block;
    state.counters["fs"] = fs;
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * block);
}

void BM_Engine (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const double fs = static_cast<double> (state.range (1));
    bench::NoiseSource noise;
    auto engine = std::make_unique<ReverbEngine>();
    engine->setEngineSampleRate (fs);
    engine->settings = bench::defaultRecord();
    std::vector<float> outL (static_cast<size_t> (block)), outR (outL.size());
    float* out[] = {outL.data(), outR.data()};

    for (auto _ : state)
    {
        const size_t start = noise.next (block);
        const float* in[] = {noise.left.data() + start, noise.right.data() + start};
        engine->process (in, out, block);
        benchmark::DoNotOptimize (outL.data());
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, block, fs);
}

void BM_JuceReverb (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const double fs = static_cast<double> (state.range (1));
    bench::NoiseSource noise;
    juce::Reverb reverb;
    reverb.setSampleRate (fs);
    reverb.setParameters (juce::Reverb::Parameters());
    std::vector<float> bufL (static_cast<size_t> (block)), bufR (bufL.size());

    for (auto _ : state)
    {
        // juce::Reverb works in place: each block starts from fresh noise, as the engine's does.
        const size_t start = noise.next (block);
        std::memcpy (bufL.data(), noise.left.data() + start, sizeof (float) * static_cast<size_t> (block));
        std::memcpy (bufR.data(), noise.right.data() + start, sizeof (float) * static_cast<size_t> (block));
        reverb.processStereo (bufL.data(), bufR.data(), block);
        benchmark::DoNotOptimize (bufL.data());
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, block, fs);
}

// Runs one reverb object, set up by the engine for the default record, over 512-sample blocks
// with flush-to-zero on, as the engine runs it.
template <typename Reverb> void runReverbObject (benchmark::State& state, Reverb& reverb)
{
    const int block = 512;
    bench::NoiseSource noise;
    std::vector<float> outL (static_cast<size_t> (block)), outR (outL.size());
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        const size_t start = noise.next (block);
        reverb.processStereo (noise.left.data() + start, noise.right.data() + start, outL.data(), outR.data(), block);
        benchmark::DoNotOptimize (outL.data());
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, block, 48000.0);
}

// An engine whose record has been applied, so its objects carry the default set-up.
std::unique_ptr<ReverbEngine> preparedEngine()
{
    auto engine = std::make_unique<ReverbEngine>();
    engine->setEngineSampleRate (48000.0);
    engine->settings = bench::defaultRecord();
    engine->process (nullptr, nullptr, 0);
    return engine;
}

void BM_EarlyReflections (benchmark::State& state)
{
    auto engine = preparedEngine();
    runReverbObject (state, const_cast<reverb::earlyref_f&> (engine->getEarly()));
}

void BM_LateReverb (benchmark::State& state)
{
    auto engine = preparedEngine();
    runReverbObject (state, const_cast<reverb::zrev2_f&> (engine->getLate()));
}

// Applying a decay change (coefficients only): timed per application, in a zero-length process
// call as the processor makes it.
void BM_SettingsChangeCoefficients (benchmark::State& state)
{
    auto engine = preparedEngine();
    bool flip = false;
    for (auto _ : state)
    {
        flip = !flip;
        engine->settings.decaySeconds = flip ? 2.6f : 2.5f;
        engine->settings.version = engine->settings.version % 99998 + 1;
        engine->process (nullptr, nullptr, 0);
        benchmark::ClobberMemory();
    }
}

// A room-size change restarts the reverb: its tail fades out over blocks, and the block in which
// the fade-out ends re-sizes the delay memory and starts the fade-in. Untimed, the size is changed
// and the fade-out run through; timed is the next 512-sample block, which re-sizes at its start
// and processes its samples; untimed again, the fade-in runs out.
void BM_SettingsChangeSize (benchmark::State& state)
{
    const int block = 512;
    bench::NoiseSource noise;
    auto engine = preparedEngine();
    std::vector<float> outL (static_cast<size_t> (block)), outR (outL.size());
    float* out[] = {outL.data(), outR.data()};
    auto run = [&] (int n)
    {
        const size_t start = noise.next (n);
        const float* in[] = {noise.left.data() + start, noise.right.data() + start};
        engine->process (in, out, n);
    };
    bool flip = false;
    auto changeSize = [&]
    {
        flip = !flip;
        engine->settings.size = flip ? 0.7f : 0.68f;
        engine->settings.version = engine->settings.version % 99998 + 1;
    };

    // The fade-out's length: the samples processed before the call that applies the record.
    changeSize();
    int fadeOut = 0;
    for (run (0); engine->getAppliedVersion() != engine->settings.version; ++fadeOut)
        run (1);
    --fadeOut;
    while (engine->isRestarting())
        run (block);

    for (auto _ : state)
    {
        state.PauseTiming();
        changeSize();
        for (int left = fadeOut; left > 0; left -= block)
            run (std::min (left, block));
        if (engine->getAppliedVersion() == engine->settings.version)
            state.SkipWithError ("the size change was applied before its fade-out ended");
        state.ResumeTiming();

        run (block);
        benchmark::ClobberMemory();

        state.PauseTiming();
        if (engine->getAppliedVersion() != engine->settings.version)
            state.SkipWithError ("the timed block did not apply the size change");
        while (engine->isRestarting())
            run (block);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK (BM_Engine)->ArgsProduct ({{64, 512, 4096}, {48000}});
BENCHMARK (BM_JuceReverb)->ArgsProduct ({{64, 512, 4096}, {48000}});
BENCHMARK (BM_JuceReverb)->ArgsProduct ({{512}, {44100, 96000}});
BENCHMARK (BM_EarlyReflections);
BENCHMARK (BM_LateReverb);
BENCHMARK (BM_SettingsChangeSize)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SettingsChangeCoefficients)->Unit (benchmark::kMicrosecond);
