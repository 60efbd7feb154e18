// Real-time safety of the audio thread: no heap allocation and no mutex while processing with
// constant parameters or under automation of every parameter that does not re-size delay
// memory by design ("roomSize", "verbAlgo" and "preDelay" do).
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Signals.h"
#include "processor/SelvaneAudioProcessor.h"

#include <dlfcn.h>
#include <pthread.h>
#include <mutex>
#include <random>

// Counting the mutexes the audio thread locks needs pthread_mutex_lock interposed. The
// sanitizers intercept it themselves, so there the lock count is not taken.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SELVANE_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SELVANE_COUNT_LOCKS 0
#endif
#endif
#ifndef SELVANE_COUNT_LOCKS
#define SELVANE_COUNT_LOCKS 1
#endif

namespace
{
thread_local bool countingLocks = false;
thread_local std::size_t locks = 0;

class ScopedLockCount
{
public:
    ScopedLockCount() : start (locks) { countingLocks = true; }
    ~ScopedLockCount() { countingLocks = false; }
    std::size_t count() const { return locks - start; }

private:
    std::size_t start;
};
} // namespace

#if SELVANE_COUNT_LOCKS
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto next = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (countingLocks)
        ++locks;
    return next (mutex);
}
#endif

namespace
{
// Not the wander delay nor the pre-delay: their memories keep room for the parameters' whole
// ranges.
const char* const resizingParameters[] = {"roomSize", "verbAlgo"};

bool resizesByDesign (juce::AudioProcessorParameter* parameter)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
    for (auto* id : resizingParameters)
        if (ranged != nullptr && ranged->getParameterID() == id)
            return true;
    return false;
}

struct Counts
{
    std::size_t allocations = 0, locks = 0;
};

// Processes `blocks` blocks of noise in sizes drawn from 1 to maxBlock; before each block
// `automate` may change parameters (as host automation arrives with the block, on the audio
// thread). Counts what processBlock alone does on this thread.
template <typename Automate> Counts run (SelvaneAudioProcessor& p, int maxBlock, int blocks, Automate&& automate)
{
    std::mt19937 random (9);
    std::uniform_int_distribution<int> size (1, maxBlock);
    const auto noise = testhelpers::noise (static_cast<size_t> (maxBlock), 4, 0.1f);
    juce::AudioBuffer<float> io (2, maxBlock);
    juce::MidiBuffer midi;
    Counts counts;
    for (int b = 0; b < blocks; ++b)
    {
        const int n = b % 3 == 0 ? maxBlock : size (random);
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, n);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise.data(), n);
        automate (random);

        ScopedLockCount lockCount;
        testhelpers::ScopedAllocationCount allocations;
        p.processBlock (block, midi);
        counts.allocations += allocations.count();
        counts.locks += lockCount.count();
    }
    return counts;
}
} // namespace

TEST (RealTime, ConstantParametersNeitherAllocateNorLockAtAnyRateOrBlockSize)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0, 384000.0})
        for (const int maxBlock : {1, 16, 64, 512, 4096})
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks up to " + juce::String (maxBlock));
            SelvaneAudioProcessor p;
            auto* warmth = p.parameters.getParameter ("colorWarmth");
            warmth->setValueNotifyingHost (0.5f);
            auto* focus = p.parameters.getParameter ("focusStrength");
            focus->setValueNotifyingHost (0.5f);
            p.prepareToPlay (rate, maxBlock);

            const auto counts = run (p, maxBlock, 60, [] (auto&) {});
            EXPECT_EQ (counts.allocations, 0u);
            EXPECT_EQ (counts.locks, 0u);
        }
}

TEST (RealTime, AutomationOfEveryParameterThatKeepsDelaySizesNeitherAllocatesNorLocks)
{
    for (const int maxBlock : {16, 512})
    {
        SCOPED_TRACE (maxBlock);
        SelvaneAudioProcessor p;
        p.prepareToPlay (48000.0, maxBlock);
        std::vector<juce::AudioProcessorParameter*> automated;
        for (auto* parameter : p.getParameters())
            if (!resizesByDesign (parameter))
                automated.push_back (parameter);
        ASSERT_EQ (automated.size(), 36u);

        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto counts = run (p, maxBlock, 400,
                                 [&] (std::mt19937& random)
                                 {
                                     for (auto* parameter : automated)
                                         parameter->setValueNotifyingHost (unit (random));
                                 });
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.locks, 0u);
    }
}

TEST (RealTime, ResizingParametersAllocateOnlyInTheBlockThatAppliesTheChange)
{
    SelvaneAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    run (p, 256, 4, [] (auto&) {});

    for (auto* id : {"roomSize"})
    {
        SCOPED_TRACE (id);
        auto* parameter = p.parameters.getParameter (id);
        bool changed = false;
        // Enough blocks for the restart's fade-out, at whose end the memory is re-sized.
        const auto counts = run (p, 256, 80,
                                 [&] (auto&)
                                 {
                                     if (!changed)
                                         parameter->setValueNotifyingHost (0.37f);
                                     changed = true;
                                 });
        EXPECT_GT (counts.allocations, 0u); // the re-sizing path is still exercised
        const auto after = run (p, 256, 20, [] (auto&) {});
        EXPECT_EQ (after.allocations, 0u);
        EXPECT_EQ (after.locks, 0u);
    }
}

#if SELVANE_COUNT_LOCKS
// The lock counts above mean something only if a lock taken on this thread is seen.
TEST (RealTime, LockCountSeesJuceAndStandardMutexes)
{
    juce::CriticalSection section;
    std::mutex mutex;
    ScopedLockCount count;
    {
        const juce::ScopedLock lock (section);
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_EQ (count.count(), 2u);
}
#endif
