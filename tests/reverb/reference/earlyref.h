// Frozen copy of the straightforward, sample-by-sample reverb (namespace `reference`): the
// bit-identity tests compare the optimised engine in reverb/ against it. Do not optimise it.

#pragma once

// Early reflections: each input channel feeds a tapped delay line read at a fixed pattern of
// 18 taps; each channel's tap sum, with its input, is crossed into the other channel through a
// short delay and an all-pass; the direct and crossed parts are weighted by the width gains and
// every output passes a second all-pass and fixed output band limits before the dry part is
// added.

#include "reverb/reference/elements.h"
#include "reverb/reference/filters.h"
#include "reverb/reference/revbase.h"

#include <memory>

namespace reference
{
class earlyref_f : public revbase_f
{
public:
    earlyref_f();
    ~earlyref_f() override;

    earlyref_f (const earlyref_f&) = delete;
    earlyref_f& operator= (const earlyref_f&) = delete;

    // Re-applies the pre-delay, the cross delays (0.2 ms), the all-passes and the reflection
    // pattern at the current sample rate and room scale; ends with every line silent.
    void recalculate() override;
    // Clears the tap lines, cross delays and all-passes; the output filters keep their state.
    void mute() override;
    // The outputs must not overlap the inputs: the inputs are read again after the dry part
    // has been written.
    void processStereo (float* inL, float* inR, float* outL, float* outR, int n) override;

    // Installs a reflection pattern (times in seconds, gains as factors). On an allocation
    // failure the object is left without taps, so processStereo writes nothing until a later
    // load succeeds.
    void loadReflection (const float* timesL, const float* gainsL, const float* timesR, const float* gainsR, int nL,
                         int nR);
    // Only pattern 0 exists: every number loads it.
    void selectReflectionPattern (int number);

    void setCrossDelayMs (float ms);
    void setCrossAllpass (float f, float bandwidth);
    void setOutAllpass (float f, float bandwidth);
    void setOutputLowPassFreq (float f);
    void setOutputHighPassFreq (float f);

    // The stored reflection pattern 0: 18 taps per channel, times in seconds.
    static constexpr int patternTapCount = 18;
    static const float pattern0TimesL[patternTapCount];
    static const float pattern0GainsL[patternTapCount];
    static const float pattern0TimesR[patternTapCount];
    static const float pattern0GainsR[patternTapCount];

    // Fields are public, as in the base: the owning engine and the tests read them directly.
    delayline_f tapLineL, tapLineR;
    delay crossDelayL; // left taps plus left input, on their way to the right output
    delay crossDelayR; // right taps plus right input, on their way to the left output
    biquad crossAllpassL, outAllpassL, crossAllpassR, outAllpassR;
    firstorder outLowPassL, outLowPassR;
    firstorder outHighPassL, outHighPassR;
    int patternNumber = 0;
    int tapCountL = 18, tapCountR = 18;
    int crossDelaySamples = 14;
    float crossAllpassFreq = 750.0f;
    float crossAllpassBandwidth = 4.0f;
    float outAllpassFreq = 150.0f;
    float outAllpassBandwidth = 4.0f;
    float outputLowPassFreq = 20000.0f;
    float outputHighPassFreq = 4.0f;
    std::unique_ptr<float[]> tapGainL, tapGainR;
    std::unique_ptr<float[]> tapDelayL, tapDelayR;

private:
    void releaseTaps();
};
} // namespace reference
