#pragma once

#include "processor/PresetRowWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Reports an algorithm's row to the host from the message thread when no processing call will
// (and writes a row still waiting to be written): while the plug-in is prepared to process but
// the host has made no processing call for idleSteps steps of the timer (a host that is stopped,
// or flushes parameters without audio). While the host processes, the processing call reports
// it, at a fixed place in the audio. Never while the plug-in is not prepared: the host may be
// tearing it down, and a report then calls into the host from the plug-in's message thread
// (the host tool, destroying such an instance, once hung waiting for that thread); what is owed
// goes out in the first processing call after the host prepares the plug-in again.
//
// It never waits, except its destructor for a step under way (which may be calling into the
// host): after the destructor returns, no step uses the writer.
class RowTimer
{
public:
    explicit RowTimer (PresetRowWriter& writer, int intervalMs = defaultIntervalMs);
    ~RowTimer();

    RowTimer (const RowTimer&) = delete;
    RowTimer& operator= (const RowTimer&) = delete;

    // At the start of every processing call.
    void processingCall() noexcept { processCalls.fetch_add (1, std::memory_order_relaxed); }

    // One step of the timer, on the message thread: writes a waiting row and reports untold
    // values if the plug-in is prepared and no processing call will. Returns whether it did
    // either.
    bool step();

    static constexpr int defaultIntervalMs = 20;
    static constexpr int idleSteps = 5;

    // Called at the entry of every timer callback, before the callback touches anything: lets a
    // test hold a callback there while it destroys the timer on another thread.
    static std::atomic<void (*)()> callbackEntryForTesting;

private:
    class MessageThreadTimer;

    PresetRowWriter& writer;
    std::atomic<std::uint32_t> processCalls{0};

    // The step's own: the processing calls counted at the previous step, and for how many steps
    // a row has waited without one.
    std::uint32_t processCallsAtLastStep = 0;
    int stepsWithoutProcessing = 0;

    std::unique_ptr<MessageThreadTimer> timer;
};
