#include "reverb/ReverbEngine.h"

#include <algorithm>
#include <cmath>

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
    // While a crossfade runs, the delays may still be on their way to the target.
    return n == late.getPreDelaySamples() &&
           (late.isPreDelayFading() || (late.wetDelayL.size == n && late.wetDelayR.size == n));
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
    // The gains jump to where they were heading (the members hold those values already).
    gainLength = 0;
    gainPosition = 0;
    // Nothing left to fade: the reverb is fully in again (a record waiting for a restart
    // starts its fade anew).
    restartDirection = 0;
    restartPosition = restartLength;
}

int ReverbEngine::glideSamples() const noexcept
{
    const double length = std::round (glideSeconds * sampleRate);
    return !(length >= 1.0) ? 0 : length < 1e8 ? static_cast<int> (length) : 100000000;
}

bool ReverbEngine::needsRestart() const noexcept
{
    return early.getRoomScale() != settings.size * 0.9f + 0.1f || late.getRoomScale() != settings.size * 0.79f + 0.01f;
}

void ReverbEngine::currentGains (float* g) const noexcept
{
    if (gainLength > 0)
    {
        const float t = static_cast<float> (gainPosition) / static_cast<float> (gainLength);
        for (int i = 0; i < gainCount; ++i)
            g[i] = gainFrom[i] + (gainTo[i] - gainFrom[i]) * t;
        return;
    }
    g[0] = sendGain;
    g[1] = dryGain;
    g[2] = earlyGain;
    g[3] = lateGain;
    g[4] = early.wet1;
    g[5] = early.wet2;
}

float ReverbEngine::directGain (const float* g) const noexcept
{
    // The mix takes the input at the engine's own gain, the early reflections' direct signal at
    // the early level, and at the late level the late reverb's direct signal, of the input and of
    // the early direct signal sent to it.
    const float earlyDry = early.getDryGain(), lateDry = late.getDryGain();
    return g[1] + earlyDry * g[2] + g[3] * lateDry * (1.0f + earlyDry * g[0]);
}

void ReverbEngine::glideGains (const float* held, int n) noexcept
{
    const float to[gainCount] = {sendGain, dryGain, earlyGain, lateGain, early.wet1, early.wet2};
    if (n <= 0)
    {
        gainLength = 0;
        gainPosition = 0;
        return;
    }
    if (std::equal (to, to + gainCount, gainLength > 0 ? gainTo : held))
        return; // already heading there, or nothing moves
    std::copy (held, held + gainCount, gainFrom);
    std::copy (to, to + gainCount, gainTo);
    gainPosition = 0;
    gainLength = n;
}

void ReverbEngine::applySettings()
{
    if (settings.version == appliedVersion)
        return;

    // A new room restarts the reverb. Unless changes apply at once, the old tail leaves first:
    // the record is applied when it has (see processRestart), taking whatever the record holds
    // by then, so a run of changes makes one restart.
    const int fade = glideSamples();
    if (!resizeAllOnNextApply && fade > 0 && needsRestart())
    {
        if (restartDirection == 0)
        {
            restartLength = fade;
            restartPosition = fade;
        }
        restartDirection = -1;
        return;
    }

    applyRecord (fade);
    if (restartDirection != 0)
    {
        // Applied while the reverb was faded out for a restart that is no longer needed, or
        // after a restart's own application failed: it comes back in from where it is.
        if (restartPosition == 0)
        {
            early.mute();
            late.mute();
        }
        restartDirection = 1;
    }
}

void ReverbEngine::applyRecord (int fade)
{
    const ReverbSettings& s = settings;
    const bool resizeAll = resizeAllOnNextApply;
    try
    {
        // A room-scale change rebuilds an object and restarts its sound, and everything else
        // changes at once with it. An unchanged scale leaves it running: every other field
        // below changes coefficients only, which glide there, and the pre-delay and the wander
        // combs are re-sized only when their length changes.
        const float earlyScale = s.size * 0.9f + 0.1f;
        const float lateScale = s.size * 0.79f + 0.01f;
        const bool rebuildEarly = resizeAll || early.getRoomScale() != earlyScale;
        const bool rebuildLate = resizeAll || late.getRoomScale() != lateScale;
        const int glide = rebuildEarly || rebuildLate ? 0 : fade;
        float heldGains[gainCount];
        currentGains (heldGains);
        late.holdCoefficients();
        late.wanderReserveMs = maxWanderMs;
        late.preDelayReserveMs = maxPreDelayMs;

        sendGain = clamp01 (s.earlySend);
        dryGain = clamp01 (s.dryLevel);
        earlyGain = clamp01 (s.earlyLevel);
        lateGain = clamp01 (s.lateLevel);

        if (rebuildEarly)
            early.setRoomScale (earlyScale);
        if (rebuildLate)
            late.setRoomScale (lateScale);

        early.setWidth (s.width);
        late.setWidth (s.width);

        const float preDelayMs = std::max (s.preDelayMs, 0.1f);
        if (resizeAll || rebuildLate)
            late.setPreDelayMs (preDelayMs);
        else if (!preDelayUnchanged (late, preDelayMs))
            late.movePreDelayMs (preDelayMs, glide);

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

        if (glide > 0)
            late.moveWanderDelayMs (s.wanderMs);
        else if (resizeAll || !wanderSizeUnchanged (late, s.wanderMs))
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

        late.glideToCoefficients (glide);
        // The gains glide also through a restart: they carry the direct sound.
        glideGains (heldGains, resizeAll ? 0 : fade);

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
        int done = 0;
        while (restartDirection != 0 && done < c)
            done += processRestart (inL + done, inR + done, outL + done, outR + done, c - done);
        if (done < c)
        {
            const int glided =
                gainLength > 0 ? processGainGlide (inL + done, inR + done, outL + done, outR + done, c - done) : 0;
            done += glided;
            if (done < c)
                processChunk (inL + done, inR + done, outL + done, outR + done, c - done);
        }
    }
}

