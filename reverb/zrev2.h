#pragma once

// The late reverb the system plays: the feedback-delay network of zrev_f with two chains of
// ten modulated all-passes diffusing the inputs, a low and a high shelf in every feedback line
// (giving the low and high bands decay times of their own) in place of the damping low-pass,
// and at the output a pair of feed-forward combs whose gain a third oscillator swings.

#include "reverb/zrev.h"

namespace reverb
{
class zrev2_f : public zrev_f
{
public:
    // Members are public: the owning engine sets the wander depth directly.
    float lowMultiplier = 1.3f;
    float highMultiplier = 0.3f;
    float lowCrossover = 500.0f;
    float highCrossover = 3600.0f;
    float inputDiffusion = 0.78f;
    float wanderDelayMs = 22.0f;
    float wanderLfoFreq = 2.4f;
    float wanderLfoDepth = 0.3f;
    biquad lowShelves[8];
    biquad highShelves[8];
    allpassm inputAllpassL[10];
    allpassm inputAllpassR[10];
    quadlfo wanderLfo;
    firstorder wanderLfoSmoother;
    comb wanderCombL;
    comb wanderCombR;

    // Base lengths of the input all-passes, in units of 1/34125 s at room scale 1.
    static constexpr int inputAllpassLengthsL[10] = {617, 535, 434, 347, 218, 162, 144, 122, 109, 74};
    static constexpr int inputAllpassLengthsR[10] = {603, 547, 416, 364, 236, 162, 140, 131, 111, 79};

    // The shelves' corners are kept below this fraction of the sample rate (see setDecay).
    static constexpr float maxShelfCornerRatio = 0.46f;

    zrev2_f();
    ~zrev2_f() override;

    void recalculate() override;
    void mute() override;
    // Also ends a running pre-delay crossfade (the delays are re-sized at once).
    void setPreDelaySamples (int n) override;
    // With modeNumber 40 the block goes through zrev_f's own processing instead.
    void processStereo (float* inL, float* inR, float* outL, float* outR, int n) override;
    // Line gains plus the two shelves of every line.
    void setDecay (float t) override;
    // Same as setHighCrossover: the high crossover follows the damping frequency.
    void setDampingFreq (float hz) override;

    void setLowCrossover (float hz);
    void setHighCrossover (float hz);
    void setLowMultiplier (float m);
    void setHighMultiplier (float m);
    void setInputDiffusion (float d);
    void setWanderDelayMs (float ms);
    void setWanderLfoFreq (float hz);
    void setWanderLfoDepth (float d);

    // Glides. The setters above change the coefficients at once; between
    // holdCoefficients() and glideToCoefficients (n) they instead move there linearly, sample
    // by sample, over n samples. The members always hold the destination (the values a direct
    // set gives, where the glide ends exactly); only processStereo uses the values between.
    // While a glide runs the all-passes run in lattice form (allpassm::processLattice), whose
    // junction adds no energy when their coefficients move (the tests of the engine show the
    // tail decaying under fast changes). A change during a glide glides on
    // from the values reached; a change that moves nothing starts no glide. The wander delay
    // glides too when set by moveWanderDelayMs.
    static constexpr int glideCoefficientCount = 126;
    // Takes the coefficients in effect now as the start of the next glide.
    void holdCoefficients() noexcept;
    // Glides from the held coefficients to the members' over n samples; n <= 0 ends any glide
    // at the members' values at once.
    void glideToCoefficients (int n) noexcept;
    bool isGliding() const noexcept { return glideLength > 0; }
    // The wander delay, keeping the combs' history so that the delay can glide: memory is
    // allocated only when the delay exceeds the combs' capacity.
    void moveWanderDelayMs (float ms);
    // Capacity the wander combs are given whenever they are re-sized, in ms.
    float wanderReserveMs = 0.0f;

    // The pre-delay without a jump: the wet delays keep writing their whole reserve
    // (preDelayReserveMs), and the output crossfades linearly, sample by sample, from the read
    // at the old length to the read at the new one over fadeSamples. A change arriving during a
    // crossfade waits for it to end and then crossfades on from there (only the latest waits).
    // Lengths beyond the reserve, or fadeSamples <= 0, take setPreDelayMs (a jump, re-sizing).
    // The pre-delay fields hold the new value at once.
    void movePreDelayMs (float ms, int fadeSamples);
    bool isPreDelayFading() const noexcept { return preDelayFadeLength > 0; }

