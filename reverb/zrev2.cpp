#include "reverb/zrev2.h"

#include "reverb/blockdsp.h"

#include <algorithm>
#include <cstring>

namespace reverb
{
zrev2_f::zrev2_f()
{
    rt60 = 2.0f;
    zrev2_f::recalculate();
}

zrev2_f::~zrev2_f() = default;

void zrev2_f::recalculate()
{
    // Every all-pass gets a fresh memory below, so a running glide has nothing left to convert.
    glideLength = 0;
    glidePosition = 0;
    // Resizes the network; its setDecay and setDampingFreq calls reach this class's overrides.
    zrev_f::recalculate();

    const float a = getTotalFactor() / 34125.0f;
    const float b = getTotalSampleRate() / 34125.0f; // the headroom ignores the room scale
    for (int i = 0; i < 10; ++i)
    {
        inputAllpassL[i].setsize (scaledPrimeSize (inputAllpassLengthsL[i], a), scaledPrimeSize (10, b));
        inputAllpassR[i].setsize (scaledPrimeSize (inputAllpassLengthsR[i], a), scaledPrimeSize (10, b));
    }
    setDecay (rt60);
    setLowCrossover (lowCrossover);
    setHighCrossover (highCrossover);
    setInputDiffusion (inputDiffusion);
    setWanderDelayMs (wanderDelayMs);
    setWanderLfoFreq (wanderLfoFreq);
}

void zrev2_f::setPreDelaySamples (int n)
{
    preDelayFadeLength = 0;
    preDelayFadePosition = 0;
    preDelayNext = 0;
    zrev_f::setPreDelaySamples (n);
}

void zrev2_f::movePreDelayMs (float ms, int fadeSamples)
{
    const double samples = static_cast<double> (ms * getSampleRate()) / 1000.0;
    const int capacity = std::min (wetDelayL.capacity, wetDelayR.capacity);
    if (fadeSamples <= 0 || !(samples >= 1.0) || samples >= static_cast<double> (capacity) + 1.0 ||
        wetDelayL.size == 0 || wetDelayR.size == 0)
    {
        setPreDelayMs (ms);
        return;
    }
    const int n = static_cast<int> (samples);
    // What setPreDelaySamples stores.
    preDelaySamples = n;
    preDelayMs = static_cast<float> (n) * 1000.0f / getSampleRate();
    preDelayFadeSamples = fadeSamples;
    if (preDelayFadeLength > 0)
        preDelayNext = n;
    else
        startPreDelayFade (n);
}

void zrev2_f::startPreDelayFade (int n) noexcept
{
    if (n == wetDelayL.size)
        return;
    preDelayFadeFrom = wetDelayL.size;
    wetDelayL.size = n;
    wetDelayR.size = n;
    preDelayFadePosition = 0;
    preDelayFadeLength = preDelayFadeSamples;
}

void zrev2_f::mute()
{
    zrev_f::mute();
    // Silent memories: the pre-delay takes its final length at once.
    if (preDelayNext > 0)
    {
        wetDelayL.size = preDelayNext;
        wetDelayR.size = preDelayNext;
    }
    preDelayFadeLength = 0;
    preDelayFadePosition = 0;
    preDelayNext = 0;
    for (int k = 0; k < 8; ++k)
    {
        lowShelves[k].mute();
        highShelves[k].mute();
    }
    for (int i = 0; i < 10; ++i)
    {
        inputAllpassL[i].mute();
        inputAllpassR[i].mute();
    }
    wanderLfo.reset (wanderLfoSmoother);
    wanderCombL.mute();
    wanderCombR.mute();
    // Silent memories read the same in either form: the glide ends where it was heading.
    glideLength = 0;
    glidePosition = 0;
}

void zrev2_f::setDecay (float t)
{
    rt60 = t;
    float scale = static_cast<float> (std::sqrt (0.125)); // 1/sqrt(8): makes the matrix orthonormal
    float g = getTotalSampleRate() * t;
    if (!(t > 0.0f))
    {
        scale = 0.0f;
        g = 1.0f;
    }
    const float ln10 = logf (10.0f);
    // Shelf gain in dB that turns the broadband loss of one pass into the loss for a band
    // decaying `multiplier` times as long.
    const auto bandGainDb = [ln10] (float pass, float multiplier)
    {
        const float x = (pass / multiplier) * (1.0f - multiplier);
        return static_cast<float> (static_cast<double> (logf (powf (10.0f, x))) * 20.0 / static_cast<double> (ln10));
    };
    // A shelf with its corner at the Nyquist frequency has both poles on the unit circle at
    // z = -1: inside the network it rings up without bound (a 16 kHz rate at the default
    // 8 kHz crossover did). Corners stay below 0.46 x the sample rate; every crossover the
    // parameters allow at 44.1 kHz and above lies below that, so those rates are unchanged.
    const float cornerLimit = getTotalSampleRate() * maxShelfCornerRatio;
    for (int k = 0; k < 8; ++k)
    {
        const int L = fdnDelay[k].getsize() + fdnAllpass[k].getsize();
        const float pass = (static_cast<float> (L) * -3.0f) / g;
        fdnDelay[k].feedback = powf (10.0f, pass) * scale;
        lowShelves[k].setLowShelf (std::min (lowCrossover, cornerLimit), bandGainDb (pass, lowMultiplier), 1.0f,
                                   getTotalSampleRate());
        highShelves[k].setHighShelf (std::min (highCrossover, cornerLimit), bandGainDb (pass, highMultiplier), 1.0f,
                                     getTotalSampleRate());
    }
}

void zrev2_f::setDampingFreq (float hz) { setHighCrossover (hz); }

void zrev2_f::setLowCrossover (float hz)
{
    lowCrossover = clampToNyquist (hz);
    setDecay (rt60);
}

void zrev2_f::setHighCrossover (float hz)
{
    zrev_f::setDampingFreq (hz);
    highCrossover = clampToNyquist (hz);
    setDecay (rt60);
}

void zrev2_f::setLowMultiplier (float m)
{
    lowMultiplier = m;
    setDecay (rt60);
}

void zrev2_f::setHighMultiplier (float m)
{
    highMultiplier = m;
    setDecay (rt60);
}

void zrev2_f::setInputDiffusion (float d)
{
    inputDiffusion = d;
    const float coefficient = static_cast<float> (static_cast<double> (d) * -1.0);
    for (int i = 0; i < 10; ++i)
    {
        inputAllpassL[i].setfeedback (coefficient);
        inputAllpassR[i].setfeedback (coefficient);
    }
}

void zrev2_f::setWanderDelayMs (float ms)
{
    wanderDelayMs = std::max (0.0f, ms);
    const float perMs = static_cast<float> (static_cast<double> (getTotalSampleRate()) * 0.001);
    const int n = scaledPrimeSize (wanderDelayMs, perMs);
    const int reserve = wanderReserveMs > 0.0f ? scaledPrimeSize (wanderReserveMs, perMs) : 0;
    wanderCombL.setsize (n, reserve);
    wanderCombR.setsize (n, reserve);
}

void zrev2_f::moveWanderDelayMs (float ms)
{
    const float perMs = static_cast<float> (static_cast<double> (getTotalSampleRate()) * 0.001);
    const int n = scaledPrimeSize (std::max (0.0f, ms), perMs);
    wanderCombL.reserve (n);
    wanderCombR.reserve (n);
    wanderDelayMs = std::max (0.0f, ms);
    wanderCombL.size = n;
    wanderCombR.size = n;
}

namespace
{
// Positions in a glide's coefficient list.
constexpr int lineGainAt = 0;      // 8 line gains
constexpr int lowShelfAt = 8;      // 8 x b0 b1 b2 a1 a2
constexpr int highShelfAt = 48;    // 8 x b0 b1 b2 a1 a2
constexpr int allpassAt = 88;      // 28 all-pass coefficients (see glidedAllpass)
constexpr int scalarAt = 116;      // wet1 wet2 lfoDepth wanderLfoDepth
constexpr int wanderLfoAt = 120;   // cosStep sinStep, smoother a1 b0 b1
constexpr int wanderDelayAt = 125; // samples
static_assert (wanderDelayAt + 1 == zrev2_f::glideCoefficientCount, "coefficient list");

void readShelf (const biquad& q, float* c) noexcept
{
    c[0] = q.b0;
    c[1] = q.b1;
    c[2] = q.b2;
    c[3] = q.a1;
    c[4] = q.a2;
}

void writeShelf (biquad& q, const float* c) noexcept
{
    q.b0 = c[0];
    q.b1 = c[1];
    q.b2 = c[2];
    q.a1 = c[3];
    q.a2 = c[4];
}

// The lattice weight of an all-pass coefficient: sqrt (1 - g * g).
float latticeWeight (float g) noexcept { return std::sqrt (std::max (0.0f, 1.0f - g * g)); }
} // namespace

void zrev2_f::readCoefficients (float* c) const noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        c[lineGainAt + k] = fdnDelay[k].feedback;
        readShelf (lowShelves[k], c + lowShelfAt + 5 * k);
        readShelf (highShelves[k], c + highShelfAt + 5 * k);
    }
    for (int a = 0; a < 28; ++a)
        c[allpassAt + a] = glidedAllpass (a).feedback;
    c[scalarAt] = wet1;
    c[scalarAt + 1] = wet2;
    c[scalarAt + 2] = lfoDepth;
    c[scalarAt + 3] = wanderLfoDepth;
    c[wanderLfoAt] = wanderLfo.cosStep;
    c[wanderLfoAt + 1] = wanderLfo.sinStep;
    c[wanderLfoAt + 2] = wanderLfoSmoother.a1;
    c[wanderLfoAt + 3] = wanderLfoSmoother.b0;
    c[wanderLfoAt + 4] = wanderLfoSmoother.b1;
    c[wanderDelayAt] = static_cast<float> (wanderCombL.size);
}

