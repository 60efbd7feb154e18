#pragma once

// The stereo reverb the processor runs: one early-reflection object feeding one extended late
// reverb, set up from a plain settings record and run over a block in chunks of 1024 samples.
// The output is the early reflections times the early level plus the late reverb times the late
// level plus the engine's own direct path; both objects also pass their own direct signal
// (0.8 for the early reflections, 1.0 for the late reverb).

#include "reverb/earlyref.h"
#include "reverb/zrev2.h"

// The settings the processor hands to the engine. The writer raises `version` whenever it
// changes another field; the engine applies the record when `version` differs from the one it
// last applied. Levels are factors, not decibels.
struct ReverbSettings
{
    float earlySend = 1.0f;      // share of the early reflections fed to the late reverb, [0, 1]
    float dryLevel = 0.0f;       // the engine's own direct path, [0, 1]
    float earlyLevel = 1.0f;     // [0, 1]
    float lateLevel = 1.0f;      // [0, 1]
    float size = 0.8f;           // 0.2 to 1.0
    float width = 1.0f;          // 0 to 1
    float preDelayMs = 0.0f;     // late reverb pre-delay, at least 0.1 ms is used
    float diffusion = 0.75f;     // 0 to 1
    float decaySeconds = 2.5f;   // used within [0.1, 20]
    float lowCrossover = 200.0f; // Hz
    float lowMultiplier = 1.0f;
    float highCrossover = 6000.0f; // Hz
    float highMultiplier = 1.0f;
    float modRate = 0.3f;   // Hz, the late reverb's wander oscillator
    float modDepth = 0.05f; // 0 to 1; exactly 0 is taken as 0.001
    float wanderMs = 0.15f; // delay of the late reverb's wander combs, ms
    int version = 0;
};

// The reverb parameters of the plug-in in their own units (percentages 0..100, the room size
// 0..100, times in ms or s, frequencies in Hz), initialised to the plug-in's parameter defaults.
struct ReverbParameterValues
{
    float preDelay = 0.0f;   // ms
    float decay = 2.5f;      // s
    float diffusion = 50.0f; // %
    float roomSize = 60.0f;  // %, mapped to a size of 0.2 .. 1.0
    float width = 100.0f;    // %
    float dampingHiFreq = 8000.0f;
    float dampingLoFreq = 200.0f;
    float dampingHiMult = 0.5f;
    float dampingLoMult = 0.5f;
    float modRate = 0.5f;   // Hz
    float modDepth = 25.0f; // %
    float wanderHz = 0.15f; // handed on unscaled as the wander combs' delay
    float earlySend = 1.0f;
    float earlyLvl = 1.0f;
};

// Writes the fourteen fields that the parameters drive into the record: percentages times 0.01,
// the room size times 0.008 plus 0.2, all in single precision. dryLevel, lateLevel and version
// are left as they are.
void writeReverbSettings (ReverbSettings& settings, const ReverbParameterValues& values) noexcept;

class ReverbEngine
{
public:
    static constexpr int chunkSize = 1024;
    // The largest all-pass coefficient the late reverb is given (see applySettings).
    static constexpr float maxDiffusion = 0.9f;
    // The longest wander delay the plug-in's parameter gives, in ms: the wander combs keep room
    // for it, so that moving the delay within it needs no new memory.
    static constexpr float maxWanderMs = 5.0f;
    // The longest pre-delay the plug-in's parameter gives, in ms: the late reverb's pre-delay
    // keeps that much history, so that a change within it crossfades without new memory.
    static constexpr float maxPreDelayMs = 250.0f;
    // How long a changed setting takes to reach its new value, unless setGlideTime says
    // otherwise.
    static constexpr double defaultGlideSeconds = 0.05;

    ReverbEngine() = default;

    ReverbEngine (const ReverbEngine&) = delete;
    ReverbEngine& operator= (const ReverbEngine&) = delete;

    // Applies a changed settings record, then writes n samples of reverb to out[0] and out[1]
    // from in[0] and in[1]; the outputs may be the inputs. Runs with flush-to-zero and
    // denormals-are-zero on and restores the caller's floating-point mode. An allocation failure
    // while applying is passed on: at the call's start before anything is written, at a
    // restart's fade-out end after the samples before it; the next call applies the record
    // again.
    void process (const float* const* in, float* const* out, int n);

    // Gives both objects the sample rate (rebuilding them) and clears them.
    void setEngineSampleRate (double fs);
    // Clears both objects' sample memories and filter states.
    void muteEngine();