int ReverbEngine::processRestart (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    if (restartDirection < 0 && restartPosition <= 0)
    {
        // The old tail has left: the waiting record builds the new room (allocating), which
        // starts from silence.
        applyRecord (glideSamples());
        early.mute();
        late.mute();
        restartDirection = 1;
    }
    const int left = restartDirection < 0 ? restartPosition : restartLength - restartPosition;
    if (left <= 0)
    {
        restartDirection = 0;
        return 0;
    }
    const int m = std::min (n, left);

    // The reverb's input and output both scaled by w, rising or falling linearly: with the
    // engine's output E of the scaled input, w E + (1 - w^2) D x keeps the direct sound D x
    // whole (D is each sample's directGain, gliding or not) and scales only the reverberation,
    // so a reversal mid-way stays continuous.
    for (int j = 0; j < m; ++j)
    {
        restartPosition += restartDirection;
        const float w = static_cast<float> (restartPosition) / static_cast<float> (restartLength);
        restartWeight[j] = w;
        restartInL[j] = inL[j];
        restartInR[j] = inR[j];
        scaledInL[j] = inL[j] * w;
        scaledInR[j] = inR[j] * w;
    }
    const int glided = gainLength > 0 ? processGainGlide (scaledInL, scaledInR, outL, outR, m) : 0;
    if (glided < m)
    {
        processChunk (scaledInL + glided, scaledInR + glided, outL + glided, outR + glided, m - glided);
        float held[gainCount];
        currentGains (held); // the glide, if any, has ended
        std::fill (directRamp + glided, directRamp + m, directGain (held));
    }

    for (int j = 0; j < m; ++j)
    {
        const float w = restartWeight[j];
        const float keep = (1.0f - w * w) * directRamp[j];
        outL[j] = w * outL[j] + keep * restartInL[j];
        outR[j] = w * outR[j] + keep * restartInR[j];
    }
    if (restartDirection > 0 && restartPosition >= restartLength)
        restartDirection = 0;
    return m;
}

void ReverbEngine::processChunk (const float* inL, const float* inR, float* outL, float* outR, int c)
{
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

int ReverbEngine::processGainGlide (const float* inL, const float* inR, float* outL, float* outR, int c)
{
    // The early reflections one sample at a time, each with its own width gains.
    int m = 0;
    float g[gainCount];
    while (m < c && gainLength > 0)
    {
        ++gainPosition;
        const bool last = gainPosition >= gainLength;
        if (last)
        {
            std::copy (gainTo, gainTo + gainCount, g);
            gainLength = 0;
            gainPosition = 0;
        }
        else
            currentGains (g);
        early.wet1 = g[4];
        early.wet2 = g[5];
        early.processStereo (const_cast<float*> (inL + m), const_cast<float*> (inR + m), earlyL + m, earlyR + m, 1);
        lateInL[m] = earlyL[m] * g[0] + inL[m];
        lateInR[m] = earlyR[m] * g[0] + inR[m];
        dryRamp[m] = g[1];
        earlyRamp[m] = g[2];
        lateRamp[m] = g[3];
        directRamp[m] = directGain (g);
        ++m;
    }
    early.wet1 = gainTo[4];
    early.wet2 = gainTo[5];

    late.processStereo (lateInL, lateInR, lateOutL, lateOutR, m);

    for (int j = 0; j < m; ++j)
    {
        outL[j] = inL[j] * dryRamp[j] + earlyL[j] * earlyRamp[j] + lateOutL[j] * lateRamp[j];
        outR[j] = inR[j] * dryRamp[j] + earlyR[j] * earlyRamp[j] + lateOutR[j] * lateRamp[j];
    }
    return m;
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
