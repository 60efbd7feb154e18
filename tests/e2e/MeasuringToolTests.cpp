// The soak and engine-timing tools' command lines: help on request, one line and exit 2 for a
// bad argument (an engine timing of "48k" read as 48 Hz would measure the wrong thing).

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"

using namespace e2e;

TEST (MeasuringTools, HelpExitsZeroAndBadArgumentsExitTwo)
{
    struct Case
    {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {SELVANE_SOAK_PATH, {"--help"}, 0},
        {SELVANE_SOAK_PATH, {"-h"}, 0},
        {SELVANE_SOAK_PATH, {"--bogus"}, 2},
        {SELVANE_SOAK_PATH, {"--seed"}, 2},
        {SELVANE_SOAK_PATH, {"--hostile", "1.5"}, 2},
        {SELVANE_ENGINE_BENCH_PATH, {"--help"}, 0},
        {SELVANE_ENGINE_BENCH_PATH, {"-h"}, 0},
        {SELVANE_ENGINE_BENCH_PATH, {"48k"}, 2},
        {SELVANE_ENGINE_BENCH_PATH, {"48000", "0"}, 2},
        {SELVANE_ENGINE_BENCH_PATH, {"48000", "512.5"}, 2},
        {SELVANE_ENGINE_BENCH_PATH, {"48000", "512", "nan"}, 2},
        {SELVANE_ENGINE_BENCH_PATH, {"48000", "512", "1", "extra"}, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.tool) + " " + c.args[0]);
        const auto r = runProcess (c.tool, c.args);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode == 0)
        {
            EXPECT_EQ (r.out.rfind ("usage: ", 0), 0u) << r.out;
            EXPECT_TRUE (r.err.empty()) << r.err;
        }
        else
        {
            EXPECT_NE (r.err.find ("usage: "), std::string::npos) << r.err;
            EXPECT_TRUE (r.out.empty()) << r.out;
        }
    }
}
