#pragma once

// The buffer elements the reverbs are built from. Each owns one heap buffer of float samples
// and processes one sample per call. The per-sample steps are inline, constant-time and
// allocation-free; only setsize touches the heap, allocating before it changes anything so
// that a failed allocation leaves the element exactly as it was.
//
// Fields are public: the reverbs read and set them directly (a line's `feedback` is its decay
// gain, its `state` the line's output).

#include "reverb/flush.h"

#include <cmath>
#include <memory>

namespace reverb
{
// A plain fixed delay of `size` samples; size 0 passes the input through. The buffer is a ring
// of `capacity` samples (`size` unless a reserve was asked for) holding the latest inputs; the
// step reads the one written `size` calls earlier, so a capacity beyond the size keeps history
// from which a longer delay can read without new memory.
class delay
{
public:
    std::unique_ptr<float[]> buffer;
    int size = 0;
    int capacity = 0;
    int index = 0; // where the next sample is written

    // Resizes keeping the newest content: every kept sample leaves the delay exactly n calls
    // after it entered. The new ring holds max (n, reserve) samples. Sizes below 1 change
    // nothing.
    void setsize (int n, int reserve = 0);

    // The sample written `age` calls before the next write, age in 1 .. capacity.
    inline float readAge (int age) const noexcept
    {
        const int at = index - age;
        return buffer[at < 0 ? at + capacity : at];
    }

    // Stores x as the newest sample.
    inline void write (float x) noexcept
    {
        buffer[index] = x;
        if (++index >= capacity)
            index = 0;
    }

    inline float process (float x) noexcept
    {
        if (size == 0)
            return x;
        const float y = readAge (size);
        write (x);
        return y;
    }

    void mute() noexcept;
};

// Fields and modulated read shared by delaym and allpassm: a line of nominal size plus
// `modSize` headroom, read `modSize` * (1 + q) samples around the nominal length with
// first-order all-pass interpolation.
class modulatedline
{
public:
    float feedback = 0.0f;
    std::unique_ptr<float[]> buffer;
    float state = 0.0f;
    float modSizeF = 0.0f;
    int length = 0;
    int readIndex = 0;
    int writeIndex = 0;
    int modSize = 0;

    void setfeedback (float g) noexcept { feedback = g; }
    int getsize() const noexcept { return length; }
    void mute() noexcept;

protected:
    modulatedline (float initialFeedback) noexcept : feedback (initialFeedback) {}
    ~modulatedline() = default;

    // Discards the content; prints `name`::setsize(...) bad_alloc when the allocation fails.
    void resize (int size, int modsize, const char* name);

    // Reads at modulation q in [-1, 1] and stores the flushed value in `state`.
    inline float readModulated (float q) noexcept
    {
        const float v = static_cast<float> ((1.0 + static_cast<double> (q)) * static_cast<double> (modSizeF));
        const float k = std::floor (v);
        int j = readIndex - static_cast<int> (k);
        if (j < 0)
            j += length;
        else if (j >= length)
            j -= length;
        int j1 = j - 1;
        if (j1 < 0)
            j1 += length;
        const float eta = static_cast<float> (1.0 - static_cast<double> (v - k));
        state = flush (eta * (buffer[j] - state) + buffer[j1]);
        if (++readIndex >= length)
            readIndex = 0;
        return state;
    }

    inline void advanceWrite() noexcept
    {
        if (++writeIndex >= length)
            writeIndex = 0;
    }

public:
    // Multiplies, or divides, the whole memory and the read's interpolation state by k. The
    // interpolated read is linear in both, so the line then reads k times, or 1/k times, what
    // it read before.
    void scaleMemory (float k) noexcept;
    void divideMemory (float k) noexcept;
};

// A modulated delay line: read first, then write x * feedback. Feedback is 1 at construction.
class delaym : public modulatedline
{
public:
    delaym() noexcept : modulatedline (1.0f) {}

    void setsize (int size, int modsize) { resize (size, modsize, "delaym"); }

    inline float process (float x, float q) noexcept
    {
        readModulated (q);
        buffer[writeIndex] = x * feedback;
        advanceWrite();
        return state;
    }
};

// A modulated all-pass section with coefficient `feedback` (0 at construction).
class allpassm : public modulatedline
{
public:
    allpassm() noexcept : modulatedline (0.0f) {}

    void setsize (int size, int modsize) { resize (size, modsize, "allpassm"); }

    inline float process (float x, float q) noexcept
    {
        const float z = readModulated (q);
        buffer[writeIndex] = z * feedback + x;
        const float y = z - buffer[writeIndex] * feedback;
        advanceWrite();
        return y;
    }

