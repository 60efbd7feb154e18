#pragma once

// Block-processing helpers of the late reverbs. A reverb's per-sample steps keep their state in
// the element objects; at the start of a block these helpers copy what the steps need (buffer
// pointers, indices, states, coefficients) into locals, which the compiler can keep in
// registers because no sample buffer can alias them, and write it back at the end. Every step
// performs exactly the operations of the element's own per-sample step, in the same order, so
// the output is the same to the bit.

#include "reverb/elements.h"
#include "reverb/filters.h"
#include "reverb/flush.h"

#include <cassert>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace reverb
{
class zrev2_f;

namespace blockdsp
{
// The read tables of the late reverb's network: + and - of each oscillator.
struct NetworkTables
{
    const struct ModulationTable* pos1;
    const struct ModulationTable* neg1;
    const struct ModulationTable* pos2;
    const struct ModulationTable* neg2;
};

// Whether the AVX2 paths run: the processor has AVX2 and tests have not switched them off.
bool useAvx2() noexcept;
// Lets the tests run the baseline SSE2 paths on a processor with AVX2, to compare both.
void setAvx2AllowedForTesting (bool allowed) noexcept;

struct ModulatedLineView;

// The input diffusers' whole wavefront for a pass of n samples with the twenty stages in AVX2
// lanes (the first and last nine steps with the idle stages masked): the lines' views are
// updated and the chains' outputs replace dL and dR, as the SSE2 path does. Returns false (and
// does nothing) when the AVX2 paths are not in use.
bool runDiffusersAvx2 (ModulatedLineView* view, const struct ModulationTable* const* table, float* dL, float* dR,
                       int n) noexcept;

// The network of zrev2_f::processRun for n samples with its lines in AVX2 lanes; returns
// false (and does nothing) when the AVX2 paths are not in use.
bool runNetworkAvx2 (zrev2_f& z, const NetworkTables& tables, const float* dL, const float* dR, float* tL, float* tR,
                     int n) noexcept;
} // namespace blockdsp

namespace blockdsp
{
// Samples per pass of the block stages. The per-sample tables live on the stack (about 24 KB
// for a whole pass); shorter passes would spend more of their time filling and draining the
// diffusers' wavefront.
constexpr int maxRun = 256;

// Read offsets and interpolation weights of a modulated read, for a run of samples: every line
// that shares one oscillator sign and one headroom reads at the same offset, so the offset and
// weight are worked out once per sample instead of once per line.
struct ModulationTable
{
    int offset[maxRun];
    float eta[maxRun];
};

// The read position of modulatedline::readModulated for q = sign * u[i].
inline void makeModulationTable (const float* u, bool negate, float modSizeF, int n, ModulationTable& t) noexcept
{
    const double m = static_cast<double> (modSizeF);
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Four samples at a time: the same float and double steps per lane. The floor is the
    // truncation, lowered by one where that rounded up (negative non-integers); the
    // offsets stay far inside the int range.
    const __m128d one = _mm_set1_pd (1.0), md = _mm_set1_pd (m);
    const __m128 sign = _mm_castsi128_ps (_mm_set1_epi32 (negate ? static_cast<int> (0x80000000u) : 0));
    for (; i + 4 <= n; i += 4)
    {
        const __m128 q = _mm_xor_ps (_mm_loadu_ps (u + i), sign);
        const __m128 vLo = _mm_cvtpd_ps (_mm_mul_pd (_mm_add_pd (one, _mm_cvtps_pd (q)), md));
        const __m128 vHi = _mm_cvtpd_ps (_mm_mul_pd (_mm_add_pd (one, _mm_cvtps_pd (_mm_movehl_ps (q, q))), md));
        const __m128 v = _mm_movelh_ps (vLo, vHi);
        const __m128i truncated = _mm_cvttps_epi32 (v);
        const __m128 whole = _mm_cvtepi32_ps (truncated);
        const __m128 roundedUp = _mm_cmpgt_ps (whole, v);
        const __m128 k = _mm_sub_ps (whole, _mm_and_ps (roundedUp, _mm_set1_ps (1.0f)));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (t.offset + i),
                          _mm_add_epi32 (truncated, _mm_castps_si128 (roundedUp)));
        const __m128 d = _mm_sub_ps (v, k);
        const __m128 etaLo = _mm_cvtpd_ps (_mm_sub_pd (one, _mm_cvtps_pd (d)));
        const __m128 etaHi = _mm_cvtpd_ps (_mm_sub_pd (one, _mm_cvtps_pd (_mm_movehl_ps (d, d))));
        _mm_storeu_ps (t.eta + i, _mm_movelh_ps (etaLo, etaHi));
    }
#endif
    for (; i < n; ++i)
    {
        const float q = negate ? -u[i] : u[i];
        const float v = static_cast<float> ((1.0 + static_cast<double> (q)) * m);
        const float k = std::floor (v);
        t.offset[i] = static_cast<int> (k);
        t.eta[i] = static_cast<float> (1.0 - static_cast<double> (v - k));
    }
}

// A modulated line (delaym or allpassm) held in locals for the duration of a block.
struct ModulatedLineView
{
    float* buffer;
    float state;
    float feedback;
    int length;
    int readIndex;
    int writeIndex;

    void load (const modulatedline& line) noexcept
    {
        buffer = line.buffer.get();
        state = line.state;
        feedback = line.feedback;
        length = line.length;
        readIndex = line.readIndex;
        writeIndex = line.writeIndex;
    }

    void store (modulatedline& line) const noexcept
    {
        line.state = state;
        line.readIndex = readIndex;
        line.writeIndex = writeIndex;
    }

    // modulatedline::readModulated with the offset and weight of a ModulationTable.
    inline float read (int k, float eta) noexcept
    {
        int j = readIndex - k;
        if (j < 0)
            j += length;
        else if (j >= length)
            j -= length;
        int j1 = j - 1;
        if (j1 < 0)
            j1 += length;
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

    // allpassm::process.
    inline float allpass (float x, int k, float eta) noexcept
    {
        const float z = read (k, eta);
        const float w = z * feedback + x;
        buffer[writeIndex] = w;
        const float y = z - w * feedback;
        advanceWrite();
        return y;
    }

    // delaym::process (its result is the new state).
    inline void delay (float x, int k, float eta) noexcept
    {
        read (k, eta);
        buffer[writeIndex] = x * feedback;
        advanceWrite();
    }
};

// A plain delay held in locals: delay::process, for a delay whose ring is exactly its length
// (the read and the write are at the same place).
struct DelayView
{
    float* buffer;
    int size;
    int index;

    void load (const delay& d) noexcept
    {
        assert (d.capacity == d.size);
        buffer = d.buffer.get();
        size = d.size;
        index = d.index;
    }

    void store (delay& d) const noexcept { d.index = index; }

    inline float process (float x) noexcept
    {
        if (size == 0)
            return x;
        const float y = buffer[index];
        buffer[index] = x;
        if (++index >= size)
            index = 0;
        return y;
    }
};

// The same for a delay whose ring holds more than its length (a reserve of history): it reads
// the sample written `size` steps before.
struct ReserveDelayView
{
    float* buffer;
    int size;
    int capacity;
    int index;

    void load (const delay& d) noexcept
    {
        buffer = d.buffer.get();
        size = d.size;
        capacity = d.capacity;
        index = d.index;
    }

    void store (delay& d) const noexcept { d.index = index; }

    inline float process (float x) noexcept
    {
        if (size == 0)
            return x;
        const int at = index - size;
        const float y = buffer[at < 0 ? at + capacity : at];
        buffer[index] = x;
        if (++index >= capacity)
            index = 0;
        return y;
    }
};

// A comb's feed-forward step held in locals: comb::processFeedForward with a per-sample gain.
struct FeedForwardView
{
    float* buffer;
    int size;
    int capacity;
    int index;

    void load (const comb& c) noexcept
    {
        buffer = c.buffer.get();
        size = c.size;
        capacity = c.capacity;
        index = c.index;
    }

    void store (comb& c) const noexcept { c.index = index; }

    inline float process (float x, float feedback) noexcept
    {
        int at = index - size;
        if (at < 0)
            at += capacity;
        const float y = feedback * buffer[at] + x;
        buffer[index] = x;
        if (++index >= capacity)
            index = 0;
        return flush (y);
    }
};
#if defined(__SSE2__) || defined(_M_X64)
// Four of the network's lines side by side in SSE2 registers (baseline x86-64). Every lane does
// the arithmetic of its own line's scalar step, operation for operation, without fused
// multiply-adds; only the buffer reads and writes go lane by lane.

// flush for four values. The test is made on the bit patterns as in flush; the values pass
// unchanged when all four are clean, which is the rule, so the masking stays off the
// recursions' critical path.
inline __m128 flushLanes (__m128 v) noexcept
{
    const __m128i bits = _mm_castps_si128 (v);
    const __m128i magnitude = _mm_and_si128 (bits, _mm_set1_epi32 (0x7fffffff));
    // A normal number has magnitude + 0x7f800000 (wrapping) below 0xff000000 as a signed
    // integer; a zero has magnitude 0.
    const __m128i normal = _mm_cmplt_epi32 (_mm_add_epi32 (magnitude, _mm_set1_epi32 (0x7f800000)),
                                            _mm_set1_epi32 (static_cast<int> (0xff000000u)));
    const __m128i keep = _mm_or_si128 (normal, _mm_cmpeq_epi32 (magnitude, _mm_setzero_si128()));
    if (_mm_movemask_ps (_mm_castsi128_ps (keep)) == 0xf)
        return v;
    return _mm_and_ps (v, _mm_castsi128_ps (keep));
}

// Four biquads: biquad::process per lane.
struct BiquadLanes
{
    __m128 a1, a2, b0, b1, b2, x1, x2, y1, y2;

    void load (const biquad* q) noexcept
    {
        a1 = _mm_setr_ps (q[0].a1, q[1].a1, q[2].a1, q[3].a1);
        a2 = _mm_setr_ps (q[0].a2, q[1].a2, q[2].a2, q[3].a2);
        b0 = _mm_setr_ps (q[0].b0, q[1].b0, q[2].b0, q[3].b0);
        b1 = _mm_setr_ps (q[0].b1, q[1].b1, q[2].b1, q[3].b1);
        b2 = _mm_setr_ps (q[0].b2, q[1].b2, q[2].b2, q[3].b2);
        x1 = _mm_setr_ps (q[0].x1, q[1].x1, q[2].x1, q[3].x1);
        x2 = _mm_setr_ps (q[0].x2, q[1].x2, q[2].x2, q[3].x2);
        y1 = _mm_setr_ps (q[0].y1, q[1].y1, q[2].y1, q[3].y1);
        y2 = _mm_setr_ps (q[0].y2, q[1].y2, q[2].y2, q[3].y2);
    }

    void store (biquad* q) const noexcept
    {
        alignas (16) float t[4][4];
        _mm_store_ps (t[0], x1);
        _mm_store_ps (t[1], x2);
        _mm_store_ps (t[2], y1);
        _mm_store_ps (t[3], y2);
        for (int k = 0; k < 4; ++k)
        {
            q[k].x1 = t[0][k];
            q[k].x2 = t[1][k];
            q[k].y1 = t[2][k];
            q[k].y2 = t[3][k];
        }
    }

    inline __m128 process (__m128 x) noexcept
    {
        const __m128 forward = _mm_add_ps (_mm_add_ps (_mm_mul_ps (b1, x1), _mm_mul_ps (b2, x2)), _mm_mul_ps (b0, x));
        const __m128 y = flushLanes (_mm_sub_ps (forward, _mm_add_ps (_mm_mul_ps (a1, y1), _mm_mul_ps (a2, y2))));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Four first-order sections: firstorder::process per lane.
struct FirstOrderLanes
{
    __m128 a1, b0, b1, s;

    void load (const firstorder* f) noexcept
    {
        a1 = _mm_setr_ps (f[0].a1, f[1].a1, f[2].a1, f[3].a1);
        b0 = _mm_setr_ps (f[0].b0, f[1].b0, f[2].b0, f[3].b0);
        b1 = _mm_setr_ps (f[0].b1, f[1].b1, f[2].b1, f[3].b1);
        s = _mm_setr_ps (f[0].s, f[1].s, f[2].s, f[3].s);
    }

    void store (firstorder* f) const noexcept
    {
        alignas (16) float t[4];
        _mm_store_ps (t, s);
        for (int k = 0; k < 4; ++k)
            f[k].s = t[k];
    }

    inline __m128 process (__m128 x) noexcept
    {
        const __m128 y = flushLanes (_mm_add_ps (_mm_mul_ps (b0, x), s));
        s = flushLanes (_mm_add_ps (_mm_mul_ps (a1, y), _mm_mul_ps (b1, x)));
        return y;
    }
};

// Four modulated lines: ModulatedLineView's steps per lane, with per-lane read offsets.
struct ModulatedLanes
{
    float* buffer[4];
    __m128i length, lastIndex, readIndex, writeIndex;
    __m128 state, feedback;

    void load (modulatedline* const* lines) noexcept
    {
        for (int k = 0; k < 4; ++k)
            buffer[k] = lines[k]->buffer.get();
        length = _mm_setr_epi32 (lines[0]->length, lines[1]->length, lines[2]->length, lines[3]->length);
        lastIndex = _mm_sub_epi32 (length, _mm_set1_epi32 (1));
        readIndex = _mm_setr_epi32 (lines[0]->readIndex, lines[1]->readIndex, lines[2]->readIndex, lines[3]->readIndex);
        writeIndex =
            _mm_setr_epi32 (lines[0]->writeIndex, lines[1]->writeIndex, lines[2]->writeIndex, lines[3]->writeIndex);
        state = _mm_setr_ps (lines[0]->state, lines[1]->state, lines[2]->state, lines[3]->state);
        feedback = _mm_setr_ps (lines[0]->feedback, lines[1]->feedback, lines[2]->feedback, lines[3]->feedback);
    }

    void load (const ModulatedLineView* v) noexcept
    {
        for (int k = 0; k < 4; ++k)
            buffer[k] = v[k].buffer;
        length = _mm_setr_epi32 (v[0].length, v[1].length, v[2].length, v[3].length);
        lastIndex = _mm_sub_epi32 (length, _mm_set1_epi32 (1));
        readIndex = _mm_setr_epi32 (v[0].readIndex, v[1].readIndex, v[2].readIndex, v[3].readIndex);
        writeIndex = _mm_setr_epi32 (v[0].writeIndex, v[1].writeIndex, v[2].writeIndex, v[3].writeIndex);
        state = _mm_setr_ps (v[0].state, v[1].state, v[2].state, v[3].state);
        feedback = _mm_setr_ps (v[0].feedback, v[1].feedback, v[2].feedback, v[3].feedback);
    }

    void store (ModulatedLineView* v) const noexcept
    {
        alignas (16) int r[4], w[4];
        alignas (16) float st[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (r), readIndex);
        _mm_store_si128 (reinterpret_cast<__m128i*> (w), writeIndex);
        _mm_store_ps (st, state);
        for (int k = 0; k < 4; ++k)
        {
            v[k].readIndex = r[k];
            v[k].writeIndex = w[k];
            v[k].state = st[k];
        }
    }

    void store (modulatedline* const* lines) const noexcept
    {
        alignas (16) int r[4], w[4];
        alignas (16) float st[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (r), readIndex);
        _mm_store_si128 (reinterpret_cast<__m128i*> (w), writeIndex);
        _mm_store_ps (st, state);
        for (int k = 0; k < 4; ++k)
        {
            lines[k]->readIndex = r[k];
            lines[k]->writeIndex = w[k];
            lines[k]->state = st[k];
        }
    }

    // Wraps i + 1 to 0 past the last index, as `if (++i >= length) i = 0`.
    inline __m128i advance (__m128i i) const noexcept
    {
        const __m128i next = _mm_add_epi32 (i, _mm_set1_epi32 (1));
        return _mm_andnot_si128 (_mm_cmpgt_epi32 (next, lastIndex), next);
    }

    inline __m128 read (__m128i k, __m128 eta) noexcept
    {
        const __m128i zero = _mm_setzero_si128();
        __m128i j = _mm_sub_epi32 (readIndex, k);
        j = _mm_add_epi32 (j, _mm_and_si128 (_mm_cmplt_epi32 (j, zero), length));
        j = _mm_sub_epi32 (j, _mm_and_si128 (_mm_cmpgt_epi32 (j, lastIndex), length));
        __m128i j1 = _mm_sub_epi32 (j, _mm_set1_epi32 (1));
        j1 = _mm_add_epi32 (j1, _mm_and_si128 (_mm_cmplt_epi32 (j1, zero), length));
        alignas (16) int at[4], at1[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), j);
        _mm_store_si128 (reinterpret_cast<__m128i*> (at1), j1);
        const __m128 newer = _mm_setr_ps (buffer[0][at[0]], buffer[1][at[1]], buffer[2][at[2]], buffer[3][at[3]]);
        const __m128 older = _mm_setr_ps (buffer[0][at1[0]], buffer[1][at1[1]], buffer[2][at1[2]], buffer[3][at1[3]]);
        state = flushLanes (_mm_add_ps (_mm_mul_ps (eta, _mm_sub_ps (newer, state)), older));
        readIndex = advance (readIndex);
        return state;
    }

    inline void write (__m128 x) noexcept
    {
        alignas (16) int at[4];
        alignas (16) float v[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (at), writeIndex);
        _mm_store_ps (v, x);
        for (int k = 0; k < 4; ++k)
            buffer[k][at[k]] = v[k];
        writeIndex = advance (writeIndex);
    }

    inline __m128 allpass (__m128 x, __m128i k, __m128 eta) noexcept
    {
        const __m128 z = read (k, eta);
        const __m128 w = _mm_add_ps (_mm_mul_ps (z, feedback), x);
        write (w);
        return _mm_sub_ps (z, _mm_mul_ps (w, feedback));
    }

    inline void delay (__m128 x, __m128i k, __m128 eta) noexcept
    {
        read (k, eta);
        write (_mm_mul_ps (x, feedback));
    }
};

// Sign bits to flip lanes: a - b is computed as a + (-b), which IEEE arithmetic makes the same.
inline __m128 signs (bool s0, bool s1, bool s2, bool s3) noexcept
{
    return _mm_castsi128_ps (
        _mm_setr_epi32 (s0 ? static_cast<int> (0x80000000u) : 0, s1 ? static_cast<int> (0x80000000u) : 0,
                        s2 ? static_cast<int> (0x80000000u) : 0, s3 ? static_cast<int> (0x80000000u) : 0));
}

// The three-stage Walsh-Hadamard butterfly of zrev_f on eight values held as two vectors.
inline void hadamardLanes (__m128& lo, __m128& hi) noexcept
{
    const __m128 odd = signs (false, true, false, true);
    const __m128 upperHalf = signs (false, false, true, true);
    const auto stage1 = [&] (__m128 v)
    {
        const __m128 lower = _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 upper = _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1));
        return _mm_add_ps (lower, _mm_xor_ps (upper, odd));
    };
    const auto stage2 = [&] (__m128 v)
    {
        const __m128 lower = _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 1, 0));
        const __m128 upper = _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 2, 3, 2));
        return _mm_add_ps (lower, _mm_xor_ps (upper, upperHalf));
    };
    lo = stage2 (stage1 (lo));
    hi = stage2 (stage1 (hi));
    const __m128 sum = _mm_add_ps (lo, hi);
    hi = _mm_sub_ps (lo, hi);
    lo = sum;
}
#endif
} // namespace blockdsp
} // namespace reverb