void zrev2_f::writeCoefficients (const float* c) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        fdnDelay[k].feedback = c[lineGainAt + k];
        writeShelf (lowShelves[k], c + lowShelfAt + 5 * k);
        writeShelf (highShelves[k], c + highShelfAt + 5 * k);
    }
    for (int a = 0; a < 28; ++a)
        glidedAllpass (a).feedback = c[allpassAt + a];
    wet1 = c[scalarAt];
    wet2 = c[scalarAt + 1];
    lfoDepth = c[scalarAt + 2];
    wanderLfoDepth = c[scalarAt + 3];
    wanderLfo.cosStep = c[wanderLfoAt];
    wanderLfo.sinStep = c[wanderLfoAt + 1];
    wanderLfoSmoother.a1 = c[wanderLfoAt + 2];
    wanderLfoSmoother.b0 = c[wanderLfoAt + 3];
    wanderLfoSmoother.b1 = c[wanderLfoAt + 4];
}

void zrev2_f::currentCoefficients (float* c) const noexcept
{
    if (glideLength <= 0)
    {
        readCoefficients (c);
        return;
    }
    const float t = static_cast<float> (glidePosition) / static_cast<float> (glideLength);
    for (int i = 0; i < glideCoefficientCount; ++i)
        c[i] = glideFrom[i] + (glideTo[i] - glideFrom[i]) * t;
}

