// The late reverb's feedback network with its eight lines in one AVX2 register, chosen at run
// time on processors that have AVX2 (the rest of the build stays baseline x86-64). Lane for
// lane it performs the arithmetic of the scalar and SSE2 steps, in the same order and without
// fused multiply-adds, so the output is the same to the bit.

#include "reverb/blockdsp.h"
#include "reverb/zrev2.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// GCC only: clang does not honour "#pragma GCC target", so it builds the baseline path.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define SELVANE_REVERB_AVX2 1
#include <immintrin.h>
#endif

namespace reverb
{
namespace blockdsp
{
namespace
{
#if defined(SELVANE_REVERB_AVX2)
bool detectAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

const bool cpuHasAvx2 = detectAvx2();
#else
const bool cpuHasAvx2 = false;
#endif

std::atomic<bool> avx2Allowed{true};
} // namespace

bool useAvx2() noexcept { return cpuHasAvx2 && avx2Allowed.load (std::memory_order_relaxed); }

void setAvx2AllowedForTesting (bool allowed) noexcept { avx2Allowed.store (allowed); }
} // namespace blockdsp

#if defined(SELVANE_REVERB_AVX2)
#pragma GCC push_options
#pragma GCC target("avx2")

namespace
{
using blockdsp::ModulationTable;

// The distance from one sample buffer to another in samples, taken on the addresses (the
// buffers are separate allocations, which pointer subtraction does not cover).
inline std::ptrdiff_t samplesBetween (const float* from, const float* to) noexcept
{
    const auto a = static_cast<std::intptr_t> (reinterpret_cast<std::uintptr_t> (from));
    const auto b = static_cast<std::intptr_t> (reinterpret_cast<std::uintptr_t> (to));
    return (b - a) / static_cast<std::intptr_t> (sizeof (float));
}

inline __m256 flush8 (__m256 v) noexcept
{
    const __m256i bits = _mm256_castps_si256 (v);
    const __m256i magnitude = _mm256_and_si256 (bits, _mm256_set1_epi32 (0x7fffffff));
    // As flushLanes: normal when magnitude + 0x7f800000 (wrapping) < 0xff000000 signed, or zero.
    const __m256i normal = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (static_cast<int> (0xff000000u)),
                                               _mm256_add_epi32 (magnitude, _mm256_set1_epi32 (0x7f800000)));
    const __m256i keep = _mm256_or_si256 (normal, _mm256_cmpeq_epi32 (magnitude, _mm256_setzero_si256()));
    if (_mm256_movemask_ps (_mm256_castsi256_ps (keep)) == 0xff)
        return v;
    return _mm256_and_ps (v, _mm256_castsi256_ps (keep));
}

struct Biquad8
{
    __m256 a1, a2, b0, b1, b2, x1, x2, y1, y2;

    static __m256 gather (const biquad* q, float biquad::*field) noexcept
    {
        return _mm256_setr_ps (q[0].*field, q[1].*field, q[2].*field, q[3].*field, q[4].*field, q[5].*field,
                               q[6].*field, q[7].*field);
    }

    static void scatter (biquad* q, float biquad::*field, __m256 v) noexcept
    {
        alignas (32) float t[8];
        _mm256_store_ps (t, v);
        for (int k = 0; k < 8; ++k)
            q[k].*field = t[k];
    }

    void load (const biquad* q) noexcept
    {
        a1 = gather (q, &biquad::a1);
        a2 = gather (q, &biquad::a2);
        b0 = gather (q, &biquad::b0);
        b1 = gather (q, &biquad::b1);
        b2 = gather (q, &biquad::b2);
        x1 = gather (q, &biquad::x1);
        x2 = gather (q, &biquad::x2);
        y1 = gather (q, &biquad::y1);
        y2 = gather (q, &biquad::y2);
    }

    void store (biquad* q) const noexcept
    {
        scatter (q, &biquad::x1, x1);
        scatter (q, &biquad::x2, x2);
        scatter (q, &biquad::y1, y1);
        scatter (q, &biquad::y2, y2);
    }

