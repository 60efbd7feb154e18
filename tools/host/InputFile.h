#pragma once

// Reading the files named on selvane-host's command line: why one cannot be read, inputs that
// cannot be seeked (pipes, the standard input), plug-in bundles, and the WAV files `render`
// takes as input.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace host
{
// Why the file at `path` cannot be read ("no such file", "it is a directory", "Permission
// denied", ...), or nothing when it can.
std::optional<std::string> unreadableReason (const std::string& path);

// Whether an input is read from start to end rather than by seeking: "-" (the standard input),
// a pipe, a FIFO, a socket or a device.
bool isStreamInput (const std::string& path);

// The whole of an input ("-" is the standard input), read into memory, at most `limit` bytes;
// `cut` tells whether there was more. Throws ToolError ("cannot read WHAT PATH: REASON").
juce::MemoryBlock readWhole (const std::string& path, const std::string& what, size_t limit, bool& cut);

// The error for a plug-in bundle that is missing or that the user cannot read (the folder or its
// module), or nothing. Whether a readable folder holds a VST3 plug-in is for the loader to say.
std::optional<std::string> bundleProblem (const std::string& path);

// Where a host looks for the module of a bundle, relative to the bundle folder: the machine's
// folder under Contents, and in it the bundle folder's own name (links followed) with ".so":
// "Contents/x86_64-linux/Selvane.so" for Selvane.vst3.
std::string bundleModule (const std::string& path);

// Why a readable bundle that the loader found no plug-in in did not load, in one line: the module
// named after the bundle is missing (naming it, and the modules the bundle holds instead, as in a
// copy under another folder name), or it is no VST3 plug-in.
std::string bundleLoadFailure (const std::string& path);

// The bundle folder a path names, with symbolic links followed and "." and ".." parts and
// trailing slashes resolved: the loader finds the module by the folder's own name. The path
// itself when it cannot be resolved (the loader then says why).
std::string bundleFolder (const std::string& path);

// The WAV files render reads.
namespace wav
{
constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 384000.0;
constexpr juce::int64 maximumFrames = juce::int64 (1) << 27;

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// Reads a mono or stereo WAV (RIFF or RF64, plain or extensible): integer PCM of 8, 16, 24 or
// 32 bits, floating point of 32 or 64 bits, at 8 to 384 kHz, up to maximumFrames frames. A
// streamed file, whose data chunk declares 0xFFFFFFFF bytes, is read to the end of the file.
// Throws ToolError naming what is wrong (unreadable, not a WAV file, an unsupported sample
// format, channel count, sample rate or length, a file cut short).
Audio read (const std::string& path);
} // namespace wav
} // namespace host