void zrev2_f::enterLattice (const float* c) noexcept
{
    for (int a = 0; a < 28; ++a)
        glidedAllpass (a).scaleMemory (latticeWeight (c[allpassAt + a]));
}

void zrev2_f::leaveLattice (const float* c) noexcept
{
    for (int a = 0; a < 28; ++a)
    {
        const float w = latticeWeight (c[allpassAt + a]);
        // A coefficient of +-1 (never given by the engine) keeps no memory in lattice form.
        if (w > 0.0f)
            glidedAllpass (a).divideMemory (w);
    }
}

void zrev2_f::holdCoefficients() noexcept { currentCoefficients (heldCoefficients); }

void zrev2_f::glideToCoefficients (int n) noexcept
{
    float to[glideCoefficientCount];
    readCoefficients (to);
    if (n <= 0)
    {
        if (glideLength > 0)
            leaveLattice (to);
        glideLength = 0;
        glidePosition = 0;
        return;
    }
    const auto same = [] (const float* a, const float* b)
    { return std::memcmp (a, b, sizeof (float) * glideCoefficientCount) == 0; };
    if (glideLength > 0)
    {
        if (same (to, glideTo))
            return; // already heading there
    }
    else
    {
        if (same (to, heldCoefficients))
            return; // nothing moves
        enterLattice (heldCoefficients);
    }
    std::copy (heldCoefficients, heldCoefficients + glideCoefficientCount, glideFrom);
    std::copy (to, to + glideCoefficientCount, glideTo);
    glidePosition = 0;
    glideLength = n;
}

