// The message-thread timer that writes a waiting algorithm row while no processing call will:
// when it writes, that it never waits on the host, and that its teardown is safe on any thread.
#include <gtest/gtest.h>

#include "HoldingListener.h"
#include "processor/RowTimer.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
constexpr int never = 1 << 30; // a timer interval that never elapses in a test: steps are called directly

struct Fixture
{
    juce::AudioParameterFloat a{juce::ParameterID{"a", 1}, "A", 0.0f, 1.0f, 0.5f};
    PresetRowWriter writer{{&a}, [] (int i, size_t) { return static_cast<float> (i) / 10.0f; }};
};

void runMessageLoopWhile (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

// A callback's state, shared by the timer hook below and the test that sets it.
std::atomic<int> callbacksToHold{0};
juce::WaitableEvent callbackHeld, timerDestroyed;

void holdCallbackUntilDestroyed()
{
    if (callbacksToHold.load() > 0 && callbacksToHold.fetch_sub (1) > 0)
    {
        callbackHeld.signal();
        timerDestroyed.wait (2000);
    }
}
} // namespace

// Counted in steps and processing calls, never in time: the same calls give the same writes.
TEST (RowTimer, ReportsOnlyWhilePreparedAndAfterIdleStepsWithoutAProcessingCall)
{
    Fixture f;
    RowTimer timer (f.writer, never);

    f.writer.request (3);
    for (int s = 0; s < 3 * RowTimer::idleSteps; ++s)
        EXPECT_FALSE (timer.step()) << s; // not prepared: the host may be tearing it down
    EXPECT_TRUE (f.writer.isWaiting());

    f.writer.setPrepared (true);
    for (int s = 0; s < RowTimer::idleSteps - 1; ++s)
        EXPECT_FALSE (timer.step()) << s;
    timer.processingCall();                       // the host processes: the processing call reports
    for (int s = 0; s < RowTimer::idleSteps; ++s) // the first sees that call
        EXPECT_FALSE (timer.step()) << s;
    EXPECT_FLOAT_EQ (f.a.get(), 0.5f);
    EXPECT_TRUE (timer.step()); // idleSteps steps in a row without one
    EXPECT_FLOAT_EQ (f.a.get(), 0.3f);
    EXPECT_FALSE (f.writer.isUntold());
    EXPECT_FALSE (timer.step()); // nothing owed

    // Steps with nothing owed do not count towards the next report.
    for (int s = 0; s < 3 * RowTimer::idleSteps; ++s)
        timer.step();
    f.writer.request (5);
    EXPECT_FALSE (timer.step());
}

// The hazard: deactivation waited, without bound, for a message-thread report that was
// calling into the host; a host whose edit call waits for the thread that deactivates would hang
// both. Here a step is held inside the host's edit while the plug-in is deactivated.
TEST (RowTimer, DeactivatingNeverWaitsForAStepThatIsCallingIntoTheHost)
{
    Fixture f;
    RowTimer timer (f.writer, never);
    juce::WaitableEvent inHost, hostMayReturn;
    testhelpers::HoldingListener host (inHost, hostMayReturn); // the host's edit call, waiting
    f.a.addListener (&host);

    f.writer.request (2);
    f.writer.setPrepared (true);
    for (int s = 0; s < RowTimer::idleSteps - 1; ++s)
        timer.step();
    std::thread messageThread ([&] { timer.step(); }); // writes the row
    ASSERT_TRUE (inHost.wait (2000));

    std::atomic<bool> deactivated{false};
    std::thread hostThread (
        [&]
        {
            f.writer.setPrepared (false);
            deactivated.store (true);
        });
    const auto start = juce::Time::getMillisecondCounter();
    while (!deactivated.load() && juce::Time::getMillisecondCounter() - start < 2000)
        std::this_thread::yield();
    EXPECT_TRUE (deactivated.load());

    hostMayReturn.signal();
    hostThread.join();
    messageThread.join();
    f.a.removeListener (&host);
}

// Regression: JUCE's message thread picks a timer under its lock and calls it after releasing
// the lock, so a timer destroyed on another thread in that gap was freed under the callback that
// then ran (AddressSanitizer: heap-use-after-free). A callback is held at its entry here while a
// worker destroys the timer; the callback must then finish without using it.
TEST (RowTimer, DestroyedOnAWorkerThreadWhileItsCallbackIsAboutToRun)
{
    Fixture f;
    callbackHeld.reset();
    timerDestroyed.reset();
    RowTimer::callbackEntryForTesting.store (&holdCallbackUntilDestroyed);

    std::atomic<bool> done{false};
    std::thread worker (
        [&]
        {
            auto timer = std::make_unique<RowTimer> (f.writer, 1);
            f.writer.setPrepared (true);
            f.writer.request (7); // waiting: a callback that ran on would write it
            callbacksToHold.store (1);
            const bool held = callbackHeld.wait (2000);
            timer.reset();
            f.writer.restoredByHost();
            timerDestroyed.signal();
            EXPECT_TRUE (held);
            done.store (true);
        });
    runMessageLoopWhile ([&] { return !done.load(); }, 5000);
    worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // deletes the timer
    RowTimer::callbackEntryForTesting.store (nullptr);
    callbacksToHold.store (0);

    EXPECT_FLOAT_EQ (f.a.get(), 0.5f);
}

// Many timers created, given rows and destroyed on worker threads while the message loop runs
// their 1 ms callbacks: nothing is used after it is freed.
TEST (RowTimer, CreatedAndDestroyedOnWorkerThreadsWhileTheMessageLoopRuns)
{
    std::atomic<int> running{2};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back (
            [&, w]
            {
                for (int i = 0; i < 300; ++i)
                {
                    Fixture f;
                    RowTimer timer (f.writer, 1);
                    f.writer.setPrepared (true);
                    f.writer.request (i % 10);
                    std::this_thread::sleep_for (std::chrono::microseconds ((i * 37 + w * 101) % 1500));
                }
                running.fetch_sub (1);
            });
    runMessageLoopWhile ([&] { return running.load() > 0; }, 60000);
    for (auto& worker : workers)
        worker.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (running.load(), 0);
}
