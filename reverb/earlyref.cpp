/*
 * Builds and runs the stereo early-reflection stage. loadReflection turns each channel's fixed
 * 18-tap pattern, scaled by getTotalFactor, into tap delays and sizes the two tap lines to fit.
 * processStereo sums the taps for each sample, passes the sums through the wet delays, and feeds
 * each channel crosswise through a cross delay and cross all-pass. It mixes own and crossed
 * signals with wet1 and wet2, runs them through the output all-pass, high-pass and low-pass, and
 * adds the delayed dry input times the dry gain. If loading fails, the object is left without
 * taps, and processStereo then returns without writing its outputs.
 */
#include "reverb/earlyref.h"

#include "reverb/blockdsp.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace reverb
{
// Tap times, turned into delays by loadReflection's factor and truncated to whole samples by
// processStereo; the gain tables are used unscaled, one gain per time.
const float earlyref_f::pattern0TimesL[patternTapCount] = {
    0.0043f, 0.0215f, 0.0225f, 0.0268f, 0.027f,  0.0298f, 0.0458f, 0.0485f, 0.0572f,
    0.0587f, 0.0595f, 0.0612f, 0.0707f, 0.0708f, 0.0726f, 0.0741f, 0.0753f, 0.0797f,
};
const float earlyref_f::pattern0GainsL[patternTapCount] = {
    0.841f, 0.504f, 0.491f, 0.379f, 0.38f,  0.346f, 0.289f, 0.272f, 0.192f,
    0.193f, 0.217f, 0.181f, 0.18f,  0.181f, 0.176f, 0.142f, 0.167f, 0.134f,
};
const float earlyref_f::pattern0TimesR[patternTapCount] = {
    0.0053f, 0.0225f, 0.0235f, 0.0278f, 0.029f,  0.0288f, 0.0468f, 0.0475f, 0.0582f,
    0.0577f, 0.0575f, 0.0622f, 0.0697f, 0.0718f, 0.0736f, 0.0751f, 0.0763f, 0.0817f,
};
const float earlyref_f::pattern0GainsR[patternTapCount] = {
    0.842f, 0.506f, 0.489f, 0.382f, 0.3f,   0.346f, 0.29f,  0.271f, 0.193f,
    0.192f, 0.217f, 0.195f, 0.192f, 0.166f, 0.186f, 0.131f, 0.168f, 0.133f,
};

// Setup runs in this order: the gains and width first, so that updateWetGains derives wet1 and
// wet2 from them, and then the parts that depend on sampleRate. A bad_alloc from loadReflection
// leaves the constructor through the exception.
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
    // The low-pass is set to the lower of Nyquist and 20 kHz, so 20000 at 44.1 kHz and 16000 at 32
    // kHz; the high-pass is set to 4 Hz unless Nyquist is lower.
    outputLowPassFreq = fs * 0.5f < 20000.0f ? fs * 0.5f : 20000.0f;
    outLowPassL.setLowPass (outputLowPassFreq, fs);
    outLowPassR.setLowPass (outputLowPassFreq, fs);
    outputHighPassFreq = fs * 0.5f < 4.0f ? fs * 0.5f : 4.0f;
    outHighPassL.setHighPass (outputHighPassFreq, fs);
    outHighPassR.setHighPass (outputHighPassFreq, fs);

    // Starts every delay and filter from silence.
    mute();
}

earlyref_f::~earlyref_f() = default;

// Zero counts make processStereo return at once, so a tapless object never touches the freed
// arrays.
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
    // Releasing first means that a throw below cannot leave arrays that disagree with the counts.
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
        // The object stays tapless and the exception still reaches the caller.
        releaseTaps();
        throw;
    }
    tapCountL = nL;
    tapCountR = nR;

    // The factor is read once for both channels. For example, a factor of 1000 turns 0.0043 into
    // 4.3, which processStereo reads as tap 4.
    const float factor = getTotalFactor();
    float maxL = 0.0f;
    for (int i = 0; i < nL; ++i)
    {
        tapGainL[i] = gainsL[i];
        // nL and nR must not exceed the lengths of the given time and gain arrays, which are read
        // without checks.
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
        // Each line is the longest tap truncated after adding 10, so a maximum of 3825.6 gives a
        // size of 3835. That margin lets processStereo's 8-sample runs read every tap before it is
        // overwritten.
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

    // Loading clears all state, so the current tail is cut.
    mute();
}

