#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace output
{
namespace
{
namespace fs = std::filesystem;

[[noreturn]] void fail (const std::string& shown, const std::string& reason)
{
    throw std::runtime_error ("cannot write " + shown + ": " + reason);
}

std::string reasonFor (int error) { return std::strerror (error); }

// The path a chain of symbolic links ends at (the path itself when it is no link). The end of
// the chain need not exist yet: a dangling link names the file to create.
fs::path followLinks (const std::string& path, const std::string& shown)
{
    constexpr int maximumHops = 40; // as the kernel allows when it resolves a path
    fs::path current (path);
    for (int hops = 0;; ++hops)
    {
        struct stat info;
        if (::lstat (current.c_str(), &info) != 0 || !S_ISLNK (info.st_mode))
            return current;
        if (hops == maximumHops)
            fail (shown, reasonFor (ELOOP));

        std::error_code error;
        const auto link = fs::read_symlink (current, error);
        if (error)
            fail (shown, error.message());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
}

// Writes everything or returns the error number of the call that failed.
int writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return 0;
}

// A device or a FIFO is written where it is, as a shell's redirection writes it.
void writeInPlace (const fs::path& target, const std::string& shown, const void* data, size_t size)
{
    const auto fd = ::open (target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail (shown, reasonFor (errno));

    auto error = writeAll (fd, data, size);
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail (shown, reasonFor (error));
}

void replaceRegularFile (const fs::path& target, const std::string& shown, const struct stat* existing,
                         const void* data, size_t size)
{
    const auto name = target.filename().string();
    if (name.empty() || name == "." || name == "..")
        fail (shown, "no file name");

    // Replacing a file the user may not write to would get round its permissions.
    if (existing != nullptr && ::access (target.c_str(), W_OK) != 0)
        fail (shown, reasonFor (errno));

    const auto folder = target.has_parent_path() ? target.parent_path() : fs::path (".");
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        char suffix[16];
        std::snprintf (suffix, sizeof (suffix), "%08x", (unsigned int)random());
        temporary = folder / ("." + name + ".tmp-" + suffix);
        // 0666 before the umask, the mode a new file gets from any program.
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            fail (shown, reasonFor (errno));
    }
    if (fd < 0)
        fail (shown, "no free temporary file name in " + folder.string());

    auto error = 0;
    if (existing != nullptr && ::fchmod (fd, existing->st_mode & 07777) != 0)
        error = errno;
    if (error == 0)
        error = writeAll (fd, data, size);
    // On disk before the rename: a crash must not leave an empty file under the target's name.
    if (error == 0 && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename (temporary.c_str(), target.c_str()) != 0)
        error = errno;

    if (error != 0)
    {
        ::unlink (temporary.c_str());
        fail (shown, reasonFor (error));
    }
}
} // namespace

void writeFile (const std::string& path, const void* data, size_t size)
{
    if (path.empty())
        fail ("''", "no file name");

    const auto target = followLinks (path, path);

    struct stat info;
    if (::stat (target.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            fail (path, reasonFor (errno));
        replaceRegularFile (target, path, nullptr, data, size);
        return;
    }

    if (S_ISDIR (info.st_mode))
        fail (path, "it is a directory");
    if (S_ISREG (info.st_mode))
        replaceRegularFile (target, path, &info, data, size);
    else
        writeInPlace (target, path, data, size);
}
} // namespace output