int zrev2_f::processGlide (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    float c[glideCoefficientCount];
    float weight[28];
    int i = 0;
    while (i < n && glideLength > 0)
    {
        ++glidePosition;
        const bool last = glidePosition >= glideLength;
        if (last)
            std::copy (glideTo, glideTo + glideCoefficientCount, c);
        else
            currentCoefficients (c);
        writeCoefficients (c);
        for (int a = 0; a < 28; ++a)
            weight[a] = latticeWeight (c[allpassAt + a]);

        // The sample-by-sample step of processSteady with the all-passes in lattice form and
        // the wander combs read at the gliding delay.
        const float wanderDelay = c[wanderDelayAt];
        processSample (
            inL[i], inR[i], outL[i], outR[i],
            [this, &weight] (int a, float x, float q)
            {
                allpassm& element = glidedAllpass (a);
                return element.processLattice (x, q, element.feedback, weight[a]);
            },
            [wanderDelay] (comb& element, float x) { return element.processFeedForwardAt (x, wanderDelay); });
        ++i;

        if (last)
        {
            leaveLattice (glideTo);
            glideLength = 0;
            glidePosition = 0;
        }
    }
    if (glideLength > 0)
        writeCoefficients (glideTo);
    return i;
}

void zrev2_f::setWanderLfoFreq (float hz)
{
    wanderLfoFreq = clampToNyquist (hz);
    wanderLfo.set (wanderLfoFreq, getTotalSampleRate(), wanderLfoSmoother);
}

void zrev2_f::setWanderLfoDepth (float d) { wanderLfoDepth = d; }

void zrev2_f::processStereo (float* inL, float* inR, float* outL, float* outR, int n)
{
    if (modeNumber == 40)
    {
        zrev_f::processStereo (inL, inR, outL, outR, n);
        return;
    }
    if (n <= 0)
        return;
    const int glided = glideLength > 0 ? processGlide (inL, inR, outL, outR, n) : 0;
    if (glided < n)
        processSteady (inL + glided, inR + glided, outL + glided, outR + glided, n - glided);
}

void zrev2_f::processSteady (float* inL, float* inR, float* outL, float* outR, int n)
{

    // The block stages share one table of read offsets per oscillator sign among all lines of
    // one headroom. Lines whose headroom differs (only in rooms far smaller than the engine
    // makes) take the sample-by-sample path.
    bool uniform = true;
    for (int s = 0; s < 10; ++s)
        uniform = uniform && inputAllpassL[s].modSizeF == inputAllpassL[0].modSizeF &&
                  inputAllpassR[s].modSizeF == inputAllpassL[0].modSizeF;
    for (int k = 0; k < 8; ++k)
        uniform =
            uniform && fdnAllpass[k].modSizeF == fdnDelay[0].modSizeF && fdnDelay[k].modSizeF == fdnDelay[0].modSizeF;
    if (uniform)
    {
        for (int start = 0; start < n; start += blockdsp::maxRun)
        {
            const int m = std::min (blockdsp::maxRun, n - start);
            processRun (inL + start, inR + start, outL + start, outR + start, m);
        }
        return;
    }

    for (int i = 0; i < n; ++i)
        processSample (
            inL[i], inR[i], outL[i], outR[i],
            [this] (int a, float x, float q) { return glidedAllpass (a).process (x, q); },
            [] (comb& element, float x) { return element.processFeedForward (x); });
}

template <typename AllpassStep, typename CombStep>
void zrev2_f::processSample (float inL, float inR, float& outL, float& outR, AllpassStep&& allpassStep,
                             CombStep&& combStep) noexcept
{
    const float u1 = lfo1.step (lfoDepth, lfo1Smoother);
    const float u2 = lfo2.step (lfoDepth, lfo2Smoother);

    float dL = dcCutL.process (inL);
    float dR = dcCutR.process (inR);
    for (int s = 0; s < 10; s += 2)
    {
        dL = allpassStep (8 + s, dL, -u1);
        dL = allpassStep (9 + s, dL, u1);
        dR = allpassStep (18 + s, dR, u2);
        dR = allpassStep (19 + s, dR, -u2);
    }

    const float lineIn[8] = {dL + fdnDelay[0].state, dL + fdnDelay[1].state, fdnDelay[2].state - dL,
                             fdnDelay[3].state - dL, dR + fdnDelay[4].state, dR + fdnDelay[5].state,
                             fdnDelay[6].state - dR, fdnDelay[7].state - dR};
    const float allpassQ[8] = {u1, -u1, u1, -u1, -u2, u2, -u2, u2};
    float v[8];
    for (int k = 0; k < 8; ++k)
        v[k] = allpassStep (k, lowShelves[k].process (highShelves[k].process (lineIn[k])), allpassQ[k]);

    hadamard (v);

    const float delayQ[8] = {u2, u1, -u2, -u1, -u1, u2, -u1, u2};
    for (int k = 0; k < 8; ++k)
        fdnDelay[k].process (v[k], delayQ[k]);

    // 0.2 x these sums is 0.8 (a1 + a5) and 0.8 (a2 - a6).
    const float tL = static_cast<float> (static_cast<double> (((v[0] - v[1]) + v[2]) - v[3]) * 0.2);
    const float tR = static_cast<float> (static_cast<double> (((v[5] + v[4]) - v[6]) - v[7]) * 0.2);

    const float h = wanderLfo.step (wanderLfoDepth, wanderLfoSmoother);
    wanderCombL.feedback = h;
    float wL = combStep (wanderCombL, tL);
    wanderCombR.feedback = -h;
    float wR = combStep (wanderCombR, tR);

    wL = outLowPassL.process (outHighPassL.process (wL));
    wR = outLowPassR.process (outHighPassR.process (wR));
    preDelayStep (wL, wR);

    // Both inputs are read (they are taken by value) before the outputs are written, so the
    // arrays may be shared.
    outL = flush ((wet1 * wL + wet2 * wR) + dryGain * dryDelayL.process (inL));
    outR = flush ((wet2 * wL + wet1 * wR) + dryGain * dryDelayR.process (inR));
}