    inline __m256 process (__m256 x) noexcept
    {
        const __m256 forward =
            _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (b1, x1), _mm256_mul_ps (b2, x2)), _mm256_mul_ps (b0, x));
        const __m256 y =
            flush8 (_mm256_sub_ps (forward, _mm256_add_ps (_mm256_mul_ps (a1, y1), _mm256_mul_ps (a2, y2))));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct Lines8
{
    float* buffer[8];
    const float* base;
    __m256i start; // each buffer's offset from base, in samples
    __m256i length, lastIndex, readIndex, writeIndex;
    __m256 state, feedback;

    // Whether every buffer can be reached from the first one with 32-bit sample offsets, as the
    // gathers index; heap blocks of one process practically always can.
    bool setStarts() noexcept
    {
        base = buffer[0];
        alignas (32) int s[8];
        for (int k = 0; k < 8; ++k)
        {
            const std::ptrdiff_t d = samplesBetween (buffer[0], buffer[k]);
            if (d < -0x3fffffff || d > 0x3fffffff)
                return false;
            s[k] = static_cast<int> (d);
        }
        start = _mm256_load_si256 (reinterpret_cast<const __m256i*> (s));
        return true;
    }

    void load (modulatedline* const* lines) noexcept
    {
        alignas (32) int len[8], r[8], w[8];
        alignas (32) float st[8], fb[8];
        for (int k = 0; k < 8; ++k)
        {
            buffer[k] = lines[k]->buffer.get();
            len[k] = lines[k]->length;
            r[k] = lines[k]->readIndex;
            w[k] = lines[k]->writeIndex;
            st[k] = lines[k]->state;
            fb[k] = lines[k]->feedback;
        }
        length = _mm256_load_si256 (reinterpret_cast<const __m256i*> (len));
        lastIndex = _mm256_sub_epi32 (length, _mm256_set1_epi32 (1));
        readIndex = _mm256_load_si256 (reinterpret_cast<const __m256i*> (r));
        writeIndex = _mm256_load_si256 (reinterpret_cast<const __m256i*> (w));
        state = _mm256_load_ps (st);
        feedback = _mm256_load_ps (fb);
    }

    void store (modulatedline* const* lines) const noexcept
    {
        alignas (32) int r[8], w[8];
        alignas (32) float st[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (r), readIndex);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (w), writeIndex);
        _mm256_store_ps (st, state);
        for (int k = 0; k < 8; ++k)
        {
            lines[k]->readIndex = r[k];
            lines[k]->writeIndex = w[k];
            lines[k]->state = st[k];
        }
    }

    inline __m256i advance (__m256i i) const noexcept
    {
        const __m256i next = _mm256_add_epi32 (i, _mm256_set1_epi32 (1));
        return _mm256_andnot_si256 (_mm256_cmpgt_epi32 (next, lastIndex), next);
    }

    inline __m256 read (__m256i k, __m256 eta) noexcept
    {
        const __m256i zero = _mm256_setzero_si256();
        __m256i j = _mm256_sub_epi32 (readIndex, k);
        j = _mm256_add_epi32 (j, _mm256_and_si256 (_mm256_cmpgt_epi32 (zero, j), length));
        j = _mm256_sub_epi32 (j, _mm256_and_si256 (_mm256_cmpgt_epi32 (j, lastIndex), length));
        __m256i j1 = _mm256_sub_epi32 (j, _mm256_set1_epi32 (1));
        j1 = _mm256_add_epi32 (j1, _mm256_and_si256 (_mm256_cmpgt_epi32 (zero, j1), length));
        // One gather per read: lane k's sample i lies at base + start[k] + i.
        const __m256 newer = _mm256_i32gather_ps (base, _mm256_add_epi32 (start, j), 4);
        const __m256 older = _mm256_i32gather_ps (base, _mm256_add_epi32 (start, j1), 4);
        state = flush8 (_mm256_add_ps (_mm256_mul_ps (eta, _mm256_sub_ps (newer, state)), older));
        readIndex = advance (readIndex);
        return state;
    }

    inline void write (__m256 x) noexcept
    {
        alignas (32) int at[8];
        alignas (32) float v[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (at), writeIndex);
        _mm256_store_ps (v, x);
        for (int k = 0; k < 8; ++k)
            buffer[k][at[k]] = v[k];
        writeIndex = advance (writeIndex);
    }

    inline __m256 allpass (__m256 x, __m256i k, __m256 eta) noexcept
    {
        const __m256 z = read (k, eta);
        const __m256 w = _mm256_add_ps (_mm256_mul_ps (z, feedback), x);
        write (w);
        return _mm256_sub_ps (z, _mm256_mul_ps (w, feedback));
    }

