#include "OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

fs::path folderOf (const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path ("."); }

//==============================================================================
// The temporary file of a replacement is removed when an interrupt or termination signal ends
// the process while it exists. The handler only unlinks the registered path and re-raises the
// signal with its default action, which are async-signal-safe.
char pendingTemporary[PATH_MAX];
std::atomic<bool> pendingArmed{false};
static_assert (std::atomic<bool>::is_always_lock_free);

constexpr int cleanedUpSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingTemporaryAndReraise (int signalNumber)
{
    if (pendingArmed.load())
        ::unlink (pendingTemporary);

    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);
    ::raise (signalNumber); // delivered once the handler returns: the process ends as it would have
}

// Installs the handler for the signals that have their default action (one the process ignores,
// as under nohup, stays ignored; one with a handler of its own keeps it) and restores them when
// it goes. The temporary file is registered before it is created, so that no signal can come
// between its creation and its registration.
class RemovedOnSignal
{
public:
    RemovedOnSignal()
    {
        for (size_t i = 0; i < std::size (cleanedUpSignals); ++i)
        {
            struct sigaction current
            {
            };
            if (::sigaction (cleanedUpSignals[i], nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
                current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action
            {
            };
            action.sa_handler = removePendingTemporaryAndReraise;
            sigemptyset (&action.sa_mask);
            if (::sigaction (cleanedUpSignals[i], &action, &previous[i]) == 0)
                installed[i] = true;
        }
    }

    ~RemovedOnSignal()
    {
        disarm();
        for (size_t i = 0; i < std::size (cleanedUpSignals); ++i)
            if (installed[i])
                ::sigaction (cleanedUpSignals[i], &previous[i], nullptr);
    }

    void arm (const fs::path& temporary)
    {
        disarm();
        const auto& text = temporary.native();
        if (text.size() >= sizeof (pendingTemporary))
            return; // longer than any path the system opens: it cannot be created
        std::memcpy (pendingTemporary, text.c_str(), text.size() + 1);
        pendingArmed.store (true);
    }

    void disarm() { pendingArmed.store (false); }

    RemovedOnSignal (const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator= (const RemovedOnSignal&) = delete;

private:
    struct sigaction previous[std::size (cleanedUpSignals)]{};
    bool installed[std::size (cleanedUpSignals)]{};
};

//==============================================================================
// Where an output path leads once its symbolic links are followed.
struct Target
{
    fs::path path; // the end of the chain of links; it need not exist yet (a dangling link names the file to create)
    bool exists = false;
    struct stat info = {}; // when it exists
    // Reached through a link of /proc, which names an open file rather than a path (its text
    // reads "pipe:[1234]" for a pipe): only the kernel can follow it.
    bool throughProc = false;
    int ownDescriptor = -1; // the process's own open file such a link names, or -1
};

// The files the process was started with (its standard streams and any descriptor a caller
// passed), noted before main() runs: a name such as /dev/fd/5 means one of these, never a file
// the program opened for itself later.
struct InheritedDescriptors
{
    static constexpr int count = 256;
    bool open[count]{};
    struct stat info[count]
    {
    };

    InheritedDescriptors()
    {
        for (int fd = 0; fd < count; ++fd)
            open[fd] = ::fstat (fd, &info[fd]) == 0;
    }

    bool holds (int fd) const
    {
        struct stat now;
        return fd >= 0 && fd < count && open[fd] && ::fstat (fd, &now) == 0 && sameFile (now, info[fd]);
    }
};
const InheritedDescriptors inheritedDescriptors;

// Whether a link lies in this process's /proc/self/fd (reached as /dev/fd/N, /dev/stdout,
// /proc/PID/fd/N), and the descriptor its name gives (-1 for a name that is no number).
std::optional<int> ownDescriptorFor (const fs::path& link)
{
    struct stat folder, own;
    if (::stat (folderOf (link).c_str(), &folder) != 0 || ::stat ("/proc/self/fd", &own) != 0 ||
        !sameFile (folder, own))
        return std::nullopt;
    const auto name = link.filename().string();
    if (name.empty() || name.size() > 9 || name.find_first_not_of ("0123456789") != std::string::npos)
        return -1;
    return std::atoi (name.c_str());
}

// The kernel's rule for links in sticky world-writable folders (fs.protected_symlinks): such a
// link is followed only when it belongs to the follower or to the folder's owner. It is applied
// here whatever the system's setting, since the walk below reads links itself: otherwise a link
// another user planted in /tmp would send the output onto any file the user can write.
void refuseLinkTheSystemWouldNotFollow (const fs::path& link, const struct stat& linkInfo, const std::string& shown)
{
    const auto folder = folderOf (link);
    struct stat folderInfo;
    if (::stat (folder.c_str(), &folderInfo) != 0)
        return; // reading the link fails below with the reason
    const bool stickyWorldWritable = (folderInfo.st_mode & S_ISVTX) != 0 && (folderInfo.st_mode & S_IWOTH) != 0;
    if (stickyWorldWritable && linkInfo.st_uid != ::geteuid() && linkInfo.st_uid != folderInfo.st_uid)
        fail (shown, "the symbolic link " + link.string() + " belongs to another user (uid " +
                         std::to_string (linkInfo.st_uid) + ") in the sticky world-writable folder " + folder.string() +
                         ", where a link is followed only for its owner or the folder's owner");
}

Target resolve (const std::string& path, const std::string& shown)
{
    constexpr int maximumHops = 40; // as the kernel allows when it resolves a path
    Target target;
    target.path = path;
    for (int hops = 0;; ++hops)
    {
        struct stat info;
        if (::lstat (target.path.c_str(), &info) != 0)
        {
            if (errno != ENOENT)
                fail (shown, reasonFor (errno));
            return target;
        }
        if (!S_ISLNK (info.st_mode))
        {
            target.exists = true;
            target.info = info;
            return target;
        }
        if (hops == maximumHops)
            fail (shown, reasonFor (ELOOP));
        refuseLinkTheSystemWouldNotFollow (target.path, info, shown);

        struct statfs system;
        if (::statfs (folderOf (target.path).c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC)
        {
            target.throughProc = true;
            if (const auto fd = ownDescriptorFor (target.path))
            {
                if (!inheritedDescriptors.holds (*fd))
                    fail (shown, "no such open file (descriptor " + target.path.filename().string() +
                                     " was not given to the program)");
                target.ownDescriptor = *fd;
            }
            if (::stat (target.path.c_str(), &info) == 0)
            {
                target.exists = true;
                target.info = info;
            }
            return target;
        }

        std::error_code error;
        const auto link = fs::read_symlink (target.path, error);
        if (error)
            fail (shown, error.message());
        target.path = link.is_absolute() ? link : folderOf (target.path) / link;
    }
}

//==============================================================================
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

// Writes a file where it is, as a shell's redirection does: a device or a FIFO takes the bytes;
// a regular file is overwritten from its start and cut to the new length, keeping its inode
// (and so its owner, group, mode, links).
void writeInPlace (const fs::path& target, const std::string& shown, const void* data, size_t size, bool followLink)
{
    const auto fd = ::open (target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        fail (shown, reasonFor (errno));

    struct stat opened;
    auto error = ::fstat (fd, &opened) != 0 ? errno : 0;
    const auto regular = error == 0 && S_ISREG (opened.st_mode);
    if (error == 0)
        error = writeAll (fd, data, size);
    if (error == 0 && regular && ::ftruncate (fd, (off_t)size) != 0)
        error = errno;
    if (error == 0 && regular && ::fsync (fd) != 0)
        error = errno;
    if (::close (fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail (shown, reasonFor (error));
}

// One of the process's own open files (its standard output, a descriptor a caller passed):
// written through that descriptor, at its position, as a program writing to it does.
void writeToDescriptor (int fd, const std::string& shown, const void* data, size_t size)
{
    if (const auto error = writeAll (fd, data, size); error != 0)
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

    // The temporary name is "." + stem + ".tmp-" + 8 hex digits; the stem is the file's name,
    // shortened where the whole would pass the folder's limit on name length.
    const auto folder = folderOf (target);
    auto nameMax = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    if ((long)name.size() > nameMax)
        fail (shown, reasonFor (ENAMETOOLONG));
    constexpr long decoration = 1 + 5 + 8;
    const auto stem = name.substr (0, (size_t)std::max (1L, std::min ((long)name.size(), nameMax - decoration)));

    RemovedOnSignal removedOnSignal;
    std::random_device random;
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        char suffix[16];
        std::snprintf (suffix, sizeof (suffix), "%08x", (unsigned int)random());
        temporary = folder / ("." + stem + ".tmp-" + suffix);
        removedOnSignal.arm (temporary);
        // 0666 before the umask, the mode a new file gets from any program.
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            removedOnSignal.disarm();
        if (fd < 0 && errno != EEXIST)
        {
            // A file the user may write in a folder where they may not create one: as a shell's
            // redirection would, write it in place.
            if (existing != nullptr && (errno == EACCES || errno == EPERM))
                return writeInPlace (target, shown, data, size, false);
            fail (shown, reasonFor (errno));
        }
    }
    if (fd < 0)
        fail (shown, "no free temporary file name in " + folder.string());

    auto error = 0;
    if (existing != nullptr)
    {
        // The replacement keeps the file's group (it gets the writer's, or the folder's); a
        // writer who cannot give that group writes the file in place instead.
        struct stat created;
        if (::fstat (fd, &created) != 0)
            error = errno;
        else if (created.st_gid != existing->st_gid && ::fchown (fd, (uid_t)-1, existing->st_gid) != 0)
        {
            ::close (fd);
            ::unlink (temporary.c_str());
            return writeInPlace (target, shown, data, size, false);
        }
        // After the change of group, which may clear the set-ID bits.
        if (error == 0 && ::fchmod (fd, existing->st_mode & 07777) != 0)
            error = errno;
    }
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

Written writeFile (const std::string& path, const void* data, size_t size)
{
    if (path.empty())
        fail ("''", "no file name");
    if (path == "-")
    {
        writeToDescriptor (STDOUT_FILENO, path, data, size);
        return {true};
    }

    const auto target = resolve (path, path);
    if (target.exists && S_ISDIR (target.info.st_mode))
        fail (path, "it is a directory");

    if (target.ownDescriptor >= 0)
    {
        writeToDescriptor (target.ownDescriptor, path, data, size);
        return {target.ownDescriptor == STDOUT_FILENO};
    }
    if (target.throughProc)
        writeInPlace (target.path, path, data, size, true);
    else if (!target.exists)
        replaceRegularFile (target.path, path, nullptr, data, size);
    else if (!S_ISREG (target.info.st_mode))
        writeInPlace (target.path, path, data, size, false);
    // A replacement would split the file from its other names, or give it to the writer.
    else if (target.info.st_nlink > 1 || target.info.st_uid != ::geteuid())
        writeInPlace (target.path, path, data, size, false);
    else
        replaceRegularFile (target.path, path, &target.info, data, size);
    return {};
}

void refuseInputAsOutput (const std::string& path, const std::string& input)
{
    struct stat inputInfo, outputInfo;
    if (path.empty() || input.empty() || path == "-" || input == "-" || ::stat (input.c_str(), &inputInfo) != 0 ||
        !S_ISREG (inputInfo.st_mode) || ::stat (path.c_str(), &outputInfo) != 0)
        return;
    if (sameFile (inputInfo, outputInfo))
        fail (path, "it is the input " + input + " (writing it would destroy the input)");
}
} // namespace output
