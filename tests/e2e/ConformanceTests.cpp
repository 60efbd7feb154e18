// Host conformance: the built bundle, loaded through JUCE's VST3 hosting by the host tool's
// `conform` command, at 44.1, 48, 96, 192 and 384 kHz and blocks of 1, 16, 64, 512 and 4096
// samples and of sizes varying from 0 to 512 and to 4096. One test per check; each runs the
// whole matrix in one host process.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"
#include "e2e/Json.h"

#include <algorithm>
#include <set>

using namespace e2e;

namespace
{
const char* const checks[] = {
    "open-close",
    "reprepare",
    "editor-while-audio",
    "automation",
    "algorithms",
    "state-roundtrip",
    "state-from-thread",
    "parameters-from-message-thread",
    "silence",
    "zero-length-blocks",
    "layouts",
    "host-view",
};

const std::set<double> rates{44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
const std::set<std::string> blocks{"1", "16", "64", "512", "4096", "0..512", "0..4096"};

std::string describe (const RunResult& r)
{
    return "exit " + std::to_string (r.exitCode) + (r.signal != 0 ? ", signal " + std::to_string (r.signal) : "") +
           (r.timedOut ? ", timed out" : "") + "\nstderr:\n" + r.err;
}

class Conformance : public ::testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P (Conformance, PassesAtEveryRateAndBlockSize)
{
    const auto r = runHost ({"conform", bundlePath(), "--check", GetParam(), "--json"}, 1200);
    ASSERT_FALSE (r.crashed()) << describe (r);
    // A sanitizer report ends the host before it prints its results.
    ASSERT_FALSE (r.exitCode != 0 && r.out.empty()) << describe (r);
    const auto json = Json::parse (r.out);
    const auto& results = json["results"];

    std::set<std::pair<double, std::string>> covered;
    for (size_t i = 0; i < results.size(); ++i)
    {
        const auto& result = results[i];
        EXPECT_EQ (result["check"].string(), GetParam());
        EXPECT_TRUE (result["pass"].boolean()) << result["rate"].number() << " Hz, blocks " << result["block"].string()
                                               << ": " << result["detail"].string();
        covered.emplace (result["rate"].number(), result["block"].string());
    }
    EXPECT_EQ (covered.size(), rates.size() * blocks.size());
    for (const auto& [rate, block] : covered)
    {
        EXPECT_EQ (rates.count (rate), 1u) << rate;
        EXPECT_EQ (blocks.count (block), 1u) << block;
    }
    EXPECT_TRUE (json["pass"].boolean());
    EXPECT_EQ (r.exitCode, 0) << describe (r);
}

INSTANTIATE_TEST_SUITE_P (Host, Conformance, ::testing::ValuesIn (checks),
                          [] (const auto& param)
                          {
                              std::string name = param.param;
                              name.erase (std::remove (name.begin(), name.end(), '-'), name.end());
                              return name;
                          });

TEST (ConformanceCommand, ListsEveryCheckThatTheSuiteRuns)
{
    const auto r = runHost ({"conform", "--list"});
    ASSERT_EQ (r.exitCode, 0) << describe (r);
    const auto listed = lines (r.out);
    EXPECT_EQ (std::set<std::string> (listed.begin(), listed.end()),
               std::set<std::string> (std::begin (checks), std::end (checks)));
}

TEST (ConformanceCommand, RefusesUnknownChecksRatesAndBlocks)
{
    const std::vector<std::vector<std::string>> bad{
        {"--check", "no-such-check"}, {"--rate", "1000"}, {"--rate", "abc"}, {"--block", "0"},
        {"--block", "0..x"},          {"--seconds", "0"},
    };
    for (const auto& options : bad)
    {
        std::vector<std::string> args{"conform", bundlePath()};
        args.insert (args.end(), options.begin(), options.end());
        const auto r = runHost (args);
        // Option values the tool refuses are a bad command line; a missing bundle an error.
        EXPECT_EQ (r.exitCode, 2) << options[0] << " " << options[1] << "\n" << describe (r);
        EXPECT_FALSE (r.crashed());
    }
    EXPECT_EQ (runHost ({"conform", workFile ("no-such-bundle.vst3")}).exitCode, 1);
}

// The text summary said "all N results" without saying whether they passed.
TEST (ConformanceCommand, TextSummarySaysPassed)
{
    const auto r = runHost (
        {"conform", bundlePath(), "--check", "silence,zero-length-blocks", "--rate", "48000", "--block", "64,512"});
    ASSERT_EQ (r.exitCode, 0) << describe (r);
    const auto output = lines (r.out);
    ASSERT_EQ (output.size(), 5u) << r.out;
    EXPECT_EQ (output.back(), "conform: passed, all 4 results");
}