// One run of at most blockdsp::maxRun samples, stage by stage: the oscillators, the read
// tables, the DC cuts, the input diffusers, the feedback network and the output. Each stage
// runs over the whole run before the next; every element sees the same inputs in the same
// order as in the sample-by-sample loop above, so the result is the same to the bit.
void zrev2_f::processRun (const float* inL, const float* inR, float* outL, float* outR, int n)
{
    using namespace blockdsp;

    // Oscillators and DC cuts, in one loop: both are short recursions that would each leave
    // the processor waiting on its own; side by side they overlap.
    float u1[maxRun], u2[maxRun], h[maxRun];
    float dL[maxRun], dR[maxRun];
    {
        quadlfo l1 = lfo1, l2 = lfo2, lw = wanderLfo;
        firstorder s1 = lfo1Smoother, s2 = lfo2Smoother, sw = wanderLfoSmoother;
        dcblocker cl = dcCutL, cr = dcCutR;
        const float depth = lfoDepth, wanderDepth = wanderLfoDepth;
        for (int i = 0; i < n; ++i)
        {
            u1[i] = l1.step (depth, s1);
            u2[i] = l2.step (depth, s2);
            h[i] = lw.step (wanderDepth, sw);
            dL[i] = cl.process (inL[i]);
            dR[i] = cr.process (inR[i]);
        }
        lfo1 = l1;
        lfo2 = l2;
        wanderLfo = lw;
        lfo1Smoother = s1;
        lfo2Smoother = s2;
        wanderLfoSmoother = sw;
        dcCutL = cl;
        dcCutR = cr;
    }

    // Read tables: + and - of each oscillator, for the diffusers' and the network's headroom.
    ModulationTable inPos1, inNeg1, inPos2, inNeg2, netPos1, netNeg1, netPos2, netNeg2;
    const float inHeadroom = inputAllpassL[0].modSizeF;
    const float netHeadroom = fdnDelay[0].modSizeF;
    makeModulationTable (u1, false, inHeadroom, n, inPos1);
    makeModulationTable (u1, true, inHeadroom, n, inNeg1);
    makeModulationTable (u2, false, inHeadroom, n, inPos2);
    makeModulationTable (u2, true, inHeadroom, n, inNeg2);
    makeModulationTable (u1, false, netHeadroom, n, netPos1);
    makeModulationTable (u1, true, netHeadroom, n, netNeg1);
    makeModulationTable (u2, false, netHeadroom, n, netPos2);
    makeModulationTable (u2, true, netHeadroom, n, netNeg2);

    // Input diffusers: ten all-passes per channel, alternating the oscillator's sign.
    //
    // Run as a wavefront: at step t, stage s of each chain takes sample t - s, its input being
    // what stage s - 1 gave at step t - 1. The twenty stages of one step are then independent
    // of each other (the ten-deep chain of one sample no longer holds up the next sample), and
    // with all stages busy they run as five groups of four SSE2 lanes. Each stage still sees
    // its own inputs in sample order, so its outputs are unchanged. Lanes 0-9 are the left
    // chain's stages, lanes 10-19 the right chain's.
    {
        ModulatedLineView view[20];
        const ModulationTable* table[20];
        for (int s = 0; s < 10; ++s)
        {
            view[s].load (inputAllpassL[s]);
            view[10 + s].load (inputAllpassR[s]);
            table[s] = (s & 1) == 0 ? &inNeg1 : &inPos1;
            table[10 + s] = (s & 1) == 0 ? &inPos2 : &inNeg2;
        }
        float carry[20] = {};

        // One step with only the stages whose sample lies inside the run (the wavefront's
        // start and end). Descending lanes, so that carry[lane - 1] is still the previous
        // step's output when lane reads it.
        const auto partialStep = [&] (int t)
        {
            for (int lane = 19; lane >= 0; --lane)
            {
                const int s = lane % 10;
                const int i = t - s;
                if (i < 0 || i >= n)
                    continue;
                float* chain = lane < 10 ? dL : dR;
                const float x = s == 0 ? chain[i] : carry[lane - 1];
                carry[lane] = view[lane].allpass (x, table[lane]->offset[i], table[lane]->eta[i]);
                if (s == 9)
                    chain[i] = carry[lane]; // stage 0 read chain[i] nine steps ago
            }
        };

        int t = 0;
        if (runDiffusersAvx2 (view, table, dL, dR, n))
            t = n + 9;
        for (; t < std::min (9, n + 9); ++t)
            partialStep (t);
#if defined(__SSE2__) || defined(_M_X64)
        if (t < n)
        {
            ModulatedLanes lanes[5];
            for (int g = 0; g < 5; ++g)
                lanes[g].load (view + 4 * g);
            __m128 c0 = _mm_loadu_ps (carry), c1 = _mm_loadu_ps (carry + 4), c2 = _mm_loadu_ps (carry + 8),
                   c3 = _mm_loadu_ps (carry + 12), c4 = _mm_loadu_ps (carry + 16);
            const __m128 lane2 = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, -1, 0));
            // The lanes' stages: 0-3 | 4-7 | 8 9 0 1 | 2-5 | 6-9.
            const auto offsets = [&] (int g, int i0, int i1, int i2, int i3)
            {
                return _mm_setr_epi32 (table[4 * g]->offset[i0], table[4 * g + 1]->offset[i1],
                                       table[4 * g + 2]->offset[i2], table[4 * g + 3]->offset[i3]);
            };
            const auto etas = [&] (int g, int i0, int i1, int i2, int i3)
            {
                return _mm_setr_ps (table[4 * g]->eta[i0], table[4 * g + 1]->eta[i1], table[4 * g + 2]->eta[i2],
                                    table[4 * g + 3]->eta[i3]);
            };
            const auto shiftIn = [] (__m128 v, __m128 below)
            {
                return _mm_castsi128_ps (_mm_or_si128 (_mm_slli_si128 (_mm_castps_si128 (v), 4),
                                                       _mm_srli_si128 (_mm_castps_si128 (below), 12)));
            };
            for (; t < n; ++t)
            {
                const __m128 in0 =
                    _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (c0), 4)), _mm_set_ss (dL[t]));
                const __m128 in1 = shiftIn (c1, c0);
                const __m128 in2 =
                    _mm_or_ps (_mm_andnot_ps (lane2, shiftIn (c2, c1)), _mm_and_ps (lane2, _mm_set1_ps (dR[t])));
                const __m128 in3 = shiftIn (c3, c2);
                const __m128 in4 = shiftIn (c4, c3);
                c0 = lanes[0].allpass (in0, offsets (0, t, t - 1, t - 2, t - 3), etas (0, t, t - 1, t - 2, t - 3));
                c1 = lanes[1].allpass (in1, offsets (1, t - 4, t - 5, t - 6, t - 7),
                                       etas (1, t - 4, t - 5, t - 6, t - 7));
                c2 = lanes[2].allpass (in2, offsets (2, t - 8, t - 9, t, t - 1), etas (2, t - 8, t - 9, t, t - 1));
                c3 = lanes[3].allpass (in3, offsets (3, t - 2, t - 3, t - 4, t - 5),
                                       etas (3, t - 2, t - 3, t - 4, t - 5));
                c4 = lanes[4].allpass (in4, offsets (4, t - 6, t - 7, t - 8, t - 9),
                                       etas (4, t - 6, t - 7, t - 8, t - 9));
                dL[t - 9] = _mm_cvtss_f32 (_mm_shuffle_ps (c2, c2, _MM_SHUFFLE (1, 1, 1, 1)));
                dR[t - 9] = _mm_cvtss_f32 (_mm_shuffle_ps (c4, c4, _MM_SHUFFLE (3, 3, 3, 3)));
            }
            for (int g = 0; g < 5; ++g)
                lanes[g].store (view + 4 * g);
            _mm_storeu_ps (carry, c0);
            _mm_storeu_ps (carry + 4, c1);
            _mm_storeu_ps (carry + 8, c2);
            _mm_storeu_ps (carry + 12, c3);
            _mm_storeu_ps (carry + 16, c4);
        }
