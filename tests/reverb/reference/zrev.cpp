// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#include "reverb/reference/zrev.h"

namespace reference
{
// The qualified call runs this class's recalculate. During construction, the virtual setDecay and
// setDampingFreq it calls also resolve to this class.
zrev_f::zrev_f() { zrev_f::recalculate(); }

zrev_f::~zrev_f() = default;

void zrev_f::recalculate()
{
    setPreDelayMs (getPreDelayMs());
    // The lines are resized before setDecay, whose feedback gains depend on the new lengths. Every
    // line gets the same headroom: the scaled size of 1 ms at the total rate.
    const int headroom = scaledSize (0.001f, getTotalSampleRate());
    for (int k = 0; k < 8; ++k)
        fdnDelay[k].setsize (scaledPrimeSize (delayTimes[k], getTotalFactor()), headroom);
    for (int k = 0; k < 8; ++k)
        fdnAllpass[k].setsize (scaledPrimeSize (allpassTimes[k], getTotalFactor()), headroom);
    setDecay (rt60);
    setDiffusion (diffusion);
    setDampingFreq (dampingFreq);

    // Each stored corner is passed through clampToNyquist at the current total rate and written
    // back before it is reapplied.
    const float fs = getTotalSampleRate();
    outputLowPassFreq = clampToNyquist (outputLowPassFreq);
    outLowPassL.setLowPass (outputLowPassFreq, fs);
    outLowPassR.setLowPass (outputLowPassFreq, fs);
    outputHighPassFreq = clampToNyquist (outputHighPassFreq);
    outHighPassL.setHighPass (outputHighPassFreq, fs);
    outHighPassR.setHighPass (outputHighPassFreq, fs);
    dcCutFreq = clampToNyquist (dcCutFreq);
    dcCutL.setCutoff (dcCutFreq, fs);
    dcCutR.setCutoff (dcCutFreq, fs);
    lfo1Freq = clampToNyquist (lfo1Freq);
    // The LFOs keep their phase; only the rotation step and the smoother corner change.
    lfo1.set (lfo1Freq, fs, lfo1Smoother);
    lfo2Freq = clampToNyquist (lfo2Freq);
    lfo2.set (lfo2Freq, fs, lfo2Smoother);
}

void zrev_f::mute()
{
    revbase_f::mute();
    for (int k = 0; k < 8; ++k)
    {
        fdnAllpass[k].mute();
        fdnDelay[k].mute();
    }
    for (auto& d : damping)
        d.mute();
    outLowPassL.mute();
    outLowPassR.mute();
    outHighPassL.mute();
    outHighPassR.mute();
    dcCutL.mute();
    dcCutR.mute();
    // The LFO phasors restart at phase 0 and their smoothers are cleared, so output after a mute
    // does not depend on earlier modulation.
    lfo1.reset (lfo1Smoother);
    lfo2.reset (lfo2Smoother);
}

void zrev_f::setDecay (float t)
{
    rt60 = t;
    float scale = static_cast<float> (std::sqrt (0.125)); // 1/sqrt(8): makes the matrix orthonormal
    float g = getTotalSampleRate() * t;
    // Zero, negative and NaN times all fail this test. Scale 0 removes all feedback, and g = 1
    // keeps the exponent finite.
    if (!(t > 0.0f))
    {
        scale = 0.0f;
        g = 1.0f;
    }
    // Each pass through line k (delay plus all-pass) loses 60 L / (fs t) dB.
    for (int k = 0; k < 8; ++k)
    {
        const int L = fdnDelay[k].getsize() + fdnAllpass[k].getsize();
        // For L = 8000 samples, fs = 48000 and t = 2: 10^(-24000 / 96000) = 10^-0.25, about 0.562
        // (a 5 dB loss), and times 0.354 this gives about 0.199.
        fdnDelay[k].feedback = powf (10.0f, (static_cast<float> (L) * -3.0f) / g) * scale;
    }
}

void zrev_f::setDampingFreq (float f)
{
    dampingFreq = clampToNyquist (f);
    const float fs = getTotalSampleRate();
    for (auto& d : damping)
        d.setLowPass (dampingFreq, fs);
}

void zrev_f::setDiffusion (float d)
{
    diffusion = d;
    // Even lines get +d and odd lines -d, so a diffusion of 0.6 gives 0.6, -0.6, 0.6 and so on.
    for (int k = 0; k < 8; ++k)
        fdnAllpass[k].setfeedback ((k & 1) == 0 ? d : -d);
}

void zrev_f::setLfoDepth (float d) { lfoDepth = d; }

void zrev_f::setOutputLowPassFreq (float f)
{
    outputLowPassFreq = clampToNyquist (f);
    outLowPassL.setLowPass (outputLowPassFreq, getTotalSampleRate());
    outLowPassR.setLowPass (outputLowPassFreq, getTotalSampleRate());
}

void zrev_f::setOutputHighPassFreq (float f)
{
    outputHighPassFreq = clampToNyquist (f);
    outHighPassL.setHighPass (outputHighPassFreq, getTotalSampleRate());
    outHighPassR.setHighPass (outputHighPassFreq, getTotalSampleRate());
}

void zrev_f::setDcCutFreq (float f)
{
    dcCutFreq = clampToNyquist (f);
    dcCutL.setCutoff (dcCutFreq, getTotalSampleRate());
    dcCutR.setCutoff (dcCutFreq, getTotalSampleRate());
}

void zrev_f::setLfo1Freq (float f)
{
    lfo1Freq = clampToNyquist (f);
    lfo1.set (lfo1Freq, getTotalSampleRate(), lfo1Smoother);
}

void zrev_f::setLfo2Freq (float f)
{
    lfo2Freq = clampToNyquist (f);
    lfo2.set (lfo2Freq, getTotalSampleRate(), lfo2Smoother);
}

void zrev_f::processStereo (float* inL, float* inR, float* outL, float* outR, int n)
{
    if (n <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        // Both LFOs advance once per sample, even when lfoDepth is 0. m1 drives the left-fed
        // all-passes 0 to 3 and m2 the right-fed all-passes 4 to 7, with alternating signs.
        const float m1 = lfo1.step (lfoDepth, lfo1Smoother);
        const float m2 = lfo2.step (lfoDepth, lfo2Smoother);

        // Each line's input: the DC-cut input, with alternating signs, plus the line's own
        // output of the previous sample.
        const float dL = dcCutL.process (inL[i]);
        float v[8];
        v[0] = fdnAllpass[0].process (dL + fdnDelay[0].state, m1);
        v[1] = fdnAllpass[1].process (dL + fdnDelay[1].state, -m1);
        v[2] = fdnAllpass[2].process (fdnDelay[2].state - dL, m1);
        v[3] = fdnAllpass[3].process (fdnDelay[3].state - dL, -m1);
        const float dR = dcCutR.process (inR[i]);
        v[4] = fdnAllpass[4].process (dR + fdnDelay[4].state, -m2);
        v[5] = fdnAllpass[5].process (dR + fdnDelay[5].state, m2);
        v[6] = fdnAllpass[6].process (fdnDelay[6].state - dR, -m2);
        v[7] = fdnAllpass[7].process (fdnDelay[7].state - dR, m2);

        // The unnormalised butterfly scales by sqrt(8); the 1/sqrt(8) in each line's feedback gain
        // undoes this.
        hadamard (v);

        // Each delay line gets its own LFO and sign, so the eight line lengths do not all sweep
        // together.
        const float delayQ[8] = {m2, m1, -m2, -m1, -m1, m2, -m1, -m2};
        for (int k = 0; k < 8; ++k)
            fdnDelay[k].process (damping[k].process (v[k]), delayQ[k]);

        float wL = static_cast<float> (static_cast<double> (v[1] + v[2]) * 0.3);
        float wR = static_cast<float> (static_cast<double> (v[1] - v[2]) * 0.3);
        // Each wet channel passes the high-pass, then the low-pass, then the wet delay.
        wL = wetDelayL.process (outLowPassL.process (outHighPassL.process (wL)));
        wR = wetDelayR.process (outLowPassR.process (outHighPassR.process (wR)));

        // All reads of this sample's inputs come before its outputs are written, so the
        // arrays may be shared.
        const float xL = dryDelayL.process (inL[i]);
        const float xR = dryDelayR.process (inR[i]);
        // The wet channels are crossed through wet1 and wet2, and each sum is flushed before it is
        // stored.
        outL[i] = flush ((wet1 * wL + wet2 * wR) + dryGain * xL);
        outR[i] = flush ((wet2 * wL + wet1 * wR) + dryGain * xR);
    }
}
} // namespace reference
