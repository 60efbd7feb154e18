/*
 * Keeps the settings shared by every reverb (sample rate, room scale, wet and dry gain in linear
 * and dB form, stereo width and pre-delay) and turns them into sizes and gains. A positive
 * pre-delay delays the wet path and a negative one delays the dry path. Changing the sample rate
 * or room scale calls recalculate, then mute when muteOnChange is set. The size helpers scale a
 * length by a factor and pass it through nextPrime when primeSizes is set.
 */
#include "reverb/revbase.h"

#include <climits>
#include <cstdio>

namespace reverb
{
namespace
{
// Decibel value recorded for a gain: the logarithm of its magnitude, and -100 dB (silence)
// for a gain of 0, which has no logarithm.
float recordedDb (float g)
{
    // A zero gain would give an infinite log, so it is recorded as -100 dB instead.
    if (g == 0.0f)
        return -100.0f;
    return gainToDb (g < 0.0f ? -g : g);
}

// Truncation toward zero that saturates instead of being undefined outside the int range.
int truncateToInt (double v)
{
    if (v >= static_cast<double> (INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double> (INT_MIN))
        return INT_MIN;
    // NaN fails both range tests above, so it is caught here and gives 0.
    if (v != v)
        return 0;
    return static_cast<int> (v);
}
} // namespace

revbase_f::revbase_f()
{
    revbase_f::setWetGain (1.0f);
    revbase_f::setDryGain (1.0f);
    width = 1.0f;
    revbase_f::updateWetGains();
    primeSizes = true;
    muteOnChange = false;
    roomScale = 1.0f;
    // Must be set before setPreDelaySamples, which divides by sampleRate.
    sampleRate = 48000.0f;
    preDelayMs = 0.0f;
    revbase_f::setPreDelaySamples (0);
    modeNumber = 0;
}

revbase_f::~revbase_f() = default;

void revbase_f::setSampleRate (float fs)
{
    // Written negated so that zero, negative rates and NaN are all rejected.
    if (!(fs > 0.0f))
        return;
    sampleRate = fs;
    // Reapplies the stored pre-delay in ms at the new rate: 10 ms is 480 samples at 48000 and 960
    // at 96000.
    recalculate();
    if (muteOnChange)
        mute();
}

float revbase_f::getSampleRate() const { return sampleRate; }
float revbase_f::getTotalSampleRate() const { return getSampleRate(); }

void revbase_f::setRoomScale (float s)
{
    if (!(s > 0.0f))
        return;
    roomScale = s;
    recalculate();
    if (muteOnChange)
        mute();
}

float revbase_f::getRoomScale() const { return roomScale; }
float revbase_f::getTotalFactor() const { return getSampleRate() * getRoomScale(); }

void revbase_f::recalculate() { setPreDelayMs (getPreDelayMs()); }

void revbase_f::setModeNumber (int mode) { modeNumber = mode; }
int revbase_f::getModeNumber() const { return modeNumber; }

void revbase_f::setPreDelaySamples (int n)
{
    preDelaySamples = n;
    // The ms value is rederived from the whole sample count, so 480 samples at 48000 read back as
    // exactly 10 ms.
    preDelayMs = static_cast<float> (n) * 1000.0f / sampleRate;
    if (n >= 0)
    {
        dryDelayL.setsize (0);
        dryDelayR.setsize (0);
        // The reserve gives the wet delays room for a longer pre-delay, for example 50 ms at 48000
        // is 2400 samples.
        const int reserve = preDelayReserveMs > 0.0f
                                ? truncateToInt (static_cast<double> (preDelayReserveMs * sampleRate) / 1000.0)
                                : 0;
        wetDelayL.setsize (n, reserve);
        wetDelayR.setsize (n, reserve);
    }
    else
    {
        // Negating INT_MIN would overflow, so it maps to INT_MAX.
        const int length = n == INT_MIN ? INT_MAX : -n;
        dryDelayL.setsize (length);
        dryDelayR.setsize (length);
        wetDelayL.setsize (0);
        wetDelayR.setsize (0);
    }
}

int revbase_f::getPreDelaySamples() const { return preDelaySamples; }

void revbase_f::setPreDelayMs (float ms)
{
    preDelayMs = ms;
    // The ms value is truncated to samples and then overwritten from them: 10.01 ms at 48000 gives
    // 480.48, which becomes 480 and is stored as 10 ms.
    setPreDelaySamples (truncateToInt (static_cast<double> (ms * sampleRate) / 1000.0));
}

float revbase_f::getPreDelayMs() const { return preDelayMs; }
int revbase_f::getLatency() const { return 0; }

void revbase_f::mute()
{
    dryDelayL.mute();
    dryDelayR.mute();
    wetDelayL.mute();
    wetDelayR.mute();
}

void revbase_f::setWetDb (float dB)
{
    wetDb = dB;
    wetGain = dbToGain (dB);
    updateWetGains();
}

float revbase_f::getWetDb() const { return wetDb; }

void revbase_f::setWetGain (float g)
{
    wetGain = g;
    // A negative gain is recorded by its magnitude.
    wetDb = recordedDb (g);
    updateWetGains();
}

float revbase_f::getWetGain() const { return wetGain; }

void revbase_f::setDryDb (float dB)
{
    dryDb = dB;
    // The dry gain does not feed wet1 or wet2, so no update is needed.
    dryGain = dbToGain (dB);
}

float revbase_f::getDryDb() const { return dryDb; }

void revbase_f::setDryGain (float g)
{
    dryGain = g;
    dryDb = recordedDb (g);
}

float revbase_f::getDryGain() const { return dryGain; }

void revbase_f::setWidth (float w)
{
    width = w;
    updateWetGains();
}

float revbase_f::getWidth() const { return width; }
void revbase_f::setPrimeSizes (bool on) { primeSizes = on; }
bool revbase_f::getPrimeSizes() const { return primeSizes; }
void revbase_f::setMuteOnChange (bool on) { muteOnChange = on; }
bool revbase_f::getMuteOnChange() const { return muteOnChange; }

void revbase_f::printConfig()
{
    std::fprintf (stderr, "*** revbase config ***\n");
    std::fprintf (stderr, "Fs = %f[Hz]\n", static_cast<double> (sampleRate));
    std::fprintf (stderr, "Wet %f Dry %f Width %f\n", static_cast<double> (wetGain), static_cast<double> (dryGain),
                  static_cast<double> (width));
}

void revbase_f::updateWetGains()
{
    // Width 1 gives wet1 = wetGain and wet2 = 0; width 0 gives wetGain / 2 for both.
    wet1 = (width * 0.5f + 0.5f) * wetGain;
    wet2 = (1.0f - width) * 0.5f * wetGain;
}

float revbase_f::clampToNyquist (float f)
{
    // NaN and negative values fail the test and become 0.
    const float v = f > 0.0f ? f : 0.0f;
    const float nyquist = getTotalSampleRate() * 0.5f;
    return v > nyquist ? nyquist : v;
}

int revbase_f::scaledSize (float a, float b)
{
    const float product = a * b;
    // Products at or below 0, past the int range or NaN give 1.
    if (!(product > 0.0f) || product >= 2147483648.0f)
        return 1;
    const int n = static_cast<int> (product);
    // Products below 1, for example 0.5, truncate to 0 and are raised to 1; 37.9 gives 37.
    return n <= 0 ? 1 : n;
}

int revbase_f::scaledSize (int a, float b) { return scaledSize (static_cast<float> (a), b); }

int revbase_f::scaledPrimeSize (float a, float b)
{
    const int n = scaledSize (a, b);
    return primeSizes ? nextPrime (n) : n;
}

int revbase_f::scaledPrimeSize (int a, float b) { return scaledPrimeSize (static_cast<float> (a), b); }
} // namespace reverb
