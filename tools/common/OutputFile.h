#pragma once

// Writing a file named on a command line, as a user expects of an output path. Shared by
// selvane-host and selvane-snapshot; it uses POSIX calls only, no JUCE.

#include <cstddef>
#include <string>

namespace output
{
// Writes `size` bytes to `path`:
//  - a symbolic link is followed (through any chain of links) and its target written; the link
//    itself stays a link;
//  - a regular file, or a new one, is replaced whole: the bytes go to a temporary file in the
//    same folder, which is renamed over the target only once it is complete and on disk, so the
//    target is never left half-written; an existing file keeps its permission bits;
//  - an existing target that is not a regular file (a device, a FIFO) is opened and written in
//    place, never replaced by a regular file;
//  - a folder is refused.
// Throws std::runtime_error ("cannot write PATH: REASON") on any failure, a write error such as
// a full disk included.
void writeFile (const std::string& path, const void* data, size_t size);
} // namespace output
