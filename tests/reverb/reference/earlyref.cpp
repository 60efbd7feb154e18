// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#include "reverb/reference/earlyref.h"

#include <cstdio>
#include <new>

namespace reference
{
// Pattern 0, left channel tap times. loadReflection scales each time by getTotalFactor to get a
// delay in samples. Every table holds patternTapCount entries.
const float earlyref_f::pattern0TimesL[patternTapCount] = {
    0.0043f, 0.0215f, 0.0225f, 0.0268f, 0.027f,  0.0298f, 0.0458f, 0.0485f, 0.0572f,
    0.0587f, 0.0595f, 0.0612f, 0.0707f, 0.0708f, 0.0726f, 0.0741f, 0.0753f, 0.0797f,
};
const float earlyref_f::pattern0GainsL[patternTapCount] = {
    0.841f, 0.504f, 0.491f, 0.379f, 0.38f,  0.346f, 0.289f, 0.272f, 0.192f,
    0.193f, 0.217f, 0.181f, 0.18f,  0.181f, 0.176f, 0.142f, 0.167f, 0.134f,
};
// The right times are not in ascending order (0.029 comes before 0.0288). loadReflection therefore
// sizes the line by searching for the largest delay, not by taking the last entry.
const float earlyref_f::pattern0TimesR[patternTapCount] = {
    0.0053f, 0.0225f, 0.0235f, 0.0278f, 0.029f,  0.0288f, 0.0468f, 0.0475f, 0.0582f,
    0.0577f, 0.0575f, 0.0622f, 0.0697f, 0.0718f, 0.0736f, 0.0751f, 0.0763f, 0.0817f,
};
const float earlyref_f::pattern0GainsR[patternTapCount] = {
    0.842f, 0.506f, 0.489f, 0.382f, 0.3f,   0.346f, 0.29f,  0.271f, 0.193f,
    0.192f, 0.217f, 0.195f, 0.192f, 0.166f, 0.186f, 0.131f, 0.168f, 0.133f,
};

earlyref_f::earlyref_f()
{
    setDryGain (0.8f);
    setWetGain (0.5f);
    width = 0.2f;
    updateWetGains();

    setCrossDelayMs (0.3f);
    setCrossAllpass (750.0f, 4.0f);
    setOutAllpass (150.0f, 4.0f);

    patternNumber = 0;
    loadReflection (pattern0TimesL, pattern0GainsL, pattern0TimesR, pattern0GainsR, patternTapCount, patternTapCount);

    // The output band limits are set once, at the construction rate, and never recomputed.
    const float fs = sampleRate;
    // The corner is limited to Nyquist. At 44100 Hz this is min(22050, 20000) = 20000; at 32000 Hz
    // it is 16000.
    outputLowPassFreq = fs * 0.5f < 20000.0f ? fs * 0.5f : 20000.0f;
    outLowPassL.setLowPass (outputLowPassFreq, fs);
    outLowPassR.setLowPass (outputLowPassFreq, fs);
    // The corner is 4 Hz unless the rate is below 8 Hz.
    outputHighPassFreq = fs * 0.5f < 4.0f ? fs * 0.5f : 4.0f;
    outHighPassL.setHighPass (outputHighPassFreq, fs);
    outHighPassR.setHighPass (outputHighPassFreq, fs);

    mute();
}

earlyref_f::~earlyref_f() = default;

// Both counts end at 0, which processStereo treats as having no taps: it returns without writing.
void earlyref_f::releaseTaps()
{
    tapGainL.reset();
    tapDelayL.reset();
    tapGainR.reset();
    tapDelayR.reset();
    tapCountL = 0;
    tapCountR = 0;
}

void earlyref_f::loadReflection (const float* timesL, const float* gainsL, const float* timesR, const float* gainsR,
                                 int nL, int nR)
{
    // The taps are released first, so the counts are already 0 if any of the four allocations
    // below throws. This way no array of the old pattern is ever paired with a new count.
    releaseTaps();
    try
    {
        // A negative count makes new[] throw std::bad_array_new_length, a bad_alloc, and so
        // takes the same path as an exhausted heap.
        tapGainL.reset (new float[nL]);
        tapDelayL.reset (new float[nL]);
        tapGainR.reset (new float[nR]);
        tapDelayR.reset (new float[nR]);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "earlyref::loadReflection() bad_alloc\n");
        releaseTaps();
        throw;
    }
    // The counts are set only once all four arrays exist.
    tapCountL = nL;
    tapCountR = nR;

    // Delays are in samples: the factor times the time. With a factor of 48000, for example, the
    // left tap at 0.0797 s becomes 3825.6, which processStereo reads at sample 3825 because it
    // truncates.
    const float factor = getTotalFactor();
    // The maximum starts at 0, so a line is never sized below 10 samples, even with no taps or
    // with negative times.
    float maxL = 0.0f;
    for (int i = 0; i < nL; ++i)
    {
        tapGainL[i] = gainsL[i];
        tapDelayL[i] = factor * timesL[i];
        if (tapDelayL[i] > maxL)
            maxL = tapDelayL[i];
    }
    float maxR = 0.0f;
    for (int i = 0; i < nR; ++i)
    {
        tapGainR[i] = gainsR[i];
        tapDelayR[i] = factor * timesR[i];
        if (tapDelayR[i] > maxR)
            maxR = tapDelayR[i];
    }

    try
    {
        // The line gets ten samples of margin past the longest tap, truncated. A longest tap of
        // 3825.6 gives a line of int(3835.6) = 3835.
        tapLineL.setsize (static_cast<int> (maxL + 10.0f));
        tapLineR.setsize (static_cast<int> (maxR + 10.0f));
    }
    catch (...)
    {
        // A tap line that kept its old, possibly shorter length could be read beyond its end
        // by the new taps: leave the object without taps instead.
        releaseTaps();
        throw;
    }