    float getLowCrossover() const { return lowCrossover; }
    float getHighCrossover() const { return highCrossover; }
    float getInputDiffusion() const { return inputDiffusion; }
    float getWanderDelayMs() const { return wanderDelayMs; }
    float getWanderLfoFreq() const { return wanderLfoFreq; }

private:
    // processStereo's block path for at most blockdsp::maxRun samples.
    void processRun (const float* inL, const float* inR, float* outL, float* outR, int n);
    // processStereo at constant coefficients.
    void processSteady (float* inL, float* inR, float* outL, float* outR, int n);
    // The running glide, sample by sample, until it ends or n samples are done; returns the
    // samples done.
    int processGlide (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;
    // One sample through the whole late reverb, for the sample-by-sample paths. They differ
    // only in how they run all-pass a (numbered as in glidedAllpass) and a wander comb:
    // allpassStep (a, x, q) and combStep (combElement, x) return the element's output.
    template <typename AllpassStep, typename CombStep>
    void processSample (float inL, float inR, float& outL, float& outR, AllpassStep&& allpassStep,
                        CombStep&& combStep) noexcept;

    // All-pass a of the glide: the network's 0-7, the left diffusers 8-17, the right 18-27.
    allpassm& glidedAllpass (int a) noexcept
    {
        return a < 8 ? fdnAllpass[a] : (a < 18 ? inputAllpassL[a - 8] : inputAllpassR[a - 18]);
    }
    const allpassm& glidedAllpass (int a) const noexcept
    {
        return a < 8 ? fdnAllpass[a] : (a < 18 ? inputAllpassL[a - 8] : inputAllpassR[a - 18]);
    }
    // Starts the crossfade from the wet delays' length to n (nothing when they have it).
    void startPreDelayFade (int n) noexcept;
    // One sample of both channels' wet signal through the pre-delay, crossfading while a
    // crossfade runs.
    inline void preDelayStep (float& wL, float& wR) noexcept
    {
        if (preDelayFadeLength == 0)
        {
            wL = wetDelayL.process (wL);
            wR = wetDelayR.process (wR);
            return;
        }
        const int to = wetDelayL.size;
        if (++preDelayFadePosition >= preDelayFadeLength)
        {
            wL = wetDelayL.process (wL);
            wR = wetDelayR.process (wR);
            preDelayFadeLength = 0;
            preDelayFadePosition = 0;
            const int next = preDelayNext;
            preDelayNext = 0;
            if (next > 0)
                startPreDelayFade (next);
            return;
        }
        const float t = static_cast<float> (preDelayFadePosition) / static_cast<float> (preDelayFadeLength);
        const float oldL = wetDelayL.readAge (preDelayFadeFrom), oldR = wetDelayR.readAge (preDelayFadeFrom);
        const float newL = wetDelayL.readAge (to), newR = wetDelayR.readAge (to);
        wetDelayL.write (wL);
        wetDelayR.write (wR);
        wL = oldL + (newL - oldL) * t;
        wR = oldR + (newR - oldR) * t;
    }
    void readCoefficients (float* c) const noexcept;
    void writeCoefficients (const float* c) noexcept;
    void currentCoefficients (float* c) const noexcept;
    // Turns the all-passes' memories from direct into lattice form for the coefficients c, or back.
    void enterLattice (const float* c) noexcept;
    void leaveLattice (const float* c) noexcept;

    float heldCoefficients[glideCoefficientCount] = {};
    float glideFrom[glideCoefficientCount] = {};
    float glideTo[glideCoefficientCount] = {};
    int glidePosition = 0;
    int glideLength = 0; // 0: no glide

    int preDelayFadeFrom = 0;     // the length read at the crossfade's start
    int preDelayFadePosition = 0; // samples of it done
    int preDelayFadeLength = 0;   // 0: no crossfade
    int preDelayFadeSamples = 0;  // length of the next crossfade
    int preDelayNext = 0;         // a length waiting for the running crossfade to end; 0: none
};
} // namespace reverb