    inline void delay (__m256 x, __m256i k, __m256 eta) noexcept
    {
        read (k, eta);
        write (_mm256_mul_ps (x, feedback));
    }
};

inline __m256 signs8 (unsigned mask) noexcept
{
    alignas (32) int s[8];
    for (int k = 0; k < 8; ++k)
        s[k] = (mask >> k) & 1u ? static_cast<int> (0x80000000u) : 0;
    return _mm256_castsi256_ps (_mm256_load_si256 (reinterpret_cast<const __m256i*> (s)));
}
// Eight of the diffusers' lanes. Lanes beyond `realLanes` are fillers: they read a real lane's
// buffer with that lane's indices and are never written back.
struct DiffuserLanes8
{
    float* buffer[8];
    __m256i start; // offsets of the buffers from the common base, in samples
    __m256i length, lastIndex, readIndex, writeIndex;
    __m256 state, feedback;
    int realLanes = 8;

    inline __m256i advance (__m256i i) const noexcept
    {
        const __m256i next = _mm256_add_epi32 (i, _mm256_set1_epi32 (1));
        return _mm256_andnot_si256 (_mm256_cmpgt_epi32 (next, lastIndex), next);
    }

    // One step of every lane; with `masked`, only the lanes set in `active` (all bits of a
    // lane) take the step, the others keep their state, indices and buffers unchanged.
    template <bool masked>
    inline __m256 allpass (const float* base, __m256 x, __m256i k, __m256 eta, __m256i active, int activeBits) noexcept
    {
        const __m256i zero = _mm256_setzero_si256();
        __m256i j = _mm256_sub_epi32 (readIndex, k);
        j = _mm256_add_epi32 (j, _mm256_and_si256 (_mm256_cmpgt_epi32 (zero, j), length));
        j = _mm256_sub_epi32 (j, _mm256_and_si256 (_mm256_cmpgt_epi32 (j, lastIndex), length));
        __m256i j1 = _mm256_sub_epi32 (j, _mm256_set1_epi32 (1));
        j1 = _mm256_add_epi32 (j1, _mm256_and_si256 (_mm256_cmpgt_epi32 (zero, j1), length));
        const __m256 newer = _mm256_i32gather_ps (base, _mm256_add_epi32 (start, j), 4);
        const __m256 older = _mm256_i32gather_ps (base, _mm256_add_epi32 (start, j1), 4);
        const __m256 z = flush8 (_mm256_add_ps (_mm256_mul_ps (eta, _mm256_sub_ps (newer, state)), older));
        const __m256 w = _mm256_add_ps (_mm256_mul_ps (z, feedback), x);
        alignas (32) int at[8];
        alignas (32) float v[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (at), writeIndex);
        _mm256_store_ps (v, w);
        if (masked)
        {
            const __m256 activeLanes = _mm256_castsi256_ps (active);
            state = _mm256_blendv_ps (state, z, activeLanes);
            readIndex = _mm256_blendv_epi8 (readIndex, advance (readIndex), active);
            writeIndex = _mm256_blendv_epi8 (writeIndex, advance (writeIndex), active);
            for (int lane = 0; lane < realLanes; ++lane)
                if ((activeBits >> lane) & 1)
                    buffer[lane][at[lane]] = v[lane];
        }
        else
        {
            state = z;
            readIndex = advance (readIndex);
            writeIndex = advance (writeIndex);
            for (int lane = 0; lane < realLanes; ++lane)
                buffer[lane][at[lane]] = v[lane];
        }
        return _mm256_sub_ps (z, _mm256_mul_ps (w, feedback));
    }
};
} // namespace

