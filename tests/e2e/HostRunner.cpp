/*
 * Starts a child process with posix_spawn, sends its standard output and error to capture files in
 * the work folder, and polls it until it ends or a deadline passes. It returns the exit code or
 * signal, whether it timed out, and the captured text. runHost and runSnapshot pass runProcess a
 * program path fixed at build time. workDir creates the scratch folder on first use and workFile
 * names files in it; the capture files and most test fixtures live there. The other helpers read,
 * write and split files and text, and make character device nodes.
 */
#include "e2e/HostRunner.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn passes this to the child as its environment, so the child inherits every variable
// the test process has.
extern char** environ;

namespace e2e
{
namespace
{
// A capture file is named by process id and a running count, so test processes running in parallel
// never share a file, and neither do successive calls in one process.
std::string uniqueCapturePath (const char* stream)
{
    // The count starts at 0 and is incremented before use, so the first capture file of a process
    // carries the number 1.
    static int counter = 0;
    return workFile ("capture-" + std::to_string (::getpid()) + "-" + std::to_string (++counter) + "." + stream);
}
} // namespace

// Throws when the program cannot be started. Any other ending, including a crash or a timeout,
// comes back as a RunResult.
RunResult runProcess (const std::string& program, const std::vector<std::string>& args, int timeoutSeconds,
                      const std::vector<std::pair<int, int>>& descriptors)
{
    // Output goes to files rather than pipes: no risk of a full pipe blocking the child while
    // the test waits for it.
    const auto outPath = uniqueCapturePath ("out");
    const auto errPath = uniqueCapturePath ("err");

    // The file actions run in the child before the program starts, in the order they were added.
    // Standard input is /dev/null, so a child that reads it sees end of file at once and never
    // waits on the test's terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The dup2 actions come after the opens, so a pair naming descriptor 1 replaces the capture
    // file as standard output. dup2 leaves the copy open across exec even when the parent's
    // descriptor is close-on-exec.
    for (const auto& [child, parent] : descriptors)
        posix_spawn_file_actions_adddup2 (&actions, parent, child);

    // argv[0] is the program path itself. The pointers refer to strings owned by program and args,
    // which outlive the spawn, and the list ends in the null pointer that exec requires.
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str()));
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp, so program must be a path; a bare name is not searched for in
    // PATH.
    const auto spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        throw std::runtime_error ("cannot start " + program);

    RunResult result;
    // The deadline is measured on the steady clock, so a change of the wall clock cannot shorten
    // or stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    int status = 0;
    for (;;)
    {
        // WNOHANG only polls, which lets the loop check the deadline every 5 ms. A blocking wait
        // here could never time out.
        const auto done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        // After SIGKILL a blocking waitpid reaps the child, so no zombie is left behind.
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            // A timed-out result keeps exitCode at -1 and signal at 0, because the kill's status
            // is not decoded; crashed() is still true through timedOut.
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    if (!result.timedOut)
    {
        // A normal exit sets exitCode. Death by a signal sets signal and leaves exitCode at -1.
        if (WIFEXITED (status))
            result.exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            result.signal = WTERMSIG (status);
    }

    // The files are read only after the child has been reaped, so they hold everything it wrote.
    // They are then deleted, leaving nothing in the work folder.
    result.out = readFile (outPath);
    result.err = readFile (errPath);
    std::remove (outPath.c_str());
    std::remove (errPath.c_str());
    return result;
}

RunResult runHost (const std::vector<std::string>& args, int timeoutSeconds)
{
    return runProcess (SELVANE_HOST_PATH, args, timeoutSeconds);
}

RunResult runSnapshot (const std::vector<std::string>& args, int timeoutSeconds)
{
    return runProcess (SELVANE_SNAPSHOT_PATH, args, timeoutSeconds);
}

std::string bundlePath() { return SELVANE_BUNDLE_PATH; }

std::string workDir()
{
    // The static is set up once per process. mkdir fails harmlessly when the folder already
    // exists, and it creates only the last level of the path.
    static const std::string dir = []
    {
        const std::string path = SELVANE_WORK_DIR;
        ::mkdir (path.c_str(), 0755);
        return path;
    }();
    return dir;
}

std::string workFile (const std::string& name) { return workDir() + "/" + name; }

bool makeMemoryDevice (const std::string& path, unsigned minor)
{
    ::unlink (path.c_str());
    // Major number 1 with the minor the caller gives: the tests use 3 for a /dev/null-like node
    // and 7 for a /dev/full-like one.
    if (::mknod (path.c_str(), S_IFCHR | 0666, makedev (1, minor)) != 0)
        return false;
    // mknod can succeed on a file system mounted without devices while opening the node fails, so
    // only an open that succeeds counts as success.
    const auto fd = ::open (path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}

std::string readFile (const std::string& path)
{
    // A file that cannot be opened inserts no bytes, so the result is an empty string.
    std::ifstream in (path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize)bytes.size());
}

std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in (text);
    // getline drops each '\n'. "a\nb\n" gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and empty
    // text gives no lines.
    for (std::string line; std::getline (in, line);)
        result.push_back (line);
    return result;
}
} // namespace e2e
