#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

// A second-order cut filter per channel whose cutoff glides geometrically to new targets.
//
// The glide advances once per sample and all channels take that sample's coefficients, so the
// channels move in lock-step and a glide lasts rampSeconds whatever the block size. While the
// cutoff is steady the filters run as plain biquads; during a glide the coefficients are remade
// for every sample. All channel filters share one coefficient object, which is rewritten in
// place, so process() never allocates.
//
// The glide is long enough for the biquad's state to follow moving coefficients: a low cut
// stepped from 1000 to 20 Hz under a 220 Hz tone overshoots its settled output by about 0.3 dB
// (a 2 ms linear glide gave 14 dB; a state-variable form gains little at this glide length).
//
// Threads: prepare(), setCutoffNow() and process() belong to the preparing and audio threads
// (never concurrently); setCutoffTarget() may be called from any thread at any time.
class CutFilter
{
public:
    // Makes the (unnormalised) biquad coefficients for a sample rate, a frequency and a Q.
    using CoefficientMaker = std::array<float, 6> (*) (double, float, float);

    // Clears the filter states and restarts at 20000 Hz with no glide under way. Targets set
    // before this call are discarded.
    void prepare (double sampleRate, int numChannels);

    // Makes the coefficients for hz at once; changes neither the smoothed nor the last cutoff.
    void setCutoffNow (float hz);

    // Settles the prepared filter at hz: the smoothed and the last cutoff become hz, no glide is
    // under way and the coefficients are made for hz. The processor starts each filter at its
    // parameter's value this way after preparing, so audio is filtered as set from sample 0.
    void startAt (float hz);

    // Starts a glide to hz (the caller clamps it to the parameter range). The audio thread takes
    // the newest target over at the start of its next block; a target taken over during a glide
    // starts a new one from the cutoff reached. A target approximately equal to the current one
    // does not restart a glide; a target that is not finite and positive is ignored.
    void setCutoffTarget (float hz) noexcept;

    // Filters the buffer in place. Channels beyond those prepared are left unchanged.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The smoothed cutoff as of the last sample processed, and the cutoff the coefficients were
    // last made for by process(). For tests and diagnostics on the audio thread.
    float getCurrentCutoff() const noexcept { return cutoff.getCurrentValue(); }
    float getLastCutoff() const noexcept { return lastCutoff; }

    static constexpr float startCutoff = 20000.0f;
    static constexpr float quality = 0.7071f;
    static constexpr double rampSeconds = 0.05;
    // Coefficients are made for at most this fraction of the sample rate: at 40 kHz and below the
    // cutoff range reaches Nyquist, where the biquad would turn unstable.
    static constexpr float maxCutoffFraction = 0.49f;
    // ... and at least this fraction: further below, the single-precision coefficients cannot
    // place the poles (1 + a1 + a2 falls to the size of their rounding), and at 384 kHz a 20 Hz
    // low-cut turned into a resonance 30 dB above its input. Up to 200 kHz the cutoff range
    // stays above this limit.
    static constexpr float minCutoffFraction = 1.0e-4f;

protected:
    explicit CutFilter (CoefficientMaker maker);

private:
    void takeOverPendingTarget() noexcept;

    const CoefficientMaker makeCoefficients;

    float sampleRate = 44100.0f;
    float lastCutoff = startCutoff;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoff{startCutoff};
    std::vector<juce::dsp::IIR::Filter<float>> filters;

    // The one coefficient object all channel filters hold.
    juce::dsp::IIR::Coefficients<float>::Ptr sharedCoefficients;

    // The newest target from setCutoffTarget(), NaN while none is waiting.
    std::atomic<float> pendingTarget;

    JUCE_DECLARE_NON_COPYABLE (CutFilter)
};

// High-pass: removes the low end below the cutoff.
class LowCutFilter : public CutFilter
{
public:
    LowCutFilter();
};

// Low-pass: removes the high end above the cutoff.
class HighCutFilter : public CutFilter
{
public:
    HighCutFilter();
};