namespace blockdsp
{
bool runDiffusersAvx2 (ModulatedLineView* view, const ModulationTable* const* table, float* dL, float* dR,
                       int n) noexcept
{
    if (!useAvx2())
        return false;

    // Lanes 0-19 are the stages (left chain 0-9, right chain 10-19); lanes 20-23 repeat lane 19.
    const float* base = view[0].buffer;
    const auto tableBase = reinterpret_cast<std::uintptr_t> (table[0]);
    alignas (32) int start[24], length[24], readIndex[24], writeIndex[24], tableAt[24], stage[24];
    alignas (32) float state[24], feedback[24];
    for (int lane = 0; lane < 24; ++lane)
    {
        const int real = lane < 20 ? lane : 19;
        const ModulatedLineView& v = view[real];
        // Gathers index with 32-bit offsets: every buffer, and every table, must lie within
        // reach of the first (heap blocks and the tables on one stack frame practically do).
        const std::ptrdiff_t d = samplesBetween (base, v.buffer);
        const auto t = static_cast<std::ptrdiff_t> (reinterpret_cast<std::uintptr_t> (table[real]) - tableBase) / 4;
        if (d < -0x3fffffff || d > 0x3fffffff || t < -0x3fffffff || t > 0x3fffffff)
            return false;
        start[lane] = static_cast<int> (d);
        tableAt[lane] = static_cast<int> (t);
        stage[lane] = real % 10;
        length[lane] = v.length;
        readIndex[lane] = v.readIndex;
        writeIndex[lane] = v.writeIndex;
        state[lane] = v.state;
        feedback[lane] = v.feedback;
    }

    DiffuserLanes8 g[3];
    __m256 c[3];
    __m256i tables[3], stages[3];
    for (int k = 0; k < 3; ++k)
    {
        for (int lane = 0; lane < 8; ++lane)
            g[k].buffer[lane] = view[std::min (8 * k + lane, 19)].buffer;
        g[k].realLanes = k < 2 ? 8 : 4;
        g[k].start = _mm256_load_si256 (reinterpret_cast<const __m256i*> (start + 8 * k));
        g[k].length = _mm256_load_si256 (reinterpret_cast<const __m256i*> (length + 8 * k));
        g[k].lastIndex = _mm256_sub_epi32 (g[k].length, _mm256_set1_epi32 (1));
        g[k].readIndex = _mm256_load_si256 (reinterpret_cast<const __m256i*> (readIndex + 8 * k));
        g[k].writeIndex = _mm256_load_si256 (reinterpret_cast<const __m256i*> (writeIndex + 8 * k));
        g[k].state = _mm256_load_ps (state + 8 * k);
        g[k].feedback = _mm256_load_ps (feedback + 8 * k);
        // What each stage gave last; a stage reads its neighbour's only after that one ran.
        c[k] = _mm256_setzero_ps();
        tables[k] = _mm256_load_si256 (reinterpret_cast<const __m256i*> (tableAt + 8 * k));
        stages[k] = _mm256_load_si256 (reinterpret_cast<const __m256i*> (stage + 8 * k));
    }

    const int* offsetBase = table[0]->offset;
    const float* etaBase = table[0]->eta;
    // Rotation by one lane upwards (lane 0 receives lane 7).
    const __m256i up = _mm256_setr_epi32 (7, 0, 1, 2, 3, 4, 5, 6);
    const __m256i last = _mm256_set1_epi32 (n - 1);

    // Step t of the wavefront: stage s takes sample t - s. In the first and last nine steps
    // only the stages whose sample lies inside the pass take part.
    const auto step = [&] (int t, auto maskedTag)
    {
        constexpr bool masked = decltype (maskedTag)::value;
        const __m256 r0 = _mm256_permutevar8x32_ps (c[0], up);
        const __m256 r1 = _mm256_permutevar8x32_ps (c[1], up);
        const __m256 r2 = _mm256_permutevar8x32_ps (c[2], up);
        const float newL = t < n ? dL[t] : 0.0f;
        const float newR = t < n ? dR[t] : 0.0f;
        const __m256 in[3] = {_mm256_blend_ps (r0, _mm256_set1_ps (newL), 0x01),
                              _mm256_blend_ps (_mm256_blend_ps (r1, r0, 0x01), _mm256_set1_ps (newR), 0x04),
                              _mm256_blend_ps (r2, r1, 0x01)};
        const __m256i now = _mm256_set1_epi32 (t);
        for (int k = 0; k < 3; ++k)
        {
            __m256i sample = _mm256_sub_epi32 (now, stages[k]);
            __m256i active = _mm256_set1_epi32 (-1);
            int activeBits = 0xff;
            if (masked)
            {
                active = _mm256_andnot_si256 (_mm256_cmpgt_epi32 (_mm256_setzero_si256(), sample),
                                              _mm256_cmpgt_epi32 (_mm256_set1_epi32 (n), sample));
                activeBits = _mm256_movemask_ps (_mm256_castsi256_ps (active));
                // Idle lanes read a valid table entry; their results are dropped.
                sample = _mm256_min_epi32 (_mm256_max_epi32 (sample, _mm256_setzero_si256()), last);
            }
            const __m256i at = _mm256_add_epi32 (tables[k], sample);
            const __m256 y = g[k].template allpass<masked> (base, in[k], _mm256_i32gather_epi32 (offsetBase, at, 4),
                                                            _mm256_i32gather_ps (etaBase, at, 4), active, activeBits);
            c[k] = masked ? _mm256_blendv_ps (c[k], y, _mm256_castsi256_ps (active)) : y;
        }
        // Lane 9 (left stage 9) and lane 19 (right stage 9) finish sample t - 9.
        if (t >= 9 && t - 9 < n)
        {
            alignas (32) float out1[8], out2[8];
            _mm256_store_ps (out1, c[1]);
            _mm256_store_ps (out2, c[2]);
            dL[t - 9] = out1[1];
            dR[t - 9] = out2[3];
        }
    };

    using Masked = std::true_type;
    int t = 0;
    for (; t < std::min (9, n + 9); ++t)
        step (t, Masked());
    const __m256i all = _mm256_set1_epi32 (-1);
    for (; t < n; ++t)
    {
        // Every stage busy: the same step without masks, spelt out so that everything stays
        // in registers.
        const __m256 r0 = _mm256_permutevar8x32_ps (c[0], up);
        const __m256 r1 = _mm256_permutevar8x32_ps (c[1], up);
        const __m256 r2 = _mm256_permutevar8x32_ps (c[2], up);
        const __m256 in0 = _mm256_blend_ps (r0, _mm256_set1_ps (dL[t]), 0x01);
        const __m256 in1 = _mm256_blend_ps (_mm256_blend_ps (r1, r0, 0x01), _mm256_set1_ps (dR[t]), 0x04);
        const __m256 in2 = _mm256_blend_ps (r2, r1, 0x01);
        const __m256i now = _mm256_set1_epi32 (t);
        const __m256i at0 = _mm256_add_epi32 (tables[0], _mm256_sub_epi32 (now, stages[0]));
        const __m256i at1 = _mm256_add_epi32 (tables[1], _mm256_sub_epi32 (now, stages[1]));
        const __m256i at2 = _mm256_add_epi32 (tables[2], _mm256_sub_epi32 (now, stages[2]));
        c[0] = g[0].allpass<false> (base, in0, _mm256_i32gather_epi32 (offsetBase, at0, 4),
                                    _mm256_i32gather_ps (etaBase, at0, 4), all, 0xff);
        c[1] = g[1].allpass<false> (base, in1, _mm256_i32gather_epi32 (offsetBase, at1, 4),
                                    _mm256_i32gather_ps (etaBase, at1, 4), all, 0xff);
        c[2] = g[2].allpass<false> (base, in2, _mm256_i32gather_epi32 (offsetBase, at2, 4),
                                    _mm256_i32gather_ps (etaBase, at2, 4), all, 0xff);
        alignas (32) float out1[8], out2[8];
        _mm256_store_ps (out1, c[1]);
        _mm256_store_ps (out2, c[2]);
        dL[t - 9] = out1[1];
        dR[t - 9] = out2[3];
    }
    for (; t < n + 9; ++t)
        step (t, Masked());

    for (int k = 0; k < 3; ++k)
    {
        _mm256_store_si256 (reinterpret_cast<__m256i*> (readIndex + 8 * k), g[k].readIndex);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (writeIndex + 8 * k), g[k].writeIndex);
        _mm256_store_ps (state + 8 * k, g[k].state);
    }
    for (int lane = 0; lane < 20; ++lane)
    {
        view[lane].readIndex = readIndex[lane];
        view[lane].writeIndex = writeIndex[lane];
        view[lane].state = state[lane];
    }
    return true;
}

