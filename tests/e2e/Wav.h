#pragma once

// Minimal WAV files for the end-to-end tests: writing 16-bit PCM inputs and reading the host's
// 32-bit float outputs, independently of the code under test.

#include <cstdint>
#include <string>
#include <vector>

namespace e2e
{
struct Wav
{
    int formatTag = 0; // 1 PCM, 3 IEEE float (0xfffe extensible is resolved to its sub-format)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<std::vector<float>> samples; // one vector per channel

    size_t frames() const { return samples.empty() ? 0 : samples.front().size(); }
};

// Reads a PCM-16 or float-32 WAV; throws std::runtime_error on anything else.
Wav readWav (const std::string& path);

// 16-bit PCM from channel vectors of equal length (values in [-1, 1]).
std::string pcm16WavBytes (const std::vector<std::vector<float>>& channels, int sampleRate);
} // namespace e2e
