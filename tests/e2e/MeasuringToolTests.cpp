// The command lines of the measuring tools and of the scripts: help on request, one line and exit 2
// for a bad argument (an engine timing of "48k" read as 48 Hz would measure the wrong thing). Help
// and a refused command line act on nothing: no build, no install, no run of another program.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

using namespace e2e;

namespace
{
std::string script (const std::string& path) { return std::string (SELVANE_SOURCE_DIR) + "/" + path; }

std::string lowerCase (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char)std::tolower (c); });
    return text;
}

// A fresh empty folder under the work folder.
std::string emptyFolder (const std::string& name)
{
    const auto path = workFile (name);
    std::filesystem::remove_all (path);
    std::filesystem::create_directories (path);
    return path;
}
} // namespace

TEST (ToolAndScriptCommandLines, HelpExitsZeroAndBadArgumentsExitTwoAndNeitherActs)
{
    // Stand-ins, first on PATH, for the programs that install, build, test or host: each records
    // that it was called and fails. The build folder and the home folder given are empty.
    const auto stubs = emptyFolder ("command-line-stubs");
    const auto calls = workFile ("command-line-stub-calls");
    std::filesystem::remove (calls);
    for (const auto* name : {"apt-get", "sudo", "dpkg-query", "npm", "cmake", "ninja", "ctest", "ardour7-lua",
                             "setarch", "xvfb-run", "git"})
    {
        const auto stub = stubs + "/" + name;
        writeFile (stub, "#!/bin/sh\necho \"$0 $*\" >> '" + calls + "'\nexit 97\n");
        std::filesystem::permissions (stub, std::filesystem::perms::owner_all);
    }
    const auto buildDir = emptyFolder ("command-line-build");
    const auto home = emptyFolder ("command-line-home");

    struct Case
    {
        std::string program;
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
        {script ("scripts/setup"), {"--help"}, 0},
        {script ("scripts/setup"), {"now"}, 2},
        {script ("scripts/build"), {"--help"}, 0},
        {script ("scripts/build"), {"-DCMAKE_BUILD_TYPE=Debug", "-h"}, 0},
        {script ("scripts/test"), {"--help"}, 0},
        {script ("scripts/test"), {"-R", "Host", "--help"}, 0},
        {script ("scripts/demo"), {"--help"}, 0},
        {script ("scripts/demo"), {"now"}, 2},
        {script ("scripts/bench"), {"--help"}, 0},
        {script ("scripts/bench"), {"3", "--benchmark_filter=BM_Engine", "--help"}, 0},
        {script ("scripts/ci-sanitizers"), {"--help"}, 0},
        {script ("scripts/ci-sanitizers"), {"fuzz", "--help"}, 0},
        {script ("scripts/ci-sanitizers"), {"msan"}, 2},
        {script ("scripts/transition-figures"), {"--help"}, 0},
        {script ("tests/e2e/ardour/run"), {"--help"}, 0},
        {script ("tests/e2e/ardour/run"), {}, 2},
        {script (".ci/run"), {"--help"}, 0},
    };
    for (const auto& c : cases)
    {
        std::string command = c.program;
        for (const auto& a : c.args)
            command += " " + a;
        SCOPED_TRACE (command);

        std::vector<std::string> args{"PATH=" + stubs + ":/usr/bin:/bin", "HOME=" + home,
                                      "SELVANE_BUILD_DIR=" + buildDir, c.program};
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto r = runProcess ("/usr/bin/env", args);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode == 0)
        {
            EXPECT_NE (lowerCase (r.out).find ("usage: "), std::string::npos) << r.out;
            EXPECT_TRUE (r.err.empty()) << r.err;
        }
        else
        {
            EXPECT_NE (lowerCase (r.err).find ("usage: "), std::string::npos) << r.err;
            EXPECT_TRUE (r.out.empty()) << r.out;
        }
    }
    EXPECT_FALSE (std::filesystem::exists (calls)) << readFile (calls);
    EXPECT_TRUE (std::filesystem::is_empty (buildDir));
    EXPECT_TRUE (std::filesystem::is_empty (home));
}