#endif
        for (; t < n + 9; ++t)
            partialStep (t);

        for (int s = 0; s < 10; ++s)
        {
            view[s].store (inputAllpassL[s]);
            view[10 + s].store (inputAllpassR[s]);
        }
    }

    // Feedback network.
    float tL[maxRun], tR[maxRun];
    const NetworkTables networkTables{&netPos1, &netNeg1, &netPos2, &netNeg2};
    if (runNetworkAvx2 (*this, networkTables, dL, dR, tL, tR, n))
    {
    }
#if defined(__SSE2__) || defined(_M_X64)
    else
    {
        // Lines 0-3 and 4-7 as two groups of four lanes.
        BiquadLanes highLo, highHi, lowLo, lowHi;
        highLo.load (highShelves);
        highHi.load (highShelves + 4);
        lowLo.load (lowShelves);
        lowHi.load (lowShelves + 4);
        modulatedline* apLines[8];
        modulatedline* dlLines[8];
        for (int k = 0; k < 8; ++k)
        {
            apLines[k] = &fdnAllpass[k];
            dlLines[k] = &fdnDelay[k];
        }
        ModulatedLanes apLo, apHi, dlLo, dlHi;
        apLo.load (apLines);
        apHi.load (apLines + 4);
        dlLo.load (dlLines);
        dlHi.load (dlLines + 4);
        // Lines 2, 3, 6 and 7 take their channel's input negated.
        const __m128 inputSigns = signs (false, false, true, true);
        alignas (16) float v[8];
        for (int i = 0; i < n; ++i)
        {
            const __m128 inLo = _mm_add_ps (dlLo.state, _mm_xor_ps (_mm_set1_ps (dL[i]), inputSigns));
            const __m128 inHi = _mm_add_ps (dlHi.state, _mm_xor_ps (_mm_set1_ps (dR[i]), inputSigns));
            // All-pass oscillators per line: +u1 -u1 +u1 -u1 | -u2 +u2 -u2 +u2.
            const __m128i apOffLo =
                _mm_setr_epi32 (netPos1.offset[i], netNeg1.offset[i], netPos1.offset[i], netNeg1.offset[i]);
            const __m128 apEtaLo = _mm_setr_ps (netPos1.eta[i], netNeg1.eta[i], netPos1.eta[i], netNeg1.eta[i]);
            const __m128i apOffHi =
                _mm_setr_epi32 (netNeg2.offset[i], netPos2.offset[i], netNeg2.offset[i], netPos2.offset[i]);
            const __m128 apEtaHi = _mm_setr_ps (netNeg2.eta[i], netPos2.eta[i], netNeg2.eta[i], netPos2.eta[i]);
            __m128 lo = apLo.allpass (lowLo.process (highLo.process (inLo)), apOffLo, apEtaLo);
            __m128 hi = apHi.allpass (lowHi.process (highHi.process (inHi)), apOffHi, apEtaHi);

            hadamardLanes (lo, hi);

            // Delay oscillators per line: +u2 +u1 -u2 -u1 | -u1 +u2 -u1 +u2.
            const __m128i dlOffLo =
                _mm_setr_epi32 (netPos2.offset[i], netPos1.offset[i], netNeg2.offset[i], netNeg1.offset[i]);
            const __m128 dlEtaLo = _mm_setr_ps (netPos2.eta[i], netPos1.eta[i], netNeg2.eta[i], netNeg1.eta[i]);
            const __m128i dlOffHi =
                _mm_setr_epi32 (netNeg1.offset[i], netPos2.offset[i], netNeg1.offset[i], netPos2.offset[i]);
            const __m128 dlEtaHi = _mm_setr_ps (netNeg1.eta[i], netPos2.eta[i], netNeg1.eta[i], netPos2.eta[i]);
            dlLo.delay (lo, dlOffLo, dlEtaLo);
            dlHi.delay (hi, dlOffHi, dlEtaHi);

            _mm_store_ps (v, lo);
            _mm_store_ps (v + 4, hi);
            tL[i] = static_cast<float> (static_cast<double> (((v[0] - v[1]) + v[2]) - v[3]) * 0.2);
            tR[i] = static_cast<float> (static_cast<double> (((v[5] + v[4]) - v[6]) - v[7]) * 0.2);
        }
        apLo.store (apLines);
        apHi.store (apLines + 4);
        dlLo.store (dlLines);
        dlHi.store (dlLines + 4);
        highLo.store (highShelves);
        highHi.store (highShelves + 4);
        lowLo.store (lowShelves);
        lowHi.store (lowShelves + 4);
    }
