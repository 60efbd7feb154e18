#pragma once

// Small signal helpers shared by every test: generators, level measures, decay estimates and
// counters of values that must never reach a host.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testhelpers
{
// A unit impulse at `position` in `length` samples of silence.
std::vector<float> impulse (std::size_t length, std::size_t position = 0, float amplitude = 1.0f);

// Reproducible white noise, uniform in [-1, 1), scaled to the given RMS level.
std::vector<float> noise (std::size_t length, std::uint32_t seed, float rms = 0.1f);

// A sine of `frequency` Hz at `sampleRate`.
std::vector<float> sine (std::size_t length, double frequency, double sampleRate, float amplitude = 1.0f);

float dbToGain (float db);

double rms (const float* data, std::size_t length);
inline double rms (const std::vector<float>& v) { return rms (v.data(), v.size()); }
float peak (const float* data, std::size_t length);
inline float peak (const std::vector<float>& v) { return peak (v.data(), v.size()); }

std::size_t countNaN (const float* data, std::size_t length);
std::size_t countInfinite (const float* data, std::size_t length);
std::size_t countSubnormal (const float* data, std::size_t length);
inline bool allFinite (const float* data, std::size_t length)
{
    return countNaN (data, length) == 0 && countInfinite (data, length) == 0;
}
inline bool allFinite (const std::vector<float>& v) { return allFinite (v.data(), v.size()); }

// Energy decay curve (Schroeder backward integration) in dB relative to the total energy.
std::vector<double> energyDecayCurveDb (const float* data, std::size_t length);

// Time in seconds for the energy decay curve to fall 60 dB, extrapolated from a straight-line
// fit between `fromDb` and `toDb` (for instance -5 and -35 for a T30 estimate). Returns a
// negative value when the curve never reaches `toDb`.
double decayTimeSeconds (const float* data, std::size_t length, double sampleRate, double fromDb = -5.0,
                         double toDb = -35.0);
inline double decayTimeSeconds (const std::vector<float>& v, double sampleRate, double fromDb = -5.0,
                                double toDb = -35.0)
{
    return decayTimeSeconds (v.data(), v.size(), sampleRate, fromDb, toDb);
}

// RMS over consecutive windows of `window` samples, in dB (silence gives -300).
std::vector<double> windowedRmsDb (const float* data, std::size_t length, std::size_t window);

// The largest difference between neighbouring samples x[i] - x[i - 1] for i in [from, to): a
// click shows as a step far larger than any the signal had before it.
float largestStep (const std::vector<float>& x, std::size_t from, std::size_t to);

// `x` through a Butterworth high-pass of an even `order` (cascaded biquads, computed in double).
std::vector<double> highPassed (const std::vector<float>& x, double cutoffHz, double sampleRate, int order);
} // namespace testhelpers
