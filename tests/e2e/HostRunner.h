#pragma once

// Runs the host tool as a child process, as a user or a script does, and collects what it
// printed and how it ended.

#include <string>
#include <utility>
#include <vector>

namespace e2e
{
struct RunResult
{
    int exitCode = -1;     // the exit status, or -1 when the process did not exit normally
    int signal = 0;        // the signal that ended the process (a crash), 0 otherwise
    bool timedOut = false; // killed after the time limit
    std::string out;
    std::string err;

    bool crashed() const { return signal != 0 || timedOut; }
};

// Runs `program` with `args`, waiting at most `timeoutSeconds`. Each pair of `descriptors` gives
// the child, as its first descriptor, the test's open file that the second names (a pipe, a
// socket); one given as descriptor 1 replaces the capture of the standard output.
RunResult runProcess (const std::string& program, const std::vector<std::string>& args, int timeoutSeconds = 120,
                      const std::vector<std::pair<int, int>>& descriptors = {});

// Runs the host tool built with these tests.
RunResult runHost (const std::vector<std::string>& args, int timeoutSeconds = 120);

// Runs the editor snapshot tool built with these tests.
RunResult runSnapshot (const std::vector<std::string>& args, int timeoutSeconds = 120);

// The built plug-in bundle and a scratch directory for this test run (created on first use).
std::string bundlePath();
std::string workDir();
std::string workFile (const std::string& name);

// Makes a character device node like /dev/null (minor 3) or /dev/full (minor 7) at `path`, so
// that tests write to a device of their own; false where that is not possible (not root, or a
// file system mounted without devices).
bool makeMemoryDevice (const std::string& path, unsigned minor);

std::string readFile (const std::string& path);
void writeFile (const std::string& path, const std::string& bytes);

// The lines of a text, without their line ends (a trailing newline adds no empty line).
std::vector<std::string> lines (const std::string& text);
} // namespace e2e
