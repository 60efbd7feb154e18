/*
 * Implements the helpers declared in Signals.h. Generators build float vectors, and the measures
 * reduce a buffer to RMS, peak or counts of NaN, infinite and subnormal samples. The decay
 * estimate is a chain: energyDecayCurveDb turns a buffer into a backward-integrated dB curve, and
 * decayTimeSeconds fits a line to one stretch of it. highPassed filters a double copy of the input
 * through cascaded second-order sections. No state is kept between calls.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testhelpers
{
std::vector<float> impulse (std::size_t length, std::size_t position, float amplitude)
{
    std::vector<float> v (length, 0.0f);
    // A position at or past the end leaves the vector silent rather than writing out of bounds.
    if (position < length)
        v[position] = amplitude;
    return v;
}

std::vector<float> noise (std::size_t length, std::uint32_t seed, float rmsLevel)
{
    // Each call seeds its own generator, so the same seed always gives the same samples.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    // Uniform noise in [-1, 1) has an RMS of 1/sqrt(3).
    const float scale = rmsLevel * std::sqrt (3.0f);
    std::vector<float> v (length);
    for (auto& s : v)
        s = distribution (generator) * scale;
    return v;
}

std::vector<float> sine (std::size_t length, double frequency, double sampleRate, float amplitude)
{
    std::vector<float> v (length);
    const double twoPi = 6.283185307179586;
    // The phase comes from the sample index each time instead of being accumulated, so rounding
    // does not build up; sample 0 is always 0.
    for (std::size_t i = 0; i < length; ++i)
        v[i] = amplitude * static_cast<float> (std::sin (twoPi * frequency * static_cast<double> (i) / sampleRate));
    return v;
}

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

double rms (const float* data, std::size_t length)
{
    // An empty buffer returns 0 instead of dividing by zero.
    if (length == 0)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        sum += static_cast<double> (data[i]) * data[i];
    return std::sqrt (sum / static_cast<double> (length));
}

float peak (const float* data, std::size_t length)
{
    float p = 0.0f;
    for (std::size_t i = 0; i < length; ++i)
        p = std::max (p, std::fabs (data[i]));
    return p;
}

std::size_t countNaN (const float* data, std::size_t length)
{
    return static_cast<std::size_t> (std::count_if (data, data + length, [] (float x) { return std::isnan (x); }));
}

std::size_t countInfinite (const float* data, std::size_t length)
{
    return static_cast<std::size_t> (std::count_if (data, data + length, [] (float x) { return std::isinf (x); }));
}

std::size_t countSubnormal (const float* data, std::size_t length)
{
    return static_cast<std::size_t> (
        std::count_if (data, data + length, [] (float x) { return std::fpclassify (x) == FP_SUBNORMAL; }));
}

std::vector<double> energyDecayCurveDb (const float* data, std::size_t length)
{
    // Every point starts at the -300 dB floor, so an all-zero input returns a flat floor.
    std::vector<double> curve (length, -300.0);
    double total = 0.0;
    for (std::size_t i = 0; i < length; ++i)
        total += static_cast<double> (data[i]) * data[i];
    if (total <= 0.0)
        return curve;

    double remaining = 0.0;
    // Walking from the end makes curve[i] the energy from i onward; for samples {1, 1} the total
    // is 2, curve[1] = 10 log10(1/2) ≈ -3.01 and curve[0] = 0.
    for (std::size_t i = length; i-- > 0;)
    {
        remaining += static_cast<double> (data[i]) * data[i];
        curve[i] = remaining > 0.0 ? 10.0 * std::log10 (remaining / total) : -300.0;
    }
    return curve;
}

double decayTimeSeconds (const float* data, std::size_t length, double sampleRate, double fromDb, double toDb)
{
    const auto curve = energyDecayCurveDb (data, length);
    std::size_t start = length, end = length;
    // start is the first point at or below fromDb and end the first at or below toDb; the loop
    // stops at end.
    for (std::size_t i = 0; i < length; ++i)
    {
        if (start == length && curve[i] <= fromDb)
            start = i;
        if (curve[i] <= toDb)
        {
            end = i;
            break;
        }
    }
    // Either level never being reached, or an empty span, gives -1.
    if (start >= length || end >= length || end <= start)
        return -1.0;

    // Least-squares line through the curve between the two levels.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double> (end - start + 1);
    for (std::size_t i = start; i <= end; ++i)
    {
        const double x = static_cast<double> (i) / sampleRate;
        sx += x;
        sy += curve[i];
        sxx += x * x;
        sxy += x * curve[i];
    }
    // Least-squares slope in dB per second; a slope of -30 dB/s gives 60 / 30 = 2 s, and a slope
    // of zero or above gives -1.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return slope < 0.0 ? -60.0 / slope : -1.0;
}

std::vector<double> windowedRmsDb (const float* data, std::size_t length, std::size_t window)
{
    std::vector<double> out;
    // A trailing part shorter than `window` is dropped; `window` must be above zero for the loop
    // to advance.
    for (std::size_t i = 0; i + window <= length; i += window)
    {
        const double r = rms (data + i, window);
        out.push_back (r > 0.0 ? 20.0 * std::log10 (r) : -300.0);
    }
    return out;
}

float largestStep (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float largest = 0.0f;
    // Starting at index 1 or later keeps x[i - 1] valid, and `to` is clamped to the size.
    for (std::size_t i = std::max<std::size_t> (from, 1); i < std::min (to, x.size()); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}

std::vector<double> highPassed (const std::vector<float>& x, double cutoffHz, double sampleRate, int order)
{
    std::vector<double> y (x.begin(), x.end());
    const double pi = 3.141592653589793;
    const double w0 = 2.0 * pi * cutoffHz / sampleRate;
    const double cosW0 = std::cos (w0);
    // Each k runs the whole signal again through one section; order 4 gives two passes with Q ≈
    // 0.541 and 1.307.
    for (int k = 1; k <= order / 2; ++k)
    {
        // The pole pair k of the Butterworth prototype has Q = 1 / (2 cos((2k - 1) pi / 2N)).
        const double q = 1.0 / (2.0 * std::cos ((2.0 * k - 1.0) * pi / (2.0 * order)));
        const double alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        // Dividing the coefficients by a0 up front leaves the per-sample recurrence free of
        // divisions.
        const double b0 = (1.0 + cosW0) / 2.0 / a0, b1 = -(1.0 + cosW0) / a0, b2 = b0;
        const double a1 = -2.0 * cosW0 / a0, a2 = (1.0 - alpha) / a0;
        // The history is reset for each section, so every pass starts from rest.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (auto& s : y)
        {
            const double in = s;
            const double out = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            s = out;
        }
    }
    return y;
}
} // namespace testhelpers
