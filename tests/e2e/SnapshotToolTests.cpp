// selvane-snapshot run as a user runs it: its help, its errors and the pictures it writes.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace e2e;

namespace
{
// Builds the text attached to failed expectations: the exit code, then the signal and timeout only
// when set, then both output streams.
std::string describe (const RunResult& r)
{
    return "exit " + std::to_string (r.exitCode) + (r.signal != 0 ? ", signal " + std::to_string (r.signal) : "") +
           (r.timedOut ? ", timed out" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Names work files after the running suite and test, e.g.
// SnapshotTool.DrawsThePageAndValuesGiven.page0.png, so tests never share outputs; it needs
// current_test_info, so it only works inside a test.
std::string testFile (const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return workFile (std::string (info->test_suite_name()) + "." + info->name() + "." + suffix);
}

// Width and height from a PNG's IHDR chunk, or {0, 0} when the bytes are no PNG.
std::pair<unsigned, unsigned> pngSize (const std::string& bytes)
{
    // 24 bytes cover the 8-byte signature, the first chunk's 4-byte length and 4-byte type, then
    // width at offset 16 and height at 20.
    if (bytes.size() < 24 || bytes.compare (0, 8, std::string ("\x89PNG\r\n\x1a\n", 8)) != 0)
        return {0, 0};
    auto bigEndian = [&bytes] (size_t at)
    {
        // Most significant byte first: bytes 00 00 03 20 give 800.
        return (unsigned)(unsigned char)bytes[at] << 24 | (unsigned)(unsigned char)bytes[at + 1] << 16 |
               (unsigned)(unsigned char)bytes[at + 2] << 8 | (unsigned)(unsigned char)bytes[at + 3];
    };
    return {bigEndian (16), bigEndian (20)};
}
} // namespace

TEST (SnapshotTool, HelpPrintsTheUsageAndWritesNoFile)
{
    for (const char* flag : {"--help", "-h"})
    {
        SCOPED_TRACE (flag);
        // Removes any file named like the flag, so the check below shows the tool did not take the
        // flag as its output file.
        std::filesystem::remove (flag);
        const auto r = runSnapshot ({flag});
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        // rfind from position 0 returns 0 only when the output starts with the usage line.
        EXPECT_EQ (r.out.rfind ("usage: selvane-snapshot", 0), 0u) << describe (r);
        EXPECT_NE (r.out.find ("--page 0|1"), std::string::npos) << describe (r);
        EXPECT_FALSE (std::filesystem::exists (flag));
    }
}

TEST (SnapshotTool, DrawsThePageAndValuesGiven)
{
    const auto page0 = testFile ("page0.png");
    const auto page1 = testFile ("page1.png");
    const auto page1Small = testFile ("page1-small-space.png");
    const auto half = testFile ("half.png");

    // Four pictures: page 0 by default, page 1, page 1 with roomSize=0, and page 0 at half scale.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {page0}, {page1, "--page", "1"}, {page1Small, "--page", "1", "roomSize=0"}, {half, "--scale", "0.5"}})
    {
        const auto r = runSnapshot (args);
        ASSERT_EQ (r.exitCode, 0) << describe (r);
    }

    // The default picture is 800 x 400, and a scale of 0.5 halves both sides.
    EXPECT_EQ (pngSize (readFile (page0)), std::make_pair (800u, 400u));
    EXPECT_EQ (pngSize (readFile (half)), std::make_pair (400u, 200u));
    // The pages differ, and setting roomSize changes page 1, so both the page and the value reach
    // the drawing.
    EXPECT_NE (readFile (page0), readFile (page1));
    EXPECT_NE (readFile (page1), readFile (page1Small));
}

TEST (SnapshotTool, BadArgumentsGiveOneLineAndANonZeroExitAndNoFile)
{
    const auto out = testFile ("out.png");
    const auto folder = testFile ("folder");
    std::filesystem::remove_all (folder);
    std::filesystem::create_directories (folder);

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Exit 1 for a value or output the tool cannot use, 2 for a malformed command line; the
    // Decay=0 case shows that a parameter given by name is reported by its ID.
    const Case cases[] = {
        {{out, "decay=abc"}, 1, "value 'abc' for 'decay' is not a number"},
        {{out, "decay="}, 1, "value '' for 'decay' is not a number"},
        {{out, "decay=4s"}, 1, "value '4s' for 'decay' is not a number"},
        {{out, "decay=25"}, 1, "value 25 for 'decay' is out of range (0.1 to 20)"},
        {{out, "Decay=0"}, 1, "value 0 for 'decay' is out of range (0.1 to 20)"},
        {{out, "algorithm=1.5"}, 1, "value 1.5 for 'algorithm' is not a whole number"},
        {{out, "verbAlgo=2.5"},
         1,
         "value 2.5 for 'verbAlgo' is out of range: an index from 0 to 23 or one of its names"},
        {{out, "verbAlgo=Garage"}, 1, "unknown value 'Garage' for 'verbAlgo' (one of: Concert Hall S, Concert Hall M,"},
        {{out, "noSuchParameter=1"}, 1, "unknown parameter ID 'noSuchParameter'"},
        {{folder}, 1, "cannot write " + folder + ": it is a directory"},
        {{out, "=1"}, 2, "expected ID=VALUE, got '=1'"},
        {{out, "decay"}, 2, "expected ID=VALUE, got 'decay'"},
        {{out, out}, 2, "expected ID=VALUE, got '" + out + "'"},
        {{out, "--page", "5"}, 2, "page '5' is not a page of the editor (0 or 1)"},
        {{out, "--page", "-1"}, 2, "page '-1' is not a page of the editor (0 or 1)"},
        {{out, "--page", "one"}, 2, "page 'one' is not a page of the editor (0 or 1)"},
        {{out, "--scale", "big"}, 2, "scale 'big' is not a number"},
        {{out, "--scale", "8"}, 2, "scale 8 is out of range (0.25 to 4)"},
        {{out, "--page"}, 2, "option --page needs a value"},
        {{out, "--bogus"}, 2, "unknown option --bogus"},
        {{}, 2, "no output file given"},
    };

    for (const auto& c : cases)
    {
        std::string command;
        for (const auto& a : c.args)
            command += a + " ";
        SCOPED_TRACE (command);
        // Removed before each case, so the exists check at the end belongs to this case alone.
        std::filesystem::remove (out);

        const auto r = runSnapshot (c.args);
        // Checked first because after a crash the exit code and message say nothing.
        ASSERT_FALSE (r.crashed()) << describe (r);
        EXPECT_EQ (r.exitCode, c.exitCode) << describe (r);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << describe (r);
        // Exactly one line on stderr, whatever the mistake.
        EXPECT_EQ (lines (r.err).size(), 1u) << describe (r);
        EXPECT_FALSE (std::filesystem::exists (out));
    }
}

TEST (SnapshotTool, ReadsParametersAsTheHostToolDoesByIdNameOrChoice)
{
    // Each pair names the same value two ways, so the pictures are identical; each differs from
    // the default picture, so the value was set.
    const std::pair<std::vector<std::string>, std::vector<std::string>> pairs[] = {
        {{"decay=4"}, {"Decay=4"}},
        {{"verbAlgo=23"}, {"verbAlgo=Palace L"}},
        {{"pageNum=1"}, {"--page", "1"}},
    };
    const auto reference = testFile ("default.png");
    // A quarter scale keeps each picture small; every pair must differ from this default picture.
    ASSERT_EQ (runSnapshot ({reference, "--scale", "0.25"}).exitCode, 0);
    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE (first[0] + " / " + second[0]);
        std::vector<std::string> pictures;
        for (const auto& assignments : {first, second})
        {
            // The same file is overwritten on every run and read right after it.
            const auto picture = testFile ("picture.png");
            std::vector<std::string> args{picture, "--scale", "0.25"};
            args.insert (args.end(), assignments.begin(), assignments.end());
            const auto r = runSnapshot (args);
            ASSERT_EQ (r.exitCode, 0) << describe (r);
            pictures.push_back (readFile (picture));
        }
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing whole PNG files.
        EXPECT_TRUE (pictures[0] == pictures[1]);
        EXPECT_FALSE (pictures[0] == readFile (reference));
    }
}

TEST (SnapshotTool, WritesThroughALinkAndIntoDevicesInPlace)
{
    const auto target = testFile ("target.png");
    const auto link = testFile ("link.png");
    std::filesystem::remove (target);
    std::filesystem::remove (link);
    // The link holds only the target's file name, so it resolves inside the link's own folder.
    std::filesystem::create_symlink (std::filesystem::path (target).filename(), link);

    const auto r = runSnapshot ({link});
    ASSERT_EQ (r.exitCode, 0) << describe (r);
    // Still a link, so the tool wrote through it rather than replacing it with a regular file.
    EXPECT_TRUE (std::filesystem::is_symlink (link));
    EXPECT_EQ (pngSize (readFile (target)), std::make_pair (800u, 400u));

    // A copy of /dev/full, which fails every write as a full disk does, made in the work folder
    // so that a tool replacing it harms nothing else (making it needs root).
    const auto full = testFile ("full");
    // Runs only when the device can be made; otherwise this part is skipped without a failure.
    if (makeMemoryDevice (full, 7))
    {
        const auto r2 = runSnapshot ({full});
        EXPECT_EQ (r2.exitCode, 1) << describe (r2);
        EXPECT_NE (r2.err.find ("cannot write " + full + ": No space left on device"), std::string::npos)
            << describe (r2);
        struct stat info;
        // lstat, not stat: the name itself must still be a character device, not a regular file
        // put in its place.
        ASSERT_EQ (::lstat (full.c_str(), &info), 0);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
    }
}

TEST (SnapshotTool, WritesItsPictureAsTheHostToolWritesItsOutputs)
{
    // The picture a run writes to a regular file, to compare with what other outputs receive.
    const auto folder = testFile ("outputs");
    std::filesystem::remove_all (folder);
    std::filesystem::create_directories (folder);
    const auto reference = folder + "/reference.png";
    // A quarter of 800 x 400 gives the 200 x 100 checked below.
    ASSERT_EQ (runSnapshot ({reference, "--scale", "0.25"}).exitCode, 0);
    const auto picture = readFile (reference);
    ASSERT_EQ (pngSize (picture), std::make_pair (200u, 100u));

    // The standard output as a pipe takes the picture alone; the line naming it goes to stderr.
    for (const std::string name : {"/dev/stdout", "-"})
    {
        SCOPED_TRACE (name);
        int ends[2];
        // Both descriptors are close-on-exec; the write end is duplicated to 100 or above, again
        // close-on-exec, and the original closed.
        ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
        const auto writer = ::fcntl (ends[1], F_DUPFD_CLOEXEC, 100);
        ::close (ends[1]);
        // The pair {1, writer} hands the pipe's write end to the tool as its standard output.
        const auto r = runProcess (SELVANE_SNAPSHOT_PATH, {name, "--scale", "0.25"}, 120, {{1, writer}});
        ::close (writer);
        // The parent's write end is closed above, so once the tool's copy is gone too, read
        // returns 0 and the loop ends.
        std::string received;
        char buffer[65536];
        for (ssize_t n; (n = ::read (ends[0], buffer, sizeof (buffer))) > 0;)
            received.append (buffer, (size_t)n);
        ::close (ends[0]);
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_TRUE (received == picture) << received.size() << " bytes received";
        // stderr names the output and its size, since stdout carries only the picture.
        EXPECT_NE (r.err.find (name + " (200 x 100)"), std::string::npos) << describe (r);
    }

    // A name at the file system's limit, whose temporary file's name must be shortened.
    const auto limit = (size_t)::pathconf (folder.c_str(), _PC_NAME_MAX);
    // limit - 4 letters plus ".png" is exactly the limit, e.g. 251 + 4 = 255, so any longer
    // temporary name would not fit.
    const auto longName = folder + "/" + std::string (limit - 4, 'p') + ".png";
    const auto r2 = runSnapshot ({longName, "--scale", "0.25"});
    EXPECT_EQ (r2.exitCode, 0) << describe (r2);
    EXPECT_TRUE (readFile (longName) == picture);

    // Giving a file or link to uid 4321 needs root.
    if (::geteuid() != 0)
        return; // the cases below give files and links to another user

    // Another user's file is written in place: it stays that user's.
    const auto theirs = folder + "/theirs.png";
    writeFile (theirs, "old contents");
    ASSERT_EQ (::chown (theirs.c_str(), 4321, 4321), 0);
    EXPECT_EQ (runSnapshot ({theirs, "--scale", "0.25"}).exitCode, 0);
    struct stat info;
    ASSERT_EQ (::stat (theirs.c_str(), &info), 0);
    // Owner and group unchanged shows the file was written in place; a new file made by this root
    // process would belong to root.
    EXPECT_EQ (info.st_uid, 4321u);
    EXPECT_EQ (info.st_gid, 4321u);
    EXPECT_TRUE (readFile (theirs) == picture);

    // A link another user planted in a sticky world-writable folder is not followed.
    const auto shared = folder + "/shared";
    ::mkdir (shared.c_str(), 0755);
    // 01777 makes the folder world-writable with the sticky bit set.
    ASSERT_EQ (::chmod (shared.c_str(), 01777), 0);
    const auto victim = folder + "/victim";
    writeFile (victim, "the user's own file");
    const auto link = shared + "/out.png";
    ASSERT_EQ (::symlink (victim.c_str(), link.c_str()), 0);
    // lchown changes the link's own owner, leaving the victim file as it was.
    ASSERT_EQ (::lchown (link.c_str(), 4321, 4321), 0);
    const auto r3 = runSnapshot ({link});
    // The tool must refuse with exit 1 and name the link's owner.
    EXPECT_EQ (r3.exitCode, 1) << describe (r3);
    EXPECT_NE (
        r3.err.find ("cannot write " + link + ": the symbolic link " + link + " belongs to another user (uid 4321)"),
        std::string::npos)
        << describe (r3);
    // The file the link points at keeps its contents.
    EXPECT_EQ (readFile (victim), "the user's own file");
}