#else
    else
    {
        ModulatedLineView ap[8], dl[8];
        biquad high[8], low[8];
        for (int k = 0; k < 8; ++k)
        {
            ap[k].load (fdnAllpass[k]);
            dl[k].load (fdnDelay[k]);
            high[k] = highShelves[k];
            low[k] = lowShelves[k];
        }
        const ModulationTable* apTable[8] = {&netPos1, &netNeg1, &netPos1, &netNeg1,
                                             &netNeg2, &netPos2, &netNeg2, &netPos2};
        const ModulationTable* dlTable[8] = {&netPos2, &netPos1, &netNeg2, &netNeg1,
                                             &netNeg1, &netPos2, &netNeg1, &netPos2};
        for (int i = 0; i < n; ++i)
        {
            const float l = dL[i];
            const float r = dR[i];
            const float lineIn[8] = {l + dl[0].state, l + dl[1].state, dl[2].state - l, dl[3].state - l,
                                     r + dl[4].state, r + dl[5].state, dl[6].state - r, dl[7].state - r};
            float v[8];
            for (int k = 0; k < 8; ++k)
                v[k] = ap[k].allpass (low[k].process (high[k].process (lineIn[k])), apTable[k]->offset[i],
                                      apTable[k]->eta[i]);

            hadamard (v);

            for (int k = 0; k < 8; ++k)
                dl[k].delay (v[k], dlTable[k]->offset[i], dlTable[k]->eta[i]);

            tL[i] = static_cast<float> (static_cast<double> (((v[0] - v[1]) + v[2]) - v[3]) * 0.2);
            tR[i] = static_cast<float> (static_cast<double> (((v[5] + v[4]) - v[6]) - v[7]) * 0.2);
        }
        for (int k = 0; k < 8; ++k)
        {
            ap[k].store (fdnAllpass[k]);
            dl[k].store (fdnDelay[k]);
            highShelves[k] = high[k];
            lowShelves[k] = low[k];
        }
    }