    // Clears every line, so nothing fed in before the load is heard through the new taps.
    mute();
}

void earlyref_f::selectReflectionPattern (int number)
{
    (void)number; // the system has pattern 0 only
    patternNumber = 0;
    // Reloading also rescales every delay by the current getTotalFactor.
    loadReflection (pattern0TimesL, pattern0GainsL, pattern0TimesR, pattern0GainsR, patternTapCount, patternTapCount);
}

void earlyref_f::setCrossDelayMs (float ms)
{
    // The product is formed first, then divided by 1000 and truncated toward zero. For 0.3 ms at
    // 48000 Hz: 14400 / 1000 = 14.4, so 14 samples.
    const float samples = ms * sampleRate;
    crossDelaySamples = static_cast<int> (samples / 1000.0f);
    crossDelayR.setsize (crossDelaySamples);
    crossDelayL.setsize (crossDelaySamples);
}

void earlyref_f::setCrossAllpass (float f, float bandwidth)
{
    // Both channels share one centre and bandwidth. The values are stored so recalculate can
    // reapply them at a new rate.
    crossAllpassFreq = f;
    crossAllpassBandwidth = bandwidth;
    crossAllpassL.setAllPass (f, bandwidth, sampleRate);
    crossAllpassR.setAllPass (f, bandwidth, sampleRate);
}

void earlyref_f::setOutAllpass (float f, float bandwidth)
{
    outAllpassFreq = f;
    outAllpassBandwidth = bandwidth;
    outAllpassL.setAllPass (f, bandwidth, sampleRate);
    outAllpassR.setAllPass (f, bandwidth, sampleRate);
}

void earlyref_f::setOutputLowPassFreq (float f)
{
    const float nyquist = sampleRate * 0.5f;
    // Negative corners become 0 and anything above Nyquist becomes Nyquist. For example, -5 gives
    // 0, and 30000 at 44100 Hz gives 22050.
    const float positive = f > 0.0f ? f : 0.0f;
    outputLowPassFreq = positive < nyquist ? positive : nyquist;
    outLowPassL.setLowPass (outputLowPassFreq, sampleRate);
    outLowPassR.setLowPass (outputLowPassFreq, sampleRate);
}

void earlyref_f::setOutputHighPassFreq (float f)
{
    // Same limiting as in setOutputLowPassFreq.
    const float nyquist = sampleRate * 0.5f;
    const float positive = f > 0.0f ? f : 0.0f;
    outputHighPassFreq = positive < nyquist ? positive : nyquist;
    outHighPassL.setHighPass (outputHighPassFreq, sampleRate);
    outHighPassR.setHighPass (outputHighPassFreq, sampleRate);
}

void earlyref_f::recalculate()
{
    // Each set-up is reapplied with its stored value, so only the rate and scale change. The
    // pattern reload runs last.
    setPreDelayMs (getPreDelayMs());
    setCrossDelayMs (0.2f);
    setCrossAllpass (crossAllpassFreq, crossAllpassBandwidth);
    setOutAllpass (outAllpassFreq, outAllpassBandwidth);
    selectReflectionPattern (patternNumber);
}

void earlyref_f::mute()
{
    revbase_f::mute();
    tapLineL.mute();
    tapLineR.mute();
    crossDelayL.mute();
    crossDelayR.mute();
    crossAllpassL.mute();
    outAllpassL.mute();
    crossAllpassR.mute();
    outAllpassR.mute();
}

void earlyref_f::processStereo (float* inL, float* inR, float* outL, float* outR, int n)
{
    // Both counts must be non-zero. After a failed load the tap arrays are null, and this return
    // leaves outL and outR untouched.
    if (n <= 0 || tapCountL == 0 || tapCountR == 0)
        return;

    for (int i = 0; i < n; ++i)
    {
        // The dry part is written first; the wet part is added at the end of this iteration.
        outL[i] = dryDelayL.process (inL[i]) * dryGain;
        outR[i] = dryDelayR.process (inR[i]) * dryGain;

        tapLineL.process (inL[i]);
        tapLineR.process (inR[i]);

        float lt = 0.0f;
        // Each tap reads the line at its delay truncated to whole samples and is weighted by its
        // gain.
        for (int k = 0; k < tapCountL; ++k)
            lt += tapLineL.readTap (static_cast<int> (tapDelayL[k])) * tapGainL[k];
        float rt = 0.0f;
        for (int k = 0; k < tapCountR; ++k)
            rt += tapLineR.readTap (static_cast<int> (tapDelayR[k])) * tapGainR[k];

        lt = wetDelayL.process (lt);
        rt = wetDelayR.process (rt);

        // Left output: the right taps plus the right input, delayed by crossDelaySamples and
        // all-passed, are weighted by wet2 and added to the left taps weighted by wet1. The sum
        // passes the output all-pass, then the high-pass, then the low-pass.
        const float e = crossDelayR.process (rt + inR[i]);
        const float h = crossAllpassL.process (e);
        const float k = wet1 * lt + wet2 * h;
        const float p = outAllpassL.process (k);
        outL[i] += outLowPassL.process (outHighPassL.process (p));

        // The right output mirrors the left, with the channels swapped.
        const float b = crossDelayL.process (lt + inL[i]);
        const float x = crossAllpassR.process (b);
        const float m = wet1 * rt + wet2 * x;
        const float q = outAllpassR.process (m);
        outR[i] += outLowPassR.process (outHighPassR.process (q));
    }
}
} // namespace reference