void earlyref_f::selectReflectionPattern (int number)
{
    (void)number; // the system has pattern 0 only
    patternNumber = 0;
    // Reloading rescales the taps with the current getTotalFactor and clears every state through
    // loadReflection.
    loadReflection (pattern0TimesL, pattern0GainsL, pattern0TimesR, pattern0GainsR, patternTapCount, patternTapCount);
}

void earlyref_f::setCrossDelayMs (float ms)
{
    const float samples = ms * sampleRate;
    // The sample count is truncated, so 0.3 ms at 48 kHz gives 14.4 and then 14 samples; both
    // cross delays get the same length.
    crossDelaySamples = static_cast<int> (samples / 1000.0f);
    crossDelayR.setsize (crossDelaySamples);
    crossDelayL.setsize (crossDelaySamples);
}

void earlyref_f::setCrossAllpass (float f, float bandwidth)
{
    // The frequency and bandwidth are kept so that recalculate can rebuild the filters at a new
    // rate.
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
    const float positive = f > 0.0f ? f : 0.0f;
    // The frequency is clamped to [0, Nyquist], so 30000 Hz at 44.1 kHz becomes 22050 and a
    // negative value becomes 0.
    outputLowPassFreq = positive < nyquist ? positive : nyquist;
    outLowPassL.setLowPass (outputLowPassFreq, sampleRate);
    outLowPassR.setLowPass (outputLowPassFreq, sampleRate);
}

void earlyref_f::setOutputHighPassFreq (float f)
{
    const float nyquist = sampleRate * 0.5f;
    const float positive = f > 0.0f ? f : 0.0f;
    outputHighPassFreq = positive < nyquist ? positive : nyquist;
    outHighPassL.setHighPass (outputHighPassFreq, sampleRate);
    outHighPassR.setHighPass (outputHighPassFreq, sampleRate);
}

void earlyref_f::recalculate()
{
    // Rebuilds the rate-dependent parts, with the cross delay set to 0.2 ms (9 samples at 48 kHz).
    // The pattern is reloaded last, and its loadReflection clears every state. The output low-pass
    // and high-pass are not touched here.
    setPreDelayMs (getPreDelayMs());
    setCrossDelayMs (0.2f);
    setCrossAllpass (crossAllpassFreq, crossAllpassBandwidth);
    setOutAllpass (outAllpassFreq, outAllpassBandwidth);
    selectReflectionPattern (patternNumber);
}

