#include "reverb/ReverbEngine.h"

#include <algorithm>

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define SELVANE_ENGINE_SSE_DENORMALS 1
#endif

namespace
{
// Switches flush-to-zero and denormals-are-zero on for its lifetime and restores the previous
// floating-point mode afterwards, also when an exception leaves the scope.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals()
    {
#if defined(SELVANE_ENGINE_SSE_DENORMALS)
        previous = _mm_getcsr();
        _mm_setcsr (previous | 0x8040u); // FTZ (bit 15) and DAZ (bit 6)
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr" : "=r"(previous));
        const unsigned long long withFlush = previous | (1ull << 24); // FZ
        asm volatile("msr fpcr, %0" : : "r"(withFlush));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(SELVANE_ENGINE_SSE_DENORMALS)
        _mm_setcsr (previous);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0" : : "r"(previous));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(SELVANE_ENGINE_SSE_DENORMALS)
    unsigned int previous = 0;
#else
    unsigned long long previous = 0;
#endif
};

float clamp01 (float x) { return x < 0.0f ? 0.0f : std::min (1.0f, x); }

// True when setPreDelayMs (ms) would give the late reverb the pre-delay it already has: the
// same whole number of samples (derived as revbase_f::setPreDelayMs derives it) on both wet
// delays.
bool preDelayUnchanged (const reverb::zrev2_f& late, float ms)
{
    const double samples = static_cast<double> (ms * late.getSampleRate()) / 1000.0;
    if (!(samples >= 1.0 && samples < 2147483647.0))
        return false;
    const int n = static_cast<int> (samples);
    return n == late.getPreDelaySamples() && late.wetDelayL.size == n && late.wetDelayR.size == n;
}

// True when setWanderDelayMs (ms) would give the wander combs the size they already have.
bool wanderSizeUnchanged (reverb::zrev2_f& late, float ms)
{
    const float perMs = static_cast<float> (static_cast<double> (late.getTotalSampleRate()) * 0.001);
    const int n = late.scaledPrimeSize (std::max (0.0f, ms), perMs);
    return n == late.wanderCombL.size && n == late.wanderCombR.size;
}
} // namespace

void ReverbEngine::setEngineSampleRate (double fs)
{
    sampleRate = fs;
    early.setSampleRate (static_cast<float> (fs));
    late.setSampleRate (static_cast<float> (sampleRate));
    muteEngine();
    resizeAllOnNextApply = true;
}

void ReverbEngine::muteEngine()
{
    early.mute();
    late.mute();
}

void ReverbEngine::applySettings()
{
    if (settings.version == appliedVersion)
        return;

    const ReverbSettings& s = settings;
    const bool resizeAll = resizeAllOnNextApply;
    try
    {
        sendGain = clamp01 (s.earlySend);
        dryGain = clamp01 (s.dryLevel);
        earlyGain = clamp01 (s.earlyLevel);
        lateGain = clamp01 (s.lateLevel);

        // A room-scale change rebuilds an object and restarts its sound. An unchanged scale
        // leaves it running: every other field below changes coefficients only, and the
        // pre-delay and the wander combs are re-sized only when their length changes.
        const float earlyScale = s.size * 0.9f + 0.1f;
        if (resizeAll || early.getRoomScale() != earlyScale)
            early.setRoomScale (earlyScale);
        const float lateScale = s.size * 0.79f + 0.01f;
        if (resizeAll || late.getRoomScale() != lateScale)
            late.setRoomScale (lateScale);

        early.setWidth (s.width);
        late.setWidth (s.width);

        const float preDelayMs = std::max (s.preDelayMs, 0.1f);
        if (resizeAll || !preDelayUnchanged (late, preDelayMs))
            late.setPreDelayMs (preDelayMs);

        const float decay = s.decaySeconds < 0.1f ? 0.1f : std::min (20.0f, s.decaySeconds);
        late.setDecay (decay);

        // All-pass coefficients near 1 make the late reverb unstable: in the feedback network a
        // modulated all-pass at 0.95 gains energy at full depth and long decays, and at 1 both
        // the network's and the input diffusers' memories grow without bound. Diffusion is
        // therefore limited to maxDiffusion, where the network stays bounded at every setting.
        const float diffusion = s.diffusion > 0.0f ? std::min (s.diffusion, maxDiffusion) : 0.0f;
        late.setInputDiffusion (diffusion);
        late.setDiffusion (diffusion);
        late.setLowCrossover (s.lowCrossover);
        late.setLowMultiplier (s.lowMultiplier);
        late.setHighCrossover (s.highCrossover);
        late.setHighMultiplier (s.highMultiplier);
        late.setWanderLfoFreq (s.modRate);

        if (resizeAll || !wanderSizeUnchanged (late, s.wanderMs))
            late.setWanderDelayMs (s.wanderMs);
        else
            late.wanderDelayMs = std::max (0.0f, s.wanderMs); // what setWanderDelayMs stores

        // The oscillators' depth must stay within [0, 1]: a larger one would move the modulated
        // reads of the late reverb's lines beyond their headroom, outside their buffers.
        float depth = s.modDepth == 0.0f ? 0.001f : s.modDepth;
        if (!(depth >= 0.0f))
            depth = 0.0f;
        else if (depth > 1.0f)
            depth = 1.0f;
        late.setWanderLfoDepth (depth);
        late.setLfoDepth (depth);

        appliedVersion = s.version;
        resizeAllOnNextApply = false;
    }
    catch (...)
    {
        // Objects left part-way through a rebuild are rebuilt whole by the next attempt.
        resizeAllOnNextApply = true;
        throw;
    }
}

void ReverbEngine::process (const float* const* in, float* const* out, int n)
{
    const ScopedFlushDenormals noDenormals;
    applySettings();

    for (int s = 0; s < n; s += chunkSize)
    {
        const int c = std::min (n - s, chunkSize);
        const float* inL = in[0] + s;
        const float* inR = in[1] + s;
        float* outL = out[0] + s;
        float* outR = out[1] + s;

        early.processStereo (const_cast<float*> (inL), const_cast<float*> (inR), earlyL, earlyR, c);

        for (int j = 0; j < c; ++j)
        {
            lateInL[j] = earlyL[j] * sendGain + inL[j];
            lateInR[j] = earlyR[j] * sendGain + inR[j];
        }

        late.processStereo (lateInL, lateInR, lateOutL, lateOutR, c);

        for (int j = 0; j < c; ++j)
        {
            outL[j] = inL[j] * dryGain + earlyL[j] * earlyGain + lateOutL[j] * lateGain;
            outR[j] = inR[j] * dryGain + earlyR[j] * earlyGain + lateOutR[j] * lateGain;
        }
    }
}

void writeReverbSettings (ReverbSettings& s, const ReverbParameterValues& v) noexcept
{
    s.preDelayMs = v.preDelay;
    s.decaySeconds = v.decay;
    s.diffusion = v.diffusion * 0.01f;
    s.size = v.roomSize * 0.008f + 0.2f;
    s.width = v.width * 0.01f;
    s.highCrossover = v.dampingHiFreq;
    s.lowCrossover = v.dampingLoFreq;
    s.highMultiplier = v.dampingHiMult;
    s.lowMultiplier = v.dampingLoMult;
    s.modRate = v.modRate;
    s.modDepth = v.modDepth * 0.01f;
    s.wanderMs = v.wanderHz;
    s.earlySend = v.earlySend;
    s.earlyLevel = v.earlyLvl;
}
