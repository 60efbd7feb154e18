// The processor's signal blocks alone and the whole processBlock, in-process.

#include "BenchSignals.h"

#include "processor/SelvaneAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One block size shared by runBlocks and the processor's prepareToPlay.
constexpr int blockSize = 512;

void setBlockCounters (benchmark::State& state, int block, double fs)
{
    state.counters["block"] = block;
    state.counters["fs"] = fs;
    // Items counted per sample, so the reported rate is samples per second, read together with the
    // block and fs counters.
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * block);
}

// Refills a stereo block from the noise and hands it to `run` each iteration.
template <typename Run> void runBlocks (benchmark::State& state, double fs, Run&& run)
{
    bench::NoiseSource noise;
    juce::AudioBuffer<float> buffer (2, blockSize);
    // Flush-to-zero stays on for the timed loop only.
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        // Processing is in place, so the buffer is refilled from fresh noise before every block.
        const size_t start = noise.next (blockSize);
        buffer.copyFrom (0, 0, noise.left.data() + start, blockSize);
        buffer.copyFrom (1, 0, noise.right.data() + start, blockSize);
        run (buffer);
        // Stops the optimiser from dropping processing whose output is never read.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    setBlockCounters (state, blockSize, fs);
}

void BM_LowCut (benchmark::State& state)
{
    LowCutFilter filter;
    // Prepared for 48 kHz, stereo, as the counters report.
    filter.prepare (48000.0, 2);
    filter.setCutoffTarget (100.0f);
    runBlocks (state, 48000.0, [&] (auto& b) { filter.process (b); });
}

void BM_HighCut (benchmark::State& state)
{
    HighCutFilter filter;
    filter.prepare (48000.0, 2);
    filter.setCutoffTarget (12000.0f);
    runBlocks (state, 48000.0, [&] (auto& b) { filter.process (b); });
}

// A cutoff that keeps gliding: a new target every block, so every sample remakes coefficients.
void BM_LowCutGliding (benchmark::State& state)
{
    LowCutFilter filter;
    filter.prepare (48000.0, 2);
    bool flip = false;
    runBlocks (state, 48000.0,
               [&] (auto& b)
               {
                   // The target alternates between 80 and 120 Hz, so the filter never settles.
                   flip = !flip;
                   filter.setCutoffTarget (flip ? 120.0f : 80.0f);
                   filter.process (b);
               });
}

void BM_FocusDucker (benchmark::State& state)
{
    FocusDucker ducker;
    ducker.prepare (48000.0, 2);
    ducker.setParameters (-30.0f, 4.0f, 1.0f, 150.0f);
    juce::AudioBuffer<float> key (2, blockSize);
    // The key signal comes from its own noise source with a shorter length, so it advances and
    // wraps independently of the main signal.
    bench::NoiseSource keyNoise (1 << 16);
    runBlocks (state, 48000.0,
               [&] (auto& b)
               {
                   // The key is refilled each block alongside the signal.
                   const size_t start = keyNoise.next (blockSize);
                   key.copyFrom (0, 0, keyNoise.left.data() + start, blockSize);
                   key.copyFrom (1, 0, keyNoise.right.data() + start, blockSize);
                   ducker.process (b, key);
               });
}

void BM_AirShelf (benchmark::State& state)
{
    AirShelf shelf;
    shelf.prepare (48000.0, 2);
    shelf.setGainTarget (6.0f);
    runBlocks (state, 48000.0, [&] (auto& b) { shelf.process (b); });
}

void BM_Warmth (benchmark::State& state)
{
    WarmthSaturator warmth;
    // Unlike the filters, the saturator is also prepared with the block size.
    warmth.prepare (48000.0, blockSize, 2);
    warmth.setAmount (50.0f);
    runBlocks (state, 48000.0, [&] (auto& b) { warmth.process (b); });
}

// The plain value is converted to 0..1 through the parameter's own range before it is set.
void setParameter (SelvaneAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// The whole chain at the parameter defaults; args: sample rate, warmth on, focus on.
void BM_Processor (benchmark::State& state)
{
    const double fs = static_cast<double> (state.range (0));
    auto processor = std::make_unique<SelvaneAudioProcessor>();
    // A nonzero range(1) sets warmth to 50, and a nonzero range(2) sets focus to 50; otherwise
    // each is 0.
    setParameter (*processor, "colorWarmth", state.range (1) != 0 ? 50.0f : 0.0f);
    setParameter (*processor, "focusStrength", state.range (2) != 0 ? 50.0f : 0.0f);
    // The bus layout and rate are set before prepareToPlay, which receives the same fs and block
    // size.
    processor->setPlayConfigDetails (2, 2, fs, blockSize);
    processor->prepareToPlay (fs, blockSize);
    juce::MidiBuffer midi;
    runBlocks (state, fs, [&] (auto& b) { processor->processBlock (b, midi); });
    processor->releaseResources();
}
} // namespace

BENCHMARK (BM_LowCut);
BENCHMARK (BM_HighCut);
BENCHMARK (BM_LowCutGliding);
BENCHMARK (BM_FocusDucker);
BENCHMARK (BM_AirShelf);
BENCHMARK (BM_Warmth);
// Each sample rate runs with both warmth and focus off, then with warmth alone on, then with focus
// alone on.
BENCHMARK (BM_Processor)->ArgsProduct ({{44100, 48000, 96000}, {0}, {0}});
BENCHMARK (BM_Processor)->ArgsProduct ({{44100, 48000, 96000}, {1}, {0}});
BENCHMARK (BM_Processor)->ArgsProduct ({{44100, 48000, 96000}, {0}, {1}});
