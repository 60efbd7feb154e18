#pragma once

// Abstract base of every reverb class: sample rate and room scale (from which subclasses derive
// every delay length), the pre-delay with its two pairs of delays, the wet and dry levels and
// the stereo width with the two cross-mix gains derived from them, and the sizing helpers.
// Internal calls go through the virtual interface, so a subclass's override is what runs.

#include "reverb/elements.h"
#include "reverb/flush.h"

namespace reverb
{
class revbase_f
{
public:
    // Fields are public: the owning engine and the tests read them directly.
    int preDelaySamples = 0;
    delay dryDelayL, dryDelayR;
    delay wetDelayL, wetDelayR;
    float sampleRate = 48000.0f;
    float roomScale = 1.0f;
    float preDelayMs = 0.0f;
    float wetDb = 0.0f;
    float wetGain = 1.0f;
    float wet1 = 1.0f;
    float wet2 = 0.0f;
    float dryDb = 0.0f;
    float dryGain = 1.0f;
    float width = 1.0f;
    bool primeSizes = true;
    bool muteOnChange = false;
    int modeNumber = 0;
    // Capacity the wet delays are given whenever they are sized, in ms: history a longer
    // pre-delay can read without new memory (see zrev2_f::movePreDelayMs). 0: none.
    float preDelayReserveMs = 0.0f;

    revbase_f();
    virtual ~revbase_f();

    // Ignored for fs <= 0; otherwise recalculates (and mutes when muteOnChange is set).
    virtual void setSampleRate (float fs);
    virtual float getSampleRate() const;
    virtual float getTotalSampleRate() const;
    // Ignored for s <= 0; otherwise recalculates (and mutes when muteOnChange is set).
    virtual void setRoomScale (float s);
    virtual float getRoomScale() const;
    // Sample rate times room scale: turns a time in seconds into samples for the current room.
    virtual float getTotalFactor() const;
    virtual void recalculate();
    virtual void setModeNumber (int mode);
    virtual int getModeNumber() const;
    // Positive values delay the wet path, negative ones the dry path.
    virtual void setPreDelaySamples (int n);
    virtual int getPreDelaySamples() const;
    virtual void setPreDelayMs (float ms);
    // The millisecond value of the whole number of pre-delay samples.
    virtual float getPreDelayMs() const;
    virtual int getLatency() const;
    virtual void mute();
    virtual void processStereo (float* inL, float* inR, float* outL, float* outR, int n) = 0;
    virtual void setWetDb (float dB);
    virtual float getWetDb() const;
    virtual void setWetGain (float g);
    virtual float getWetGain() const;
    virtual void setDryDb (float dB);
    virtual float getDryDb() const;
    virtual void setDryGain (float g);
    virtual float getDryGain() const;
    virtual void setWidth (float w);
    virtual float getWidth() const;
    virtual void setPrimeSizes (bool on);
    virtual bool getPrimeSizes() const;
    virtual void setMuteOnChange (bool on);
    virtual bool getMuteOnChange() const;
    // Writes sample rate, wet and dry gain and width to the standard error stream.
    virtual void printConfig();
    virtual void updateWetGains();
    virtual float clampToNyquist (float f);
    // int(a * b) in float, at least 1.
    virtual int scaledSize (float a, float b);
    virtual int scaledSize (int a, float b);
    // scaledSize raised to the next value isPrime accepts while primeSizes is set.
    virtual int scaledPrimeSize (float a, float b);
    virtual int scaledPrimeSize (int a, float b);

    revbase_f (const revbase_f&) = delete;
    revbase_f& operator= (const revbase_f&) = delete;
};
} // namespace reverb
