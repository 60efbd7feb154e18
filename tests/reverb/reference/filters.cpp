// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#include "reverb/reference/filters.h"

namespace reference
{
namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;

// Normalised angular frequency f * 2 pi / fs, evaluated in double and rounded to float.
float angular (float f, float fs) noexcept
{
    // The product is formed in double before dividing, then rounded once. For example, f = 1000
    // and fs = 48000 give about 0.1309.
    return static_cast<float> (static_cast<double> (f) * twoPi / static_cast<double> (fs));
}

// The shared front of both shelves: limited corner, A (square root of the linear gain),
// limited slope and the derived terms beta, Am = (A - 1) cos w and Ap = (A + 1) cos w.
struct ShelfTerms
{
    float A, beta, Am, Ap;
};

ShelfTerms shelfTerms (float f, float gainDb, float slope, float fs) noexcept
{
    if (f < 1.0f)
        f = 1.0f;
    else
    {
        const float nyquist = fs * 0.5f;
        f = nyquist < f ? nyquist : f;
    }
    const float w = angular (f, fs);
    const float cw = cosf (w);
    const float sw = sinf (w);
    // A is the square root of the linear gain, 10^(gainDb / 40); 6 dB gives about 1.413.
    const float A = powf (10.0f, gainDb * 0.025f);
    const float S = slope < 0.0001f ? 0.0001f : (1.0f < slope ? 1.0f : slope);

    const double Ad = A;
    const double AminusOne = Ad - 1.0;
    // A * A is squared in float before being widened. With S = 1 and A = 1 the root is sqrt(2).
    const float root = static_cast<float> (std::sqrt ((static_cast<double> (A * A) + 1.0) / S - AminusOne * AminusOne));
    const float beta = root * sw;
    const float Am = static_cast<float> ((Ad - 1.0) * cw);
    const float Ap = static_cast<float> ((Ad + 1.0) * cw);
    return {A, beta, Am, Ap};
}
} // namespace

//==============================================================================
void firstorder::setLowPass (float f, float fs) noexcept
{
    // This is the bilinear prewarp t = tan(pi f / fs). The DC gain (b0 + b1) / (1 - a1) equals 1
    // in exact arithmetic. At f = fs / 4, t = 1, which gives b0 = b1 = 0.5 and a1 = 0.
    const float t = tanf (static_cast<float> (static_cast<double> (f) * pi / static_cast<double> (fs)));
    b0 = t / (t + 1.0f);
    b1 = b0;
    a1 = (1.0f - t) / (t + 1.0f);
}

void firstorder::setHighPass (float f, float fs) noexcept
{
    const float t = tanf (static_cast<float> (static_cast<double> (f) * pi / static_cast<double> (fs)));
    // b1 = -b0 puts a zero at DC. At f = fs / 4 this gives b0 = 0.5, b1 = -0.5 and a1 = 0.
    b0 = 1.0f / (t + 1.0f);
    b1 = -b0;
    a1 = (1.0f - t) / (t + 1.0f);
}

//==============================================================================
void biquad::setAllPass (float f, float bw, float fs) noexcept
{
    const float w = angular (f, fs);
    const float sw = sinf (w);
    const double wd = w, swd = sw;
    // ln 2 / 2: the cookbook's bandwidth-to-alpha relation.
    const float alpha =
        static_cast<float> (std::sinh (static_cast<double> (bw) * 0.34657359027997264 * wd / swd) * swd);
    // The numerator mirrors the denominator (b0 = a2, b1 = a1), which is the all-pass condition.
    // a1 keeps the sign that process subtracts.
    const float inv = static_cast<float> (1.0 / (1.0 + static_cast<double> (alpha)));
    b0 = static_cast<float> ((1.0 - static_cast<double> (alpha)) * static_cast<double> (inv));
    a2 = b0;
    b1 = static_cast<float> (static_cast<double> (cosf (w)) * -2.0 * static_cast<double> (inv));
    a1 = b1;
    // b2 is the rounded product inv * (1 + alpha), not a literal 1, so it can differ from 1 in the
    // last bit.
    b2 = static_cast<float> (static_cast<double> (inv) * (1.0 + static_cast<double> (alpha)));
}

void biquad::setLowShelf (float f, float gainDb, float slope, float fs) noexcept
{
    const auto [A, beta, Am, Ap] = shelfTerms (f, gainDb, slope, fs);
    const double Ad = A, Amd = Am, Apd = Ap, betad = beta;
    // Every coefficient is divided by a0 = (A + 1) + (A - 1) cos w + beta, so process needs no
    // leading 1 / a0.
    const float invA0 = static_cast<float> (1.0 / ((Ad + 1.0) + Amd + betad));
    const float AinvA0 = A * invA0;
    const double inv = invA0, Ainv = AinvA0;
    b0 = static_cast<float> (Ainv * ((Ad + 1.0) - Amd + betad));
    b1 = static_cast<float> (2.0 * Ainv * ((Ad - 1.0) - Apd));
    b2 = AinvA0 * (((A + 1.0f) - Am) - beta); // evaluated entirely in float
    a1 = static_cast<float> (-2.0 * inv * ((Ad - 1.0) + Apd));
    a2 = static_cast<float> (inv * ((Ad + 1.0) + Amd - betad));
}

void biquad::setHighShelf (float f, float gainDb, float slope, float fs) noexcept
{
    const auto [A, beta, Am, Ap] = shelfTerms (f, gainDb, slope, fs);
    const double Ad = A, Amd = Am, Apd = Ap, betad = beta;
    // The high shelf follows the low shelf with the signs of the cos w terms swapped. Its a0 is (A
    // + 1) - (A - 1) cos w + beta.
    const float invA0 = static_cast<float> (1.0 / ((Ad + 1.0) - Amd + betad));
    const float AinvA0 = A * invA0;
    const double inv = invA0, Ainv = AinvA0;
    b0 = static_cast<float> (Ainv * ((Ad + 1.0) + Amd + betad));
    b1 = static_cast<float> (-2.0 * Ainv * ((Ad - 1.0) + Apd));
    b2 = static_cast<float> (Ainv * ((Ad + 1.0) + Amd - betad));
    a1 = static_cast<float> (2.0 * inv * ((Ad - 1.0) - Apd));
    a2 = static_cast<float> (inv * ((Ad + 1.0) - Amd - betad));
}

//==============================================================================
void dcblocker::setCutoff (float f, float fs) noexcept
{
    // w = 2 pi f / fs, formed as pi times 2f / fs. f = 0 gives c = 1; 2.5 Hz at 48000 Hz gives
    // about 0.99943, a pole just inside the unit circle.
    const float r = (f + f) / fs;
    const double w = static_cast<double> (r) * pi;
    const double sqrt3 = std::sqrt (3.0);
    c = static_cast<float> ((sqrt3 - 2.0 * std::sin (w)) / (sqrt3 * std::cos (w) + std::sin (w)));
}
} // namespace reference