    // A changed record whose size is unchanged moves every coefficient it changes (gains,
    // width, decay and damping, diffusion, modulation rate and depth, wander delay) to its new
    // value linearly, sample by sample, over this time, and crossfades a changed pre-delay over
    // it, the same at every block size. A size change restarts the reverb: its reverberation
    // (not the direct sound) fades out linearly over this time, the record is applied (memory
    // is re-sized here) and the new reverb, from silence, fades in over this time with its
    // input; a change during the fade-out waits for it, a size change during the fade-in turns
    // it round. 0 applies every change at once.
    void setGlideTime (double seconds) { glideSeconds = seconds > 0.0 ? seconds : 0.0; }
    double getGlideTime() const { return glideSeconds; }

    // Written by the processor before each process call.
    ReverbSettings settings;

    // Read access for measurement and tests. The gains are the values the record asked for,
    // also while they glide there.
    const reverb::earlyref_f& getEarly() const { return early; }
    const reverb::zrev2_f& getLate() const { return late; }
    float getSendGain() const { return sendGain; }
    float getDryGain() const { return dryGain; }
    float getEarlyGain() const { return earlyGain; }
    float getLateGain() const { return lateGain; }
    int getAppliedVersion() const { return appliedVersion; }
    // Whether a restart's fade runs (the record waiting in it is applied, and memory re-sized,
    // when its fade-out ends).
    bool isRestarting() const { return restartDirection != 0; }
    double getSampleRate() const { return sampleRate; }

private:
    void applySettings();
    // Applies the record; gains and (unless the size changed) coefficients glide over fade
    // samples.
    void applyRecord (int fade);
    int glideSamples() const noexcept;
    // True when the record asks for another room than the objects have.
    bool needsRestart() const noexcept;
    // Processes up to n samples of a restart's fade until it ends; returns the samples done.
    int processRestart (const float* inL, const float* inR, float* outL, float* outR, int n);
    // The engine's own gains and the early reflections' width gains, in effect now.
    void currentGains (float* g) const noexcept;
    // The gain at which the mix passes the input through undelayed (the direct sound), for
    // gains g in the order of gainFrom: the only place that adds it up.
    float directGain (const float* g) const noexcept;
    // Glides the gains from `held` to their members over n samples (n <= 0: at once).
    void glideGains (const float* held, int n) noexcept;
    // Processes up to n samples of the gains' glide, until it ends; returns the samples done.
    int processGainGlide (const float* inL, const float* inR, float* outL, float* outR, int n);
    // Processes n samples at constant gains.
    void processChunk (const float* inL, const float* inR, float* outL, float* outR, int n);

    reverb::earlyref_f early;
    reverb::zrev2_f late;
    float earlyL[chunkSize] = {};
    float earlyR[chunkSize] = {};
    float lateInL[chunkSize] = {};
    float lateInR[chunkSize] = {};
    float lateOutL[chunkSize] = {};
    float lateOutR[chunkSize] = {};
    float sendGain = 1.0f;
    float dryGain = 0.0f;
    float earlyGain = 1.0f;
    float lateGain = 1.0f;
    int appliedVersion = 0;
    double sampleRate = 48000.0;
    double glideSeconds = defaultGlideSeconds;

    // send, dry, early, late, early wet1, early wet2
    static constexpr int gainCount = 6;
    float gainFrom[gainCount] = {};
    float gainTo[gainCount] = {};
    int gainPosition = 0;
    int gainLength = 0; // 0: no glide
    float dryRamp[chunkSize] = {};
    float earlyRamp[chunkSize] = {};
    float lateRamp[chunkSize] = {};
    // The direct gain (see directGain) of each sample of a gain glide or a restart: what the
    // restart keeps.
    float directRamp[chunkSize] = {};

    // Set at construction, by setEngineSampleRate and by a failed application: the next
    // application re-sizes everything unconditionally. Otherwise a change re-sizes delay memory
    // only where a size actually changes, so moving a control does not cut the tail.
    bool resizeAllOnNextApply = true;

    // A restart's fade: the reverb's weight is restartPosition / restartLength, moving by
    // restartDirection (-1 out, towards applying a waiting record; +1 in; 0 not fading) per sample.
    int restartLength = 0;
    int restartPosition = 0;
    int restartDirection = 0;
    float restartWeight[chunkSize] = {};
    float restartInL[chunkSize] = {};
    float restartInR[chunkSize] = {};
    float scaledInL[chunkSize] = {};
    float scaledInR[chunkSize] = {};
};
