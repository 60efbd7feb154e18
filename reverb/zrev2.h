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

    zrev2_f();
    ~zrev2_f() override;

    void recalculate() override;
    void mute() override;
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

    float getLowCrossover() const { return lowCrossover; }
    float getHighCrossover() const { return highCrossover; }
    float getInputDiffusion() const { return inputDiffusion; }
    float getWanderDelayMs() const { return wanderDelayMs; }
    float getWanderLfoFreq() const { return wanderLfoFreq; }

private:
    // processStereo's block path for at most blockdsp::maxRun samples.
    void processRun (const float* inL, const float* inR, float* outL, float* outR, int n);
};
} // namespace reverb