#endif

    // Output: wander combs, band limits, pre-delay, width and the direct path.
    {
        FeedForwardView cl, cr;
        cl.load (wanderCombL);
        cr.load (wanderCombR);
        firstorder hpL = outHighPassL, hpR = outHighPassR, lpL = outLowPassL, lpR = outLowPassR;
        DelayView dryL, dryR;
        dryL.load (dryDelayL);
        dryR.load (dryDelayR);
        const float w1 = wet1, w2 = wet2, dry = dryGain;
        const auto output = [&] (auto&& preDelay)
        {
            for (int i = 0; i < n; ++i)
            {
                float wL = cl.process (tL[i], h[i]);
                float wR = cr.process (tR[i], -h[i]);
                wL = lpL.process (hpL.process (wL));
                wR = lpR.process (hpR.process (wR));
                preDelay (wL, wR);
                // All reads of this sample's inputs come before its outputs are written, so the
                // arrays may be shared.
                outL[i] = flush ((w1 * wL + w2 * wR) + dry * dryL.process (inL[i]));
                outR[i] = flush ((w2 * wL + w1 * wR) + dry * dryR.process (inR[i]));
            }
        };
        if (preDelayFadeLength > 0)
            output ([this] (float& wL, float& wR) { preDelayStep (wL, wR); });
        else
        {
            ReserveDelayView wetL, wetR;
            wetL.load (wetDelayL);
            wetR.load (wetDelayR);
            output (
                [&wetL, &wetR] (float& wL, float& wR)
                {
                    wL = wetL.process (wL);
                    wR = wetR.process (wR);
                });
            wetL.store (wetDelayL);
            wetR.store (wetDelayR);
        }
        wanderCombL.feedback = h[n - 1];
        wanderCombR.feedback = -h[n - 1];
        cl.store (wanderCombL);
        cr.store (wanderCombR);
        outHighPassL = hpL;
        outHighPassR = hpR;
        outLowPassL = lpL;
        outLowPassR = lpR;
        dryL.store (dryDelayL);
        dryR.store (dryDelayR);
    }
}
} // namespace reverb
