#pragma once

// Writing a file named on a command line, as a user expects of an output path. Shared by
// selvane-host and selvane-snapshot; it uses POSIX calls only, no JUCE.

#include <cstddef>
#include <string>

namespace output
{
struct Written
{
    // The bytes went to the process's own standard output (/dev/stdout, /dev/fd/1): a caller
    // then prints its messages elsewhere, so that they do not mix with the data.
    bool toStandardOutput = false;
};

// Writes `size` bytes to `path`:
//  - "-" is the standard output;
//  - a symbolic link is followed (through any chain of links) and its target written; the link
//    itself stays a link. A link that the system itself refuses to follow is refused: one in a
//    sticky world-writable folder (such as /tmp) owned by neither the user nor the folder's
//    owner;
//  - one of the process's open files named through /dev/fd, /dev/stdout or /proc (a pipe, a
//    socket, a terminal, a redirected file) is written through that open file;
//  - a regular file, or a new one, is replaced whole: the bytes go to a temporary file in the
//    same folder, which is renamed over the target only once it is complete and on disk, so the
//    target is never left half-written. An existing file keeps its permission bits and group.
//    A file that a replacement would change otherwise (one with other hard links, one owned by
//    another user, or one whose group the writer cannot give) is written in place instead;
//  - an interrupt or termination signal while the temporary file exists removes it;
//  - an existing target that is not a regular file (a device, a FIFO) is opened and written in
//    place, never replaced by a regular file;
//  - a folder is refused.
// Throws std::runtime_error ("cannot write PATH: REASON") on any failure, a write error such as
// a full disk included.
Written writeFile (const std::string& path, const void* data, size_t size);

// Throws std::runtime_error ("cannot write PATH: it is the input INPUT") when `path` names, by
// any name, link or hard link, the existing regular file `input`: writing it would destroy the
// input. Nothing is checked when either does not exist or is "-" (a standard stream).
void refuseInputAsOutput (const std::string& path, const std::string& input);
} // namespace output
