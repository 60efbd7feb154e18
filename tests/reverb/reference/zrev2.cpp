// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#include "reverb/reference/zrev2.h"

namespace reference
{
// rt60 has to be set before recalculate runs, because recalculate ends by calling setDecay (rt60).
zrev2_f::zrev2_f()
{
    rt60 = 2.0f;
    zrev2_f::recalculate();
}

zrev2_f::~zrev2_f() = default;

// Rebuilds the sizes from the current room factor and sample rate, then re-applies every stored
// setting so that the coefficients, shelves, diffusers and wander combs match the new sizes.
// setDecay reads the delay and allpass sizes, so it has to run after the resizing.
void zrev2_f::recalculate()
{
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

// Clears the base network first, then the shelves, input diffusers and wander combs that this
// class adds. The wander LFO is reset through its smoother as well.
void zrev2_f::mute()
{
    zrev_f::mute();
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
}

void zrev2_f::setDecay (float t)
{
    rt60 = t;
    float scale = static_cast<float> (std::sqrt (0.125)); // 1/sqrt(8): makes the matrix orthonormal
    // g is the decay time in samples. Each loop of L samples gives pass = -3L / g in log10 units,
    // so over g samples the loop loses 10^-3, which is 60 dB. For example, 48 kHz, t = 2 and L =
    // 4800 give g = 96000 and pass = -0.15, so the feedback is 10^-0.15 x 0.354, about 0.25.
    float g = getTotalSampleRate() * t;
    // Written as !(t > 0) so that NaN is caught along with zero and negative times. The feedback
    // then becomes 0, and g = 1 keeps the division finite.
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
        // The shelf adds 20x dB on each pass, so the band loses pass + x = pass / multiplier per
        // pass. For example, pass -0.15 with multiplier 2 gives x = 0.075, a shelf of +1.5 dB, and
        // a band that decays twice as long. A multiplier of 1 gives 0 dB.
        const float x = (pass / multiplier) * (1.0f - multiplier);
        // log10 of 10^x converted to decibels, which comes to 20x.
        return static_cast<float> (static_cast<double> (logf (powf (10.0f, x))) * 20.0 / static_cast<double> (ln10));
    };
    for (int k = 0; k < 8; ++k)
    {
        // The loop length counts both the delay and its allpass, because the signal passes through
        // both on every cycle.
        const int L = fdnDelay[k].getsize() + fdnAllpass[k].getsize();
        const float pass = (static_cast<float> (L) * -3.0f) / g;
        fdnDelay[k].feedback = powf (10.0f, pass) * scale;
        lowShelves[k].setLowShelf (lowCrossover, bandGainDb (pass, lowMultiplier), 1.0f, getTotalSampleRate());
        highShelves[k].setHighShelf (highCrossover, bandGainDb (pass, highMultiplier), 1.0f, getTotalSampleRate());
    }
}

// Damping is handled as the high crossover, so the shelves are rebuilt along with it.
void zrev2_f::setDampingFreq (float hz) { setHighCrossover (hz); }

void zrev2_f::setLowCrossover (float hz)
{
    lowCrossover = clampToNyquist (hz);
    setDecay (rt60);
}

void zrev2_f::setHighCrossover (float hz)
{
    // The base class receives hz unclamped; this class keeps its own clamped copy for the high
    // shelves.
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

// d is stored so that recalculate can re-apply it after resizing. Every diffuser gets the feedback
// -d.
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
    // A negative delay becomes 0 ms.
    wanderDelayMs = std::max (0.0f, ms);
    // The scale is fs / 1000 samples per millisecond, for example 48 at 48 kHz.
    const int n =
        scaledPrimeSize (wanderDelayMs, static_cast<float> (static_cast<double> (getTotalSampleRate()) * 0.001));
    wanderCombL.setsize (n);
    wanderCombR.setsize (n);
}

void zrev2_f::setWanderLfoFreq (float hz)
{
    wanderLfoFreq = clampToNyquist (hz);
    wanderLfo.set (wanderLfoFreq, getTotalSampleRate(), wanderLfoSmoother);
}

void zrev2_f::setWanderLfoDepth (float d) { wanderLfoDepth = d; }

void zrev2_f::processStereo (float* inL, float* inR, float* outL, float* outR, int n)
{
    // Mode 40 runs the base network unchanged and skips everything this class adds.
    if (modeNumber == 40)
    {
        zrev_f::processStereo (inL, inR, outL, outR, n);
        return;
    }
    if (n <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        // Each LFO advances one step per sample, and every modulated stage below reads the same
        // two values.
        const float u1 = lfo1.step (lfoDepth, lfo1Smoother);
        const float u2 = lfo2.step (lfoDepth, lfo2Smoother);

        float dL = dcCutL.process (inL[i]);
        float dR = dcCutR.process (inR[i]);
        // Five pairs per channel. The two stages of a pair are modulated with opposite signs, and
        // the right channel uses u2 with the signs in the reverse order.
        for (int s = 0; s < 10; s += 2)
        {
            dL = inputAllpassL[s].process (dL, -u1);
            dL = inputAllpassL[s + 1].process (dL, u1);
            dR = inputAllpassR[s].process (dR, u2);
            dR = inputAllpassR[s + 1].process (dR, -u2);
        }

        const float lineIn[8] = {dL + fdnDelay[0].state, dL + fdnDelay[1].state, fdnDelay[2].state - dL,
                                 fdnDelay[3].state - dL, dR + fdnDelay[4].state, dR + fdnDelay[5].state,
                                 fdnDelay[6].state - dR, fdnDelay[7].state - dR};
        const float allpassQ[8] = {u1, -u1, u1, -u1, -u2, u2, -u2, u2};
        float v[8];
        for (int k = 0; k < 8; ++k)
            v[k] = fdnAllpass[k].process (lowShelves[k].process (highShelves[k].process (lineIn[k])), allpassQ[k]);

        // Mixes the eight lines so that every delay is fed from all of them.
        hadamard (v);

        const float delayQ[8] = {u2, u1, -u2, -u1, -u1, u2, -u1, u2};
        // The delays are written only after the mix. Their state is read back at the next sample's
        // lineIn.
        for (int k = 0; k < 8; ++k)
            fdnDelay[k].process (v[k], delayQ[k]);

        // 0.2 x these sums is 0.8 (a1 + a5) and 0.8 (a2 - a6).
        const float tL = static_cast<float> (static_cast<double> (((v[0] - v[1]) + v[2]) - v[3]) * 0.2);
        const float tR = static_cast<float> (static_cast<double> (((v[5] + v[4]) - v[6]) - v[7]) * 0.2);

        // One wander value drives both combs, with the sign flipped on the right.
        const float h = wanderLfo.step (wanderLfoDepth, wanderLfoSmoother);
        wanderCombL.feedback = h;
        float wL = wanderCombL.processFeedForward (tL);
        wanderCombR.feedback = -h;
        float wR = wanderCombR.processFeedForward (tR);

        wL = wetDelayL.process (outLowPassL.process (outHighPassL.process (wL)));
        wR = wetDelayR.process (outLowPassR.process (outHighPassR.process (wR)));

        // All reads of this sample's inputs come before its outputs are written, so the
        // arrays may be shared.
        outL[i] = flush ((wet1 * wL + wet2 * wR) + dryGain * dryDelayL.process (inL[i]));
        // wet1 scales each channel's own wet signal and wet2 the opposite channel's.
        outR[i] = flush ((wet2 * wL + wet1 * wR) + dryGain * dryDelayR.process (inR[i]));
    }
}
} // namespace reference
