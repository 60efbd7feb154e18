// The processor under a host's threads at once: the audio thread processes while the message
// thread moves parameters (and pumps its messages) and a background thread saves and restores
// the state. Run under ThreadSanitizer (SELVANE_SANITIZE=thread) these show the handovers are
// free of data races; in every build the output stays finite.
#include <gtest/gtest.h>

#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <atomic>
#include <random>
#include <thread>

namespace
{
// Processes blocks of noise on its own thread until stopped; counts blocks and bad samples.
class AudioThread
{
public:
    AudioThread (SelvaneAudioProcessor& processor, int blockSize)
        : p (processor), thread ([this, blockSize] { run (blockSize); })
    {
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }
    int blocks() const { return processed.load(); }
    int nonFinite() const { return bad.load(); }

private:
    SelvaneAudioProcessor& p;
    std::atomic<bool> running{true};
    std::atomic<int> processed{0}, bad{0};
    std::thread thread;

    void run (int blockSize)
    {
        const auto noise = testhelpers::noise (static_cast<size_t> (blockSize), 21, 0.1f);
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, noise.data(), blockSize);
            p.processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                if (!testhelpers::allFinite (block.getReadPointer (c), static_cast<size_t> (blockSize)))
                    ++bad;
            ++processed;
        }
    }
};

void waitForBlocks (const AudioThread& audio, int count)
{
    const int target = audio.blocks() + count;
    while (audio.blocks() < target)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}
} // namespace

TEST (RealTimeThreads, ParametersFromTheMessageThreadWhileAudioRuns)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    AudioThread audio (p, 128);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto& all = p.getParameters();
    for (int round = 0; round < 300; ++round)
    {
        // Edits as the editor makes them, with gestures; "verbAlgo" writes its preset row.
        auto* parameter = all[static_cast<int> (unit (random) * static_cast<float> (all.size() - 1))];
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (unit (random));
        parameter->endChangeGesture();
        if (round % 10 == 0)
            waitForBlocks (audio, 1);
    }
    waitForBlocks (audio, 4);
    audio.stop();
    EXPECT_EQ (audio.nonFinite(), 0);
}

TEST (RealTimeThreads, StateSavedAndRestoredFromABackgroundThreadWhileAudioRuns)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 128);

    // Two different saved states to alternate between.
    std::vector<juce::MemoryBlock> states;
    for (const int algorithm : {4, 19})
    {
        SelvaneAudioProcessor source;
        source.parameters.getParameter ("verbAlgo")->setValueNotifyingHost (static_cast<float> (algorithm) / 23.0f);
        source.parameters.getParameter ("mix")->setValueNotifyingHost (algorithm / 23.0f);
        states.emplace_back();
        source.getStateInformation (states.back());
    }

    AudioThread audio (p, 128);
    std::atomic<bool> done{false};
    std::thread background (
        [&]
        {
            for (int i = 0; i < 60; ++i)
            {
                const auto& state = states[static_cast<size_t> (i % 2)];
                p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                juce::MemoryBlock saved;
                p.getStateInformation (saved);
            }
            done.store (true);
        });

    // The message thread meanwhile delivers what the parameters post and moves one itself.
    auto* width = p.parameters.getParameter ("width");
    for (int i = 0; !done.load(); ++i)
    {
        width->setValueNotifyingHost (static_cast<float> (i % 100) / 100.0f);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    background.join();
    waitForBlocks (audio, 4);
    audio.stop();
    EXPECT_EQ (audio.nonFinite(), 0);

    // The last restore wins.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    SelvaneAudioProcessor expected;
    expected.setStateInformation (states[1].getData(), static_cast<int> (states[1].getSize()));
    EXPECT_EQ (p.parameters.getRawParameterValue ("mix")->load(),
               expected.parameters.getRawParameterValue ("mix")->load());
}
