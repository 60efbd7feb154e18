// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#pragma once

// The late-reverb core: eight modulated all-pass diffusers and eight modulated delay lines
// closed into a loop through an eight-by-eight Hadamard matrix, with a damping low-pass and a
// decay gain on every line, two quadrature LFOs sweeping the line lengths, DC cuts on the
// inputs and band limits on the outputs.

#include "reverb/reference/elements.h"
#include "reverb/reference/filters.h"
#include "reverb/reference/revbase.h"

#include <algorithm>
#include <cmath>

namespace reference
{
// A rotating-phasor oscillator. Its owner keeps the smoothing low-pass and the depth.
struct quadlfo
{
    float x = 1.0f;
    float y = 0.0f;
    float cosStep = 1.0f;
    float sinStep = 0.0f;
    int interval = 10000;
    int count = 0;

    // New rotation step and smoother corner; the phase runs on.
    void set (float f, float fs, firstorder& smoother) noexcept
    {
        const float w = static_cast<float> (static_cast<double> (f / fs) * 6.283185307179586);
        cosStep = cosf (w);
        sinStep = sinf (w);
        smoother.setLowPass (f, fs);
    }

    // One sample: the sine before this step's rotation, limited to +-1, times the depth,
    // through the smoother. The phasor is renormalised once every interval + 2 steps so its
    // magnitude cannot drift.
    inline float step (float depth, firstorder& smoother) noexcept
    {
        const float p = y;
        const float nx = flush (cosStep * x - sinStep * y);
        const float ny = flush (sinStep * x + cosStep * y);
        x = nx;
        y = ny;
        if (count > interval)
        {
            count = 0;
            const float r = flush (sqrtf (nx * nx + ny * ny));
            x /= r;
            y /= r;
        }
        else
            ++count;
        const float u = std::min (1.0f, std::max (-1.0f, p)) * depth;
        return smoother.process (u);
    }

    void reset (firstorder& smoother) noexcept
    {
        x = 1.0f;
        y = 0.0f;
        count = 0;
        smoother.mute();
    }
};

class zrev_f : public revbase_f
{
public:
    // Members are public: the owning engine and the derived class set them directly.
    float rt60 = 2.0f;
    float diffusion = 0.6f;
    float dampingFreq = 3600.0f;
    float outputLowPassFreq = 10000.0f;
    float outputHighPassFreq = 4.0f;
    float dcCutFreq = 2.5f;
    allpassm fdnAllpass[8];
    delaym fdnDelay[8];
    dcblocker dcCutL, dcCutR;
    firstorder damping[8];
    firstorder outLowPassL, outLowPassR;
    firstorder outHighPassL, outHighPassR;
    float lfo1Freq = 0.9f;
    float lfo2Freq = 1.3f;
    float lfoDepth = 0.31f;
    quadlfo lfo1, lfo2;
    firstorder lfo1Smoother, lfo2Smoother;

    // Delay and all-pass times of the eight lines, in seconds.
    static constexpr float delayTimes[8] = {0.132783f, 0.185968f, 0.096233f, 0.229558f,
                                            0.151809f, 0.163012f, 0.111542f, 0.200868f};
    static constexpr float allpassTimes[8] = {0.020346f, 0.024421f, 0.031604f, 0.027333f,
                                              0.022904f, 0.029291f, 0.013458f, 0.019123f};

    zrev_f();
    ~zrev_f() override;

    void recalculate() override;
    void mute() override;
    void processStereo (float* inL, float* inR, float* outL, float* outR, int n) override;

    // Decay time in seconds of the loop; 0 or less removes all feedback.
    virtual void setDecay (float t);
    virtual void setDampingFreq (float f);

    void setDiffusion (float d);
    void setLfoDepth (float d);
    void setOutputLowPassFreq (float f);
    void setOutputHighPassFreq (float f);
    void setDcCutFreq (float f);
    void setLfo1Freq (float f);
    void setLfo2Freq (float f);

    float getDecay() const { return rt60; }
    float getDiffusion() const { return diffusion; }
    float getDampingFreq() const { return dampingFreq; }
    float getOutputLowPassFreq() const { return outputLowPassFreq; }
    float getOutputHighPassFreq() const { return outputHighPassFreq; }
    float getDcCutFreq() const { return dcCutFreq; }
    float getLfo1Freq() const { return lfo1Freq; }
    float getLfo2Freq() const { return lfo2Freq; }

protected:
    // Three-stage fast Walsh-Hadamard butterfly: y_j = sum_k (-1)^popcount(j & k) a_k.
    static inline void hadamard (float* v) noexcept
    {
        for (int span = 1; span < 8; span <<= 1)
            for (int start = 0; start < 8; start += span << 1)
                for (int i = start; i < start + span; ++i)
                {
                    const float lower = v[i];
                    const float upper = v[i + span];
                    v[i] = lower + upper;
                    v[i + span] = lower - upper;
                }
    }
};
} // namespace reference
