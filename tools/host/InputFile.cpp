/*
 * Checks and reads the files named on the command line: why a path cannot be opened, whether an
 * input has to be read from start to end, where a plug-in bundle's module should be and why a
 * bundle did not load, and the WAV files that render takes. wav::read runs unreadableReason and
 * isStreamInput first, then reads either from the file or from an in-memory copy made by
 * readWhole. It walks the chunks with readHeader and checks format, channel count, length and rate
 * against the header. It decodes 64-bit float itself and hands every other format to JUCE's WAV
 * reader. The bundle functions share bundleModule and bundleFolder, so every message names the
 * module path that a host looks for.
 */
#include "InputFile.h"

#include "HostTool.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace host
{
std::optional<std::string> unreadableReason (const std::string& path)
{
    struct stat info;
    // stat runs first so that a missing path gets its own wording. Any other stat failure is
    // reported with the system's text for errno.
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string ("no such file") : std::string (std::strerror (errno));
    if (S_ISDIR (info.st_mode))
        return std::string ("it is a directory");
    // Non-blocking, so that a FIFO without a writer is not waited for here.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string (std::strerror (errno));
    ::close (fd);
    return std::nullopt;
}

bool isStreamInput (const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts as seekable. A path that stat cannot
    // read yields false, which leaves the error to the file-opening path.
    return path == "-" || (::stat (path.c_str(), &info) == 0 && !S_ISREG (info.st_mode) && !S_ISDIR (info.st_mode));
}

juce::MemoryBlock readWhole (const std::string& path, const std::string& what, size_t limit, bool& cut)
{
    // The standard input is read but never closed; every other descriptor is closed on each exit,
    // the throwing one included.
    const auto fd = path == "-" ? STDIN_FILENO : ::open (path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw ToolError ("cannot read " + what + " " + path + ": " + std::strerror (errno));

    juce::MemoryBlock bytes;
    size_t filled = 0;
    for (;;)
    {
        if (filled == bytes.getSize())
        {
            // One byte beyond the limit tells whether there is more.
            if (filled > limit)
                break;
            // The buffer starts at 64 KiB, then doubles, and is never made larger than limit + 1.
            // With a limit of 100000, the first size is 65536 and the next is min(131072, 100001)
            // = 100001; once 100001 bytes are filled, the loop stops with cut set.
            bytes.setSize (std::min (std::max<size_t> (65536, 2 * filled), limit + 1));
        }
        const auto got = ::read (fd, static_cast<char*> (bytes.getData()) + filled, bytes.getSize() - filled);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            // errno is saved before close, which may overwrite it.
            const auto error = errno;
            if (fd != STDIN_FILENO)
                ::close (fd);
            throw ToolError ("cannot read " + what + " " + path + ": " + std::strerror (error));
        }
        if (got == 0)
            break;
        filled += (size_t)got;
    }
    if (fd != STDIN_FILENO)
        ::close (fd);
    cut = filled > limit;
    // The extra byte that only signals an overrun is dropped, so the block never exceeds limit.
    bytes.setSize (std::min (filled, limit));
    return bytes;
}

std::string bundleFolder (const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath resolves links, "." and ".." parts and trailing slashes into the PATH_MAX buffer.
    // On any failure the path is returned as given.
    return ::realpath (path.c_str(), resolved) != nullptr ? std::string (resolved) : path;
}

std::string bundleModule (const std::string& path)
{
    // As JUCE's VST3 hosting finds it: the machine's name from uname, the name of the bundle folder
    // (the link's target when the path is a link) without its extension.
    struct utsname system;
    // When uname fails, the folder name falls back to x86_64.
    const std::string machine = ::uname (&system) == 0 ? system.machine : "x86_64";
    auto name = bundleFolder (path);
    // Trailing slashes only survive here when bundleFolder could not resolve the path. A lone "/"
    // is kept.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is kept.
    // The same holds for a name with no dot on the next line: "Echo.vst3" becomes "Echo", and
    // "Echo" stays "Echo".
    name = name.substr (name.find_last_of ('/') + 1);
    name = name.substr (0, name.find_last_of ('.'));
    return "Contents/" + machine + "-linux/" + name + ".so";
}

std::string bundleLoadFailure (const std::string& path)
{
    const auto module = bundleModule (path);
    const auto folder = std::filesystem::path (bundleFolder (path));
    std::error_code error;
    // When the folder is no directory, or the expected module is present, the failure lies
    // elsewhere and only the generic message applies.
    if (!std::filesystem::is_directory (folder, error) || std::filesystem::exists (folder / module, error))
        return "not a VST3 plug-in bundle: " + path;

    std::set<std::string> others;
    const auto machineFolder = (folder / module).parent_path();
    // The error_code overloads make the listing stop quietly at the first error. A missing machine
    // folder therefore leaves others empty.
    for (std::filesystem::directory_iterator it (machineFolder, error), end; !error && it != end; it.increment (error))
        if (it->path().extension() == ".so")
            others.insert (it->path().filename().string());
    if (others.empty())
        return "not a VST3 plug-in bundle: " + path + " (it holds no " + module + ")";

    std::string found;
    for (const auto& other : others)
        found += (found.empty() ? "" : ", ") + other;
    // others is a std::set, so the names come out sorted and the suggestion uses the first of
    // them. Every entry ends in ".so", so size() - 3 strips that suffix: "Reverb.so" suggests
    // "Reverb.vst3".
    const auto first = *others.begin();
    return path + " holds no module named after the bundle: looked for " + (folder / module).string() + ", found " +
           found + " (a host loads the module that carries the bundle's name: keep a copy named " +
           first.substr (0, first.size() - 3) + ".vst3, in a folder of its own, or link to it under any name)";
}

std::optional<std::string> bundleProblem (const std::string& path)
{
    struct stat info;
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT ? "no such plug-in bundle: " + path
                               : "cannot read plug-in bundle " + path + ": " + std::strerror (errno);
    // A path that is not a directory is not judged here; the loader reports on it.
    if (!S_ISDIR (info.st_mode))
        return std::nullopt;

    // O_DIRECTORY opens the folder only to test that it can be read.
    if (const auto fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
        ::close (fd);
    else
        return "cannot read plug-in bundle " + path + ": " + std::strerror (errno);

    const auto module = bundleModule (path);
    // A missing module (ENOENT) is no problem at this stage; bundleLoadFailure explains it after
    // loading fails. Any other error, such as a denied permission, is reported now.
    if (const auto fd = ::open ((path + "/" + module).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
        ::close (fd);
    else if (errno != ENOENT)
        return "cannot read plug-in bundle " + path + ": " + module + ": " + std::strerror (errno);
    return std::nullopt;
}

namespace wav
{
namespace
{
// What a WAV file's header says, as far as reading its samples goes.
struct Header
{
    int formatTag = 0;          // 1 PCM, 3 IEEE float, or another; an extensible file's sub-format
    bool extensible = false;    // WAVE_FORMAT_EXTENSIBLE (0xfffe)
    bool knownSubFormat = true; // an extensible file's sub-format GUID is one of the standard ones
    bool fmtTooShort = false;   // an extensible fmt chunk without its extension
    int channels = 0;
    juce::uint32 sampleRate = 0;
    int bitsPerSample = 0;
    bool hasFmt = false;
    bool hasData = false;
    // dataStart is the stream offset of the data chunk's first sample byte.
    juce::int64 dataStart = 0;
    juce::int64 dataBytes = 0; // the bytes the header declares, or those to the end of a streamed file
    bool streamed = false;
};

// The standard sub-format GUIDs end as KSDATAFORMAT_SUBTYPE_PCM's does; JUCE also reads the
// ambisonic sub-format's samples as PCM.
bool isStandardGuidTail (const juce::uint8* guid)
{
    static const juce::uint8 tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // The first four bytes are skipped: their low two bytes carry the sub-format's tag, which
    // readHeader takes as the format tag.
    return std::memcmp (guid + 4, tail, sizeof (tail)) == 0;
}

bool isAmbisonicGuid (const juce::uint8* guid)
{
    static const juce::uint8 ambisonic[16] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                              0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00};
    return std::memcmp (guid, ambisonic, sizeof (ambisonic)) == 0;
}

// Walks the chunks of a RIFF or RF64 WAVE file; nothing when the bytes are no WAVE file.
std::optional<Header> readHeader (juce::InputStream& in, juce::int64 fileSize)
{
    char id[4];
    auto readId = [&] { return in.read (id, 4) == 4; };
    auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };

    if (!readId() || !(is ("RIFF") || is ("RF64")))
        return std::nullopt;
    const auto isRF64 = is ("RF64");
    // The RIFF size is read past and never used; the walk is bounded by the real file size
    // instead.
    in.readInt();
    if (!readId() || !is ("WAVE"))
        return std::nullopt;

    Header header;
    juce::int64 rf64DataBytes = -1;
    // The loop continues only while a whole 8-byte chunk header still fits before the end.
    while (in.getPosition() + 8 <= fileSize)
    {
        if (!readId())
            break;
        // The size is widened as unsigned, so 0xffffffff stays 4294967295 rather than becoming -1.
        const auto size = (juce::int64) (juce::uint32)in.readInt();
        const auto body = in.getPosition();

        // The 64-bit data size counts only when ds64 comes before data. In an RF64 file without
        // it, rf64DataBytes stays -1 and the data chunk's 32-bit size is used as it stands.
        if (isRF64 && is ("ds64") && size >= 16)
        {
            in.readInt64(); // the RF64 chunk's size
            rf64DataBytes = in.readInt64();
        }
        else if (is ("fmt ") && size >= 16)
        {
            header.hasFmt = true;
            // Casting to uint16 reads the fields as unsigned, so a tag of 0xfffe stays 65534.
            header.formatTag = (juce::uint16)in.readShort();
            header.channels = (juce::uint16)in.readShort();
            header.sampleRate = (juce::uint32)in.readInt();
            in.readInt();   // bytes per second
            in.readShort(); // block align
            header.bitsPerSample = (juce::uint16)in.readShort();
            if (header.formatTag == 0xfffe)
            {
                header.extensible = true;
                // An extensible fmt body needs 40 bytes: 16 base, 2 extension size, 2 valid bits,
                // 4 channel mask and a 16-byte GUID.
                if (size < 40)
                {
                    header.fmtTooShort = true;
                }
                else
                {
                    in.readShort(); // extension size
                    in.readShort(); // valid bits
                    in.readInt();   // channel mask
                    juce::uint8 guid[16];
                    in.read (guid, 16);
                    // The ambisonic sub-format is read as PCM (tag 1). Any other GUID gives its
                    // first two bytes, little-endian, as the tag.
                    header.formatTag = isAmbisonicGuid (guid) ? 1 : (int)(guid[0] | guid[1] << 8);
                    header.knownSubFormat = isAmbisonicGuid (guid) || isStandardGuidTail (guid);
                }
            }
        }
        else if (is ("data"))
        {
            header.hasData = true;
            header.dataStart = body;
            if (isRF64 && size == 0xffffffff && rf64DataBytes >= 0)
            {
                header.dataBytes = rf64DataBytes;
            }
            else if (!isRF64 && size == 0xffffffff)
            {
                // A streamed file: written before its length was known, the audio runs to the end.
                header.streamed = true;
                header.dataBytes = std::max<juce::int64> (0, fileSize - body);
            }
            else
            {
                header.dataBytes = size;
            }
            // The walk stops at data once fmt is known. A data chunk that comes before fmt is
            // skipped so that fmt can still be found, except when it is streamed, because nothing
            // lies beyond it.
            if (header.hasFmt || header.streamed)
                break;
        }

        // Chunk bodies are padded to an even length: a 5-byte body at offset 100 puts the next
        // chunk at 106. A seek that fails ends the walk.
        if (!in.setPosition (body + size + (size & 1)))
            break;
    }
    if (!header.hasFmt || !header.hasData)
        return std::nullopt;
    return header;
}

std::string hex4 (int value)
{
    char text[8];
    // Masking to 16 bits keeps the text at "0x" and four digits, which fits the 8-byte buffer with
    // its terminator.
    std::snprintf (text, sizeof (text), "0x%04x", value & 0xffff);
    return text;
}

// Reads 64-bit float samples, which JUCE's WAV reader does not take; false when the file
// ends early.
bool readDoubles (juce::InputStream& in, const Header& header, juce::AudioBuffer<float>& audio)
{
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    in.setPosition (header.dataStart);
    // The buffer holds 4096 interleaved frames; for stereo that is 2 × 8 × 4096 = 65536 bytes.
    std::vector<char> buffer ((size_t)channels * 8 * 4096);
    for (int start = 0; start < frames; start += 4096)
    {
        const auto count = std::min (4096, frames - start);
        const auto bytes = (int)((size_t)count * (size_t)channels * 8);
        if (in.read (buffer.data(), bytes) != bytes)
            return false;
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
            {
                juce::uint64 bits;
                // Sample c of frame i sits at byte (i × channels + c) × 8. memcpy moves the bits
                // into an integer, swapIfBigEndian puts them in host order, and a second memcpy
                // reinterprets them as a double before it is narrowed to float.
                std::memcpy (&bits, buffer.data() + ((size_t)i * (size_t)channels + (size_t)c) * 8, 8);
                bits = juce::ByteOrder::swapIfBigEndian (bits);
                double value;
                std::memcpy (&value, &bits, 8);
                audio.setSample (c, start + i, (float)value);
            }
    }
    return true;
}
} // namespace

Audio read (const std::string& path)
{
    // "-" skips the check, since the standard input has no path to stat.
    if (path != "-")
        if (const auto reason = unreadableReason (path))
            throw ToolError ("cannot read input " + path + ": " + *reason);

    // A pipe or the standard input cannot be seeked: it is read into memory first, as far as the
    // longest file the tool takes can reach (its other chunks included).
    juce::MemoryBlock bytes;
    bool cut = false;
    std::unique_ptr<juce::InputStream> stream;
    juce::int64 size = 0;
    if (isStreamInput (path))
    {
        // The limit covers the longest input the tool takes, 2^27 stereo frames of 64-bit samples
        // (2^31 bytes), plus 64 MiB for other chunks.
        bytes = readWhole (path, "input", (size_t)(maximumFrames * 2 * 8) + (size_t (64) << 20), cut);
        // The stream refers to bytes without copying it. bytes is declared before stream and
        // reader, so it is destroyed after both of them.
        stream = std::make_unique<juce::MemoryInputStream> (bytes, false);
        size = (juce::int64)bytes.getSize();
    }
    else
    {
        // A relative path is resolved against the current working directory.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
        stream = file.createInputStream();
        if (stream == nullptr)
            throw ToolError ("cannot read input " + path);
        size = file.getSize();
    }

    const auto header = readHeader (*stream, size);
    if (!header.has_value())
        throw ToolError ("input " + path + " is not a WAV file");

    const auto bits = header->bitsPerSample;
    const auto isPcm = header->formatTag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const auto isFloat = header->formatTag == 3 && (bits == 32 || bits == 64);
    if (header->fmtTooShort || !header->knownSubFormat || !(isPcm || isFloat))
        throw ToolError ("input " + path + " has a sample format the tool does not read (" +
                         (header->extensible ? "extensible, " : "") + "format " + hex4 (header->formatTag) + ", " +
                         std::to_string (bits) +
                         " bits); it reads integer PCM of 8, 16, 24 or 32 bits and float of 32 or 64 bits");

    const auto channels = header->channels;
    if (channels != 1 && channels != 2)
        throw ToolError ("input " + path + " has " + std::to_string (channels) + " channels; mono or stereo expected");

    const auto bytesPerFrame = (juce::int64)channels * (bits / 8);
    // bitsPerSample is already limited to 8, 16, 24, 32 or 64 here, so bytesPerFrame is never
    // zero. Stereo 24-bit takes 6 bytes a frame, so 12000 data bytes make 2000 frames.
    const auto frames = header->dataBytes / bytesPerFrame;
    // A streamed input that was cut at the limit has no known length, so it is refused as over the
    // limit without a frame count.
    if (cut && header->streamed)
        throw ToolError ("input " + path + " is too long: more than " + std::to_string (maximumFrames) + " frames");
    if (frames > maximumFrames)
        throw ToolError ("input " + path + " is too long: " + std::to_string (frames) + " frames, at most " +
                         std::to_string (maximumFrames));
    const auto rate = (double)header->sampleRate;
    if (!(rate >= minimumRate && rate <= maximumRate))
        throw ToolError ("input " + path + " has an unsupported sample rate: " + std::to_string (header->sampleRate) +
                         " Hz, outside 8000 to 384000 Hz");

    // A reader fills the frames missing from a cut-off file with silence; a file that holds fewer
    // frames than its header declares is damaged, and is refused instead.
    const auto present = std::max<juce::int64> (0, size - header->dataStart) / bytesPerFrame;
    if (present < frames)
        throw ToolError ("input " + path + " is cut short: its header declares " + std::to_string (frames) +
                         " frames, the file holds " + std::to_string (present));

    Audio audio;
    audio.sampleRate = rate;
    audio.samples.setSize (channels, (int)frames);

    if (bits == 64)
    {
        if (!readDoubles (*stream, *header, audio.samples))
            throw ToolError ("cannot read the samples of " + path);
        return audio;
    }

    // The stream is rewound so that JUCE's reader parses the header itself.
    stream->setPosition (0);
    juce::WavAudioFormat format;
    // The stream's ownership moves to the reader through release().
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        throw ToolError ("input " + path + " is not a WAV file");
    // JUCE's reader takes a streamed file's 0xFFFFFFFF for its length: it has the frames present.
    reader->lengthInSamples = frames;
    // The samples are read from frame 0 into the buffer at frame 0, for the checked frame count,
    // filling both the left and the right channel.
    if (!reader->read (&audio.samples, 0, (int)frames, 0, true, true))
        throw ToolError ("cannot read the samples of " + path);
    return audio;
}
} // namespace wav
} // namespace host
