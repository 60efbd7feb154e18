#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// High shelf at 10 kHz that lifts the top of the wet signal. Its gain in dB glides linearly,
// one step per sample shared by every channel, so a glide lasts rampSeconds whatever the block
// size. During a glide the coefficients are remade for every sample, into each filter's own
// coefficient object, so process() never allocates.
class AirShelf
{
public:
    // Clears the filters and puts the shelf back to 0 dB with no glide under way.
    void prepare (double sampleRate, int numChannels);

    // Makes the coefficients for dB at once; changes neither the smoothed nor the last gain.
    void setGainNow (float dB);

    // Settles the prepared shelf at dB: no glide under way, coefficients made for dB.
    void startAt (float dB);

    // Starts a glide to dB; a target approximately equal to the current one is ignored.
    void setGainTarget (float dB) noexcept;

    // Filters the buffer in place. Channels beyond those prepared are left unchanged.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The shelf gain the coefficients were last made for by process(), and the smoother's target.
    float getLastGainDb() const noexcept { return lastGainDb; }
    float getTargetGainDb() const noexcept { return gainDb.getTargetValue(); }

    static constexpr float cornerHz = 10000.0f;
    static constexpr float quality = 0.7071f;
    static constexpr double rampSeconds = 0.02;
    // The corner is kept below this fraction of the sample rate: at 20 kHz and below it would
    // reach Nyquist, where the shelf turns unstable.
    static constexpr float maxCornerFraction = 0.49f;

private:
    float sampleRate = 44100.0f;
    float lastGainDb = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gainDb;
    std::vector<juce::dsp::IIR::Filter<float>> filters;
};

// Soft saturation at twice the sample rate with a drive of 0 to 12 dB.
//
// Off (the buffer untouched, nothing advanced) while the amount is 0.1 or less. Switching on or
// off fades linearly between the untouched and the saturated signal over fadeSeconds, so neither
// clicks; a fade from off starts the oversampler from cleared state. The drive glides linearly
// over rampSeconds, one step per oversampled sample shared by every channel. No make-up gain.
// The oversampler's delay is not reported; during a fade the two paths differ by it.
// The oversampler's small filter states are never zeroed at block ends (the build turns JUCE's
// snapping off), so at constant settings the output does not depend on the block size.
class WarmthSaturator
{
public:
    // Rebuilds the 2x half-band polyphase IIR oversampler for the channel count (at least one)
    // and the largest block, settles the drive at its current target and switches off at once.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);

    // amount 0..100 (clamped) maps linearly to 0..12 dB of drive; above 0.1 switches on (with a
    // fade in), otherwise off (with a fade out).
    void setAmount (float amount) noexcept;

    // Settles the prepared saturator at amount: the drive sits at its gain with no glide under
    // way, and the saturator is fully on or off as setAmount would switch it, without a fade.
    void startAt (float amount) noexcept;

    // Saturates the buffer in place while on or fading. Blocks longer than the prepared maximum
    // are processed in consecutive pieces; channels beyond those prepared are left unchanged.
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    // The curve applied to each driven, oversampled value: tanh(0.85 x + 0.15 x |x|).
    static float shape (float x) noexcept;

    // Whether the amount switches the saturator on; the share of the saturated signal in the
    // output (0 off, 1 on, between while fading).
    bool isActive() const noexcept { return active; }
    float getCurrentBlend() const noexcept { return blend.getCurrentValue(); }
    float getTargetDrive() const noexcept { return drive.getTargetValue(); }
    float getCurrentDrive() const noexcept { return drive.getCurrentValue(); }

    static constexpr double rampSeconds = 0.02;
    static constexpr double fadeSeconds = 0.02;
    static constexpr float activationThreshold = 0.1f;

private:
    static float driveFor (float amount) noexcept;
    void saturate (juce::dsp::AudioBlock<float>& piece) noexcept;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drive;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> blend;
    bool active = false;

    // The untouched signal of a piece, for the fades.
    juce::AudioBuffer<float> dry;

    // Sizes the oversampler was made for.
    int numChannels = 0;
    int maxBlockSize = 0;
};