void earlyref_f::mute()
{
    // Clears the base class's state, then this class's tap lines, cross delays and all-passes.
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

namespace
{
// Samples whose taps are summed together: all of them are written to the tap lines first,
// which is only allowed while the oldest tap stays this many samples short of the line's end
// (a line is 9 or 10 samples longer than its longest tap).
constexpr int tapRun = 8;

// The tap sums of tapRun consecutive samples: sum[i] accumulates gain[k] * (the input of
// delay[k] samples before sample i), over k in order, as the sample-by-sample loop does.
// `index` is the tap line's write position after the run's newest sample was written (sample
// tapRun - 1), so sample i reads position index + (tapRun - 1 - i) + d.
void sumTaps (const float* buffer, int size, int index, const int* delays, const float* gains, int count,
              float* sum) noexcept
{
    // Accumulated in reverse (slot j is sample tapRun - 1 - j) so that each tap is one
    // contiguous read.
    float reversed[tapRun] = {};
    for (int k = 0; k < count; ++k)
    {
        // A tap of delay d for slot j reads position index + d + j. Wrapping once is enough
        // because d is shorter than the line.
        int base = index + delays[k];
        if (base >= size)
            base -= size;
        const float g = gains[k];
        // When the eight positions do not cross the end of the ring, they are read as one
        // contiguous block; otherwise each one is wrapped.
        if (base + tapRun <= size)
        {
            const float* p = buffer + base;
            for (int j = 0; j < tapRun; ++j)
                reversed[j] += p[j] * g;
        }
        else
        {
            for (int j = 0; j < tapRun; ++j)
            {
                int at = base + j;
                if (at >= size)
                    at -= size;
                reversed[j] += buffer[at] * g;
            }
        }
    }
    for (int i = 0; i < tapRun; ++i)
        sum[i] = reversed[tapRun - 1 - i];
}
} // namespace

void earlyref_f::processStereo (float* inL, float* inR, float* outL, float* outR, int n)
{
    // With no samples or no taps, the outputs are left unwritten.
    if (n <= 0 || tapCountL == 0 || tapCountR == 0)
        return;

    // Whole-sample tap positions, as readTap takes them.
    int delaysL[patternTapCount], delaysR[patternTapCount];
    // The local delay arrays hold only patternTapCount entries, so longer tap lists fall back to
    // the per-sample path.
    const bool fixedPattern = tapCountL <= patternTapCount && tapCountR <= patternTapCount;
    int longestL = 0, longestR = 0;
    if (fixedPattern)
    {
        for (int k = 0; k < tapCountL; ++k)
            longestL = std::max (longestL, delaysL[k] = static_cast<int> (tapDelayL[k]));
        for (int k = 0; k < tapCountR; ++k)
            longestR = std::max (longestR, delaysR[k] = static_cast<int> (tapDelayR[k]));
    }
    // Runs need room for the longest tap plus eight writes. For example, a size of 100 allows taps
    // up to 92.
    const bool runs = fixedPattern && longestL + tapRun <= tapLineL.size && longestR + tapRun <= tapLineR.size;

    float* const lineL = tapLineL.buffer.get();
    float* const lineR = tapLineR.buffer.get();
    const int sizeL = tapLineL.size, sizeR = tapLineR.size;
    int indexL = tapLineL.index, indexR = tapLineR.index;
#if defined(__SSE2__) || defined(_M_X64)
    // The left and right output chains (cross all-pass, out all-pass, high-pass, low-pass) run
    // side by side in lanes 0 and 1; lanes 2 and 3 carry zeros.
    biquad crossPair[4] = {crossAllpassL, crossAllpassR, biquad(), biquad()};
    biquad outPair[4] = {outAllpassL, outAllpassR, biquad(), biquad()};
    firstorder highPair[4] = {outHighPassL, outHighPassR, firstorder(), firstorder()};
    firstorder lowPair[4] = {outLowPassL, outLowPassR, firstorder(), firstorder()};
    blockdsp::BiquadLanes crossLanes, outLanes;
    blockdsp::FirstOrderLanes highLanes, lowLanes;
    crossLanes.load (crossPair);
    outLanes.load (outPair);
    highLanes.load (highPair);
    lowLanes.load (lowPair);
    const __m128 w1v = _mm_set1_ps (wet1), w2v = _mm_set1_ps (wet2);
#else
    biquad cL = crossAllpassL, cR = crossAllpassR, oL = outAllpassL, oR = outAllpassR;
    firstorder lpL = outLowPassL, lpR = outLowPassR, hpL = outHighPassL, hpR = outHighPassR;
    const float w1 = wet1, w2 = wet2;
#endif
    const float dry = dryGain;
    // DelayView asserts that each of these rings is exactly its length.
    blockdsp::DelayView dryL, dryR, wetL, wetR, crossL, crossR;
    dryL.load (dryDelayL);
    dryR.load (dryDelayR);
    wetL.load (wetDelayL);
    wetR.load (wetDelayR);
    crossL.load (crossDelayL);
    crossR.load (crossDelayR);

    int i = 0;
    while (i < n)
    {
        float lt[tapRun], rt[tapRun];
        int m = 1;
        // Eight-sample runs are used only while eight samples remain. With n = 20, that gives two
        // runs, then four single samples.
        if (runs && n - i >= tapRun)
        {
            m = tapRun;
            for (int j = 0; j < tapRun; ++j)
            {
                // The tap lines are written at a falling index, so position index + d holds the
                // input from d samples before. After the loop, index points at sample i + 7, which
                // is what sumTaps expects.
                if (--indexL < 0)
                    indexL += sizeL;
                lineL[indexL] = inL[i + j];
                if (--indexR < 0)
                    indexR += sizeR;
                lineR[indexR] = inR[i + j];
            }
            sumTaps (lineL, sizeL, indexL, delaysL, tapGainL.get(), tapCountL, lt);
            sumTaps (lineR, sizeR, indexR, delaysR, tapGainR.get(), tapCountR, rt);
        }
        else
        {
            if (--indexL < 0)
                indexL += sizeL;
            lineL[indexL] = inL[i];
            if (--indexR < 0)
                indexR += sizeR;
            lineR[indexR] = inR[i];
            float l = 0.0f;
            for (int k = 0; k < tapCountL; ++k)
            {
                // The truncated tap delay is read here in the same order and with the same
                // products as sumTaps, so both paths give the same sums.
                int at = indexL + static_cast<int> (tapDelayL[k]);
                if (at >= sizeL)
                    at -= sizeL;
                l += lineL[at] * tapGainL[k];
            }
            float r = 0.0f;
            for (int k = 0; k < tapCountR; ++k)
            {
                int at = indexR + static_cast<int> (tapDelayR[k]);
                if (at >= sizeR)
                    at -= sizeR;
                r += lineR[at] * tapGainR[k];
            }
            lt[0] = l;
            rt[0] = r;
        }

        for (int j = 0; j < m; ++j, ++i)
        {
            // The dry path is the input, delayed by the dry delay and scaled by dryGain, and it is
            // added unfiltered after the output chain.
            const float dl = dryL.process (inL[i]) * dry;
            const float dr = dryR.process (inR[i]) * dry;

            const float l = wetL.process (lt[j]);
            const float r = wetR.process (rt[j]);

            // The cross-feed is swapped: e, built from the right channel, goes through lane 0, the
            // left cross all-pass, and ends in the left output; b, built from the left, ends in
            // the right output.
            const float e = crossR.process (r + inR[i]);
            const float b = crossL.process (l + inL[i]);
#if defined(__SSE2__) || defined(_M_X64)
            const __m128 h = crossLanes.process (_mm_setr_ps (e, b, 0.0f, 0.0f));
            // Each channel mixes wet1 times its own tap sum with wet2 times the crossed signal.
            const __m128 k = _mm_add_ps (_mm_mul_ps (w1v, _mm_setr_ps (l, r, 0.0f, 0.0f)), _mm_mul_ps (w2v, h));
            const __m128 y = lowLanes.process (highLanes.process (outLanes.process (k)));
            outL[i] = dl + _mm_cvtss_f32 (y);
            outR[i] = dr + _mm_cvtss_f32 (_mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
#else
            const float h = cL.process (e);
            const float k = w1 * l + w2 * h;
            const float p = oL.process (k);
            outL[i] = dl + lpL.process (hpL.process (p));

            const float x = cR.process (b);
            const float q = w1 * r + w2 * x;
            const float y = oR.process (q);
            outR[i] = dr + lpR.process (hpR.process (y));
#endif
        }
    }

    // The ring positions and delay indices are written back so that the next call continues where
    // this one stopped.
    tapLineL.index = indexL;
    tapLineR.index = indexR;
    dryL.store (dryDelayL);
    dryR.store (dryDelayR);
    wetL.store (wetDelayL);
    wetR.store (wetDelayR);
    crossL.store (crossDelayL);
    crossR.store (crossDelayR);
#if defined(__SSE2__) || defined(_M_X64)
    crossLanes.store (crossPair);
    outLanes.store (outPair);
    highLanes.store (highPair);
    lowLanes.store (lowPair);
    // Only lanes 0 and 1 hold real filters, so only their states go back; the zero lanes are
    // discarded.
    crossAllpassL = crossPair[0];
    crossAllpassR = crossPair[1];
    outAllpassL = outPair[0];
    outAllpassR = outPair[1];
    outHighPassL = highPair[0];
    outHighPassR = highPair[1];
    outLowPassL = lowPair[0];
    outLowPassR = lowPair[1];
#else
    crossAllpassL = cL;
    crossAllpassR = cR;
    outAllpassL = oL;
    outAllpassR = oR;
    outLowPassL = lpL;
    outLowPassR = lpR;
    outHighPassL = hpL;
    outHighPassR = hpR;
#endif
}
} // namespace reverb
