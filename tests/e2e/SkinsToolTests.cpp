// selvane-skins run as a contributor runs it: its help and its refusals write no pictures.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"

#include <filesystem>

using namespace e2e;

TEST (SkinsTool, HelpAndMistypedOptionsWriteNoFolder)
{
    // Run in a folder of its own, where a folder named after an option would show.
    const auto folder = workFile ("skins-cwd");
    std::filesystem::remove_all (folder);
    std::filesystem::create_directories (folder);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path (folder);

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {{{"--help"}, 0}, {{"-h"}, 0},        {{"--bogus"}, 2},
                          {{}, 2},         {{"out", "-x"}, 2}, {{"out", "font.ttf", "extra"}, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.empty() ? std::string ("(none)") : c.args[0]);
        const auto r = runProcess (SELVANE_SKINS_PATH, c.args);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ ((c.exitCode == 0 ? r.out : r.err).rfind ("usage: selvane-skins OUTPUT-DIR", 0), 0u)
            << r.out << r.err;
        EXPECT_TRUE (std::filesystem::is_empty (folder));
    }
    std::filesystem::current_path (cwd);
}