    // The same all-pass in normalised lattice form, for a coefficient g that may change from
    // one sample to the next, with c = sqrt (1 - g * g): the memory holds s = c * w (w being
    // what process stores), s' = c x + g s and y = c s - g x. The junction is an orthogonal
    // rotation of (s, x) into (s', y) at every g, so changing g adds no energy there; the
    // memory is still read through the modulated interpolator, so the section as a whole is
    // not shown passive by this alone (the engine's tests of fast coefficient changes show the
    // whole reverb's tail decaying). At a constant g it is the transfer function of process;
    // scaleMemory (c) and divideMemory (c) turn the memory of one form into that of the other.
    inline float processLattice (float x, float q, float g, float c) noexcept
    {
        const float s = readModulated (q);
        buffer[writeIndex] = c * x + g * s;
        const float y = c * s - g * x;
        advanceWrite();
        return y;
    }
};

// A delay buffer with a damped feedback step and a feed-forward step. The buffer is a ring of
// `capacity` samples (at least `size`) holding the latest inputs; the steps read the one
// written `size` calls earlier, so a capacity beyond the size lets the delay move without new
// memory.
class comb
{
public:
    std::unique_ptr<float[]> buffer;
    float feedback = 0.0f;
    float filterStore = 0.0f;
    float damp1 = 0.0f;
    float damp2 = 1.0f;
    int size = 0;
    int capacity = 0;
    int index = 0; // where the next sample is written

    // Resizes keeping the newest (flushed) content, as delay::setsize does: the samples of the
    // last min (old size, n) calls stay, older ones read as zero. The new ring holds
    // max (n, reserve) samples.
    void setsize (int n, int reserve = 0);
    // Grows the ring to at least n samples keeping every sample it holds at its age.
    void reserve (int n);

    void setfeedback (float g) noexcept { feedback = g; }
    void setdamp (float d) noexcept
    {
        damp1 = d;
        damp2 = 1.0f - d;
    }

    // Position of the sample written `age` calls before the next write, age in 1 .. capacity.
    inline int positionOfAge (int age) const noexcept
    {
        const int at = index - age;
        return at < 0 ? at + capacity : at;
    }

    // Damped feedback comb; size 0 passes the input through.
    inline float process (float x) noexcept
    {
        if (size == 0)
            return x;
        const float y = flush (buffer[positionOfAge (size)]);
        filterStore = damp1 * filterStore + y * damp2;
        buffer[index] = filterStore * feedback + x;
        if (++index >= capacity)
            index = 0;
        return y;
    }

    // x plus `feedback` times the input of `size` calls earlier; the buffer holds the inputs.
    inline float processFeedForward (float x) noexcept
    {
        const float y = feedback * buffer[positionOfAge (size)] + x;
        buffer[index] = x;
        if (++index >= capacity)
            index = 0;
        return flush (y);
    }

    // processFeedForward at a delay of d samples, 1 <= d <= capacity, read between the two
    // nearest inputs by linear interpolation (exactly the stored input at a whole d).
    inline float processFeedForwardAt (float x, float d) noexcept
    {
        const int whole = static_cast<int> (d);
        const float fraction = d - static_cast<float> (whole);
        float past = buffer[positionOfAge (whole)];
        if (fraction != 0.0f)
            past = past + fraction * (buffer[positionOfAge (whole + 1)] - past);
        const float y = feedback * past + x;
        buffer[index] = x;
        if (++index >= capacity)
            index = 0;
        return flush (y);
    }

    void mute() noexcept;
};

// A circular line whose write position moves backwards, read at arbitrary tap offsets.
class delayline_f
{
public:
    std::unique_ptr<float[]> buffer;
    float sampleRate = 48000.0f;
    int size = 0;
    int index = 0;
    bool primeSizes = false;

    delayline_f() = default;
    virtual ~delayline_f();

    virtual void setSampleRate (float fs) { sampleRate = fs; }
    virtual float getSampleRate() const { return sampleRate; }

    // Zeros the samples; the tap positions stay.
    virtual void mute();

    // Writes x as the newest sample and returns the sample it replaced.
    virtual float process (float x)
    {
        if (--index < 0)
            index += size;
        const float y = buffer[index];
        buffer[index] = x;
        return y;
    }

    virtual void setPrimeSizes (bool on) { primeSizes = on; }
    virtual bool getPrimeSizes() const { return primeSizes; }

    // Milliseconds to whole samples at `sampleRate`, raised to a prime when primeSizes is set.
    virtual int msToSamples (float ms);

    // Resizes keeping the newest content at its age; sizes below 1 change nothing.
    void setsize (int n);

    // The sample written d calls before the newest one (0 = newest), d in 0 .. size - 1.
    inline float readTap (int d) const noexcept
    {
        int i = index + d;
        if (i >= size)
            i -= size;
        return buffer[i];
    }

    delayline_f (const delayline_f&) = delete;
    delayline_f& operator= (const delayline_f&) = delete;
};
} // namespace reverb