bool runNetworkAvx2 (zrev2_f& z, const NetworkTables& tables, const float* dL, const float* dR, float* tL, float* tR,
                     int n) noexcept
{
    if (!useAvx2())
        return false;

    Biquad8 high, low;
    high.load (z.highShelves);
    low.load (z.lowShelves);
    modulatedline* apLines[8];
    modulatedline* dlLines[8];
    for (int k = 0; k < 8; ++k)
    {
        apLines[k] = &z.fdnAllpass[k];
        dlLines[k] = &z.fdnDelay[k];
    }
    Lines8 ap, dl;
    ap.load (apLines);
    dl.load (dlLines);
    if (!ap.setStarts() || !dl.setStarts())
        return false;

    const ModulationTable& p1 = *tables.pos1;
    const ModulationTable& n1 = *tables.neg1;
    const ModulationTable& p2 = *tables.pos2;
    const ModulationTable& n2 = *tables.neg2;
    // Lines 2, 3, 6 and 7 take their channel's input negated; the butterfly's stages flip
    // the odd lanes, the upper two of each four and the upper four.
    const __m256 inputSigns = signs8 (0xcc);
    const __m256 odd = signs8 (0xaa);
    const __m256 upperPairs = signs8 (0xcc);
    const __m256 upperHalf = signs8 (0xf0);
    alignas (32) float v[8];
    for (int i = 0; i < n; ++i)
    {
        const __m256 in = _mm256_add_ps (
            dl.state,
            _mm256_xor_ps (_mm256_setr_ps (dL[i], dL[i], dL[i], dL[i], dR[i], dR[i], dR[i], dR[i]), inputSigns));
        // All-pass oscillators per line: +u1 -u1 +u1 -u1 -u2 +u2 -u2 +u2.
        const __m256i apOff = _mm256_setr_epi32 (p1.offset[i], n1.offset[i], p1.offset[i], n1.offset[i], n2.offset[i],
                                                 p2.offset[i], n2.offset[i], p2.offset[i]);
        const __m256 apEta =
            _mm256_setr_ps (p1.eta[i], n1.eta[i], p1.eta[i], n1.eta[i], n2.eta[i], p2.eta[i], n2.eta[i], p2.eta[i]);
        __m256 x = ap.allpass (low.process (high.process (in)), apOff, apEta);

        // The three-stage butterfly.
        x = _mm256_add_ps (_mm256_shuffle_ps (x, x, _MM_SHUFFLE (2, 2, 0, 0)),
                           _mm256_xor_ps (_mm256_shuffle_ps (x, x, _MM_SHUFFLE (3, 3, 1, 1)), odd));
        x = _mm256_add_ps (_mm256_shuffle_ps (x, x, _MM_SHUFFLE (1, 0, 1, 0)),
                           _mm256_xor_ps (_mm256_shuffle_ps (x, x, _MM_SHUFFLE (3, 2, 3, 2)), upperPairs));
        x = _mm256_add_ps (_mm256_permute2f128_ps (x, x, 0x00),
                           _mm256_xor_ps (_mm256_permute2f128_ps (x, x, 0x11), upperHalf));

        // Delay oscillators per line: +u2 +u1 -u2 -u1 -u1 +u2 -u1 +u2.
        const __m256i dlOff = _mm256_setr_epi32 (p2.offset[i], p1.offset[i], n2.offset[i], n1.offset[i], n1.offset[i],
                                                 p2.offset[i], n1.offset[i], p2.offset[i]);
        const __m256 dlEta =
            _mm256_setr_ps (p2.eta[i], p1.eta[i], n2.eta[i], n1.eta[i], n1.eta[i], p2.eta[i], n1.eta[i], p2.eta[i]);
        dl.delay (x, dlOff, dlEta);

        _mm256_store_ps (v, x);
        tL[i] = static_cast<float> (static_cast<double> (((v[0] - v[1]) + v[2]) - v[3]) * 0.2);
        tR[i] = static_cast<float> (static_cast<double> (((v[5] + v[4]) - v[6]) - v[7]) * 0.2);
    }

    ap.store (apLines);
    dl.store (dlLines);
    high.store (z.highShelves);
    low.store (z.lowShelves);
    return true;
}
} // namespace blockdsp

#pragma GCC pop_options
#else
namespace blockdsp
{
bool runDiffusersAvx2 (ModulatedLineView*, const ModulationTable* const*, float*, float*, int) noexcept
{
    return false;
}

bool runNetworkAvx2 (zrev2_f&, const NetworkTables&, const float*, const float*, float*, float*, int) noexcept
{
    return false;
}
} // namespace blockdsp
#endif
} // namespace reverb
