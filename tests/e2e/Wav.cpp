/*
 * Reads RIFF/WAVE files from disk into one float vector per channel, and builds 16-bit PCM WAV
 * bytes in memory. Both directions share small little-endian helpers. readWav walks the chunk list
 * after the 12-byte header, keeps the fmt fields and where the data chunk lies, then decodes the
 * interleaved frames. pcm16WavBytes writes a fixed 44-byte header followed by interleaved, clamped
 * samples.
 */
#include "e2e/Wav.h"

#include "e2e/HostRunner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace e2e
{
namespace
{
// Builds a little-endian value from four bytes starting at at. Each byte passes through unsigned
// char first, so bytes above 0x7f do not sign-extend into the higher bits. The caller must keep at
// + 3 inside the string.
std::uint32_t u32 (const std::string& b, size_t at)
{
    return (std::uint32_t) (unsigned char)b[at] | (std::uint32_t) (unsigned char)b[at + 1] << 8 |
           (std::uint32_t) (unsigned char)b[at + 2] << 16 | (std::uint32_t) (unsigned char)b[at + 3] << 24;
}

std::uint16_t u16 (const std::string& b, size_t at)
{
    // Bytes 0x34, 0x12 give 0x1234.
    return (std::uint16_t) ((unsigned char)b[at] | (unsigned char)b[at + 1] << 8);
}

void put32 (std::string& b, std::uint32_t v)
{
    // Appends the low byte first: 0x12345678 appends 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        b += (char)((v >> (8 * i)) & 0xff);
}

void put16 (std::string& b, std::uint16_t v)
{
    b += (char)(v & 0xff);
    b += (char)(v >> 8);
}
} // namespace

Wav readWav (const std::string& path)
{
    const auto bytes = readFile (path);
    // The size field at offset 4 is not checked; only the two tags are.
    if (bytes.size() < 12 || bytes.compare (0, 4, "RIFF") != 0 || bytes.compare (8, 4, "WAVE") != 0)
        throw std::runtime_error (path + ": not a RIFF/WAVE file");

    Wav wav;
    size_t dataAt = 0, dataSize = 0;
    // Each chunk is an 8-byte header (id, little-endian body size) followed by its body. The loop
    // stops once fewer than 8 bytes remain, so stray trailing bytes are ignored.
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto id = bytes.substr (at, 4);
        const auto size = (size_t)u32 (bytes, at + 4);
        const auto body = at + 8;
        if (body + size > bytes.size())
            throw std::runtime_error (path + ": chunk " + id + " runs past the end");

        if (id == "fmt ")
        {
            // fmt body offsets: 0 tag, 2 channels, 4 rate, 14 bits per sample. Byte rate at 8 and
            // block align at 12 are skipped.
            wav.formatTag = u16 (bytes, body);
            wav.channels = u16 (bytes, body + 2);
            wav.sampleRate = (int)u32 (bytes, body + 4);
            wav.bitsPerSample = u16 (bytes, body + 14);
            // For an extensible header (size 40 or more), the first two bytes of the sub-format
            // GUID at offset 24 hold the real tag. Extensible float therefore reads as 3.
            if (wav.formatTag == 0xfffe && size >= 40)
                wav.formatTag = u16 (bytes, body + 24);
        }
        else if (id == "data")
        {
            // Any data body starts at offset 20 or later, so dataAt == 0 can mean "none found". If
            // several data chunks appear, the last one wins.
            dataAt = body;
            dataSize = size;
        }
        // Odd-sized bodies carry one pad byte: size 5 at body 20 moves the cursor to 26.
        at = body + size + (size & 1);
    }

    if (wav.channels <= 0 || dataAt == 0)
        throw std::runtime_error (path + ": no fmt or data chunk");

    const auto bytesPerSample = (size_t)wav.bitsPerSample / 8;
    // The division rounds down, so a partial trailing frame is dropped.
    const auto frames = dataSize / (bytesPerSample * (size_t)wav.channels);
    wav.samples.assign ((size_t)wav.channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < wav.channels; ++c)
        {
            // Samples are interleaved: in stereo 16-bit, frame 3, channel 1 sits at dataAt + 14.
            const auto at = dataAt + (i * (size_t)wav.channels + (size_t)c) * bytesPerSample;
            if (wav.formatTag == 3 && wav.bitsPerSample == 32)
            {
                const auto bits = u32 (bytes, at);
                float value;
                // memcpy reinterprets the 32 bits as an IEEE float.
                std::memcpy (&value, &bits, 4);
                wav.samples[(size_t)c][i] = value;
            }
            else if (wav.formatTag == 1 && wav.bitsPerSample == 16)
            {
                // Dividing by 32768 maps -32768 to exactly -1, and 32767 to just under 1.
                wav.samples[(size_t)c][i] = (float)(std::int16_t)u16 (bytes, at) / 32768.0f;
            }
            else
            {
                // The format is checked per sample, so a data chunk with no whole frame reaches no
                // check.
                throw std::runtime_error (path + ": unsupported sample format");
            }
        }
    }
    return wav;
}

std::string pcm16WavBytes (const std::vector<std::vector<float>>& channels, int sampleRate)
{
    const auto numChannels = (std::uint32_t)channels.size();
    // The frame count comes from the first channel, so every channel must be at least that long.
    const auto frames = (std::uint32_t) (channels.empty() ? 0 : channels.front().size());
    const auto dataSize = frames * numChannels * 2;

    std::string b = "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data header (8) make 36, plus the data.
    put32 (b, 36 + dataSize);
    b += "WAVEfmt ";
    put32 (b, 16);
    put16 (b, 1);
    put16 (b, (std::uint16_t)numChannels);
    put32 (b, (std::uint32_t)sampleRate);
    // Byte rate is rate × channels × 2; block align is channels × 2.
    put32 (b, (std::uint32_t)sampleRate * numChannels * 2);
    put16 (b, (std::uint16_t) (numChannels * 2));
    put16 (b, 16);
    b += "data";
    put32 (b, dataSize);
    // Clamping to [-1, 1] and scaling by 32767 keep every sample inside int16, with ±1 mapping to
    // ±32767. Example: 0.5 × 32767 = 16383.5, which lround turns into 16384.
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < numChannels; ++c)
            put16 (b, (std::uint16_t) (std::int16_t)std::lround (std::clamp (channels[c][i], -1.0f, 1.0f) * 32767.0f));
    return b;
}
} // namespace e2e
