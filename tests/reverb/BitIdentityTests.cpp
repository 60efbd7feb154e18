// The optimised engine must give exactly the output of the straightforward sample-by-sample
// implementation kept in tests/reverb/reference: every bit of every sample, for every algorithm
// record, at several sample rates and host block sizes, on noise and on impulses.

#include "reverb/ReverbEngine.h"
#include "reverb/blockdsp.h"
#include "reverb/reference/ReverbEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// The fields of a record that the processor derives from its parameters.
struct Record
{
    const char* name;
    float preDelayMs, decaySeconds, diffusion, size, width, highMultiplier, lowMultiplier, highCrossover, lowCrossover,
        earlySend, earlyLevel, modRate, modDepth, wanderMs;
    float dryLevel = 0.0f;
    float lateLevel = 1.0f;
};

// A preset row (in the preset table's units) turned into a record as the processor turns the
// parameters into one: the row written into the parameters (fractions times 100, damping
// multipliers limited to the parameters' range [0.2, 1]), then the shared parameter mapping.
Record fromPreset (const char* name, float preDelay, float decay, float diffusion, float size, float width,
                   float hiMult, float loMult, float hiFreq, float loFreq, float send, float early, float modRate,
                   float modDepth, float wander)
{
    const auto mult = [] (float m) { return m < 0.2f ? 0.2f : (m > 1.0f ? 1.0f : m); };
    ReverbParameterValues v;
    v.preDelay = preDelay;
    v.decay = decay;
    v.diffusion = diffusion * 100.0f;
    v.roomSize = size * 100.0f;
    v.width = width * 100.0f;
    v.dampingHiMult = mult (hiMult);
    v.dampingLoMult = mult (loMult);
    v.dampingHiFreq = hiFreq;
    v.dampingLoFreq = loFreq;
    v.earlySend = send;
    v.earlyLvl = early;
    v.modRate = modRate;
    v.modDepth = modDepth * 100.0f;
    v.wanderHz = wander;

    ReverbSettings s;
    writeReverbSettings (s, v);
    return {name,        s.preDelayMs,     s.decaySeconds,  s.diffusion,     s.size,
            s.width,     s.highMultiplier, s.lowMultiplier, s.highCrossover, s.lowCrossover,
            s.earlySend, s.earlyLevel,     s.modRate,       s.modDepth,      s.wanderMs};
}

std::vector<Record> records()
{
    std::vector<Record> r = {
        // The 24 algorithms.
        fromPreset ("ConcertHallS", 5, 1.8f, 0.75f, 0.6f, 1, 1, 0.9f, 3000, 160, 1, 1, 0.55f, 0.3f, 0.15f),
        fromPreset ("ConcertHallM", 5, 2.6f, 0.75f, 0.75f, 1, 1, 0.9f, 3000, 160, 1, 1, 0.55f, 0.3f, 0.15f),
        fromPreset ("ConcertHallL", 5, 4.0f, 0.75f, 0.9f, 1, 1, 0.85f, 3000, 160, 1, 1, 0.55f, 0.3f, 0.15f),
        fromPreset ("BrightHallS", 8, 1.6f, 0.82f, 0.55f, 1, 1.1f, 0.95f, 8000, 300, 1, 1, 0.7f, 0.4f, 0.2f),
        fromPreset ("BrightHallM", 8, 2.2f, 0.82f, 0.7f, 1, 1.1f, 0.95f, 8000, 280, 1, 1, 0.7f, 0.4f, 0.2f),
        fromPreset ("BrightHallL", 8, 2.9f, 0.82f, 0.82f, 1, 1.1f, 0.95f, 8000, 260, 1, 1, 0.7f, 0.4f, 0.2f),
        fromPreset ("DirtyHallS", 12, 2.0f, 0.6f, 0.55f, 1, 0.8f, 1.15f, 3000, 180, 1, 0.9f, 0.65f, 0.25f, 0.12f),
        fromPreset ("DirtyHallM", 12, 2.6f, 0.6f, 0.7f, 1, 0.8f, 1.15f, 2800, 160, 1, 0.9f, 0.65f, 0.25f, 0.12f),
        fromPreset ("DirtyHallL", 12, 3.4f, 0.6f, 0.85f, 1, 0.8f, 1.15f, 2500, 140, 1, 0.9f, 0.65f, 0.25f, 0.12f),
        fromPreset ("ChaoticHallS", 30, 2.3f, 0.92f, 0.6f, 1, 1.2f, 0.85f, 6000, 220, 0.8f, 1, 1.0f, 0.6f, 0.4f),
        fromPreset ("ChaoticHallM", 30, 3.1f, 0.92f, 0.75f, 1, 1.2f, 0.85f, 6000, 220, 0.8f, 1, 1.0f, 0.6f, 0.4f),
        fromPreset ("ChaoticHallL", 30, 3.9f, 0.92f, 0.9f, 1, 1.2f, 0.85f, 6000, 220, 0.8f, 1, 1.0f, 0.6f, 0.4f),
        fromPreset ("VocalHallS", 20, 1.3f, 0.72f, 0.4f, 1, 1, 0.8f, 6500, 250, 0.9f, 1, 0.35f, 0.18f, 0.08f),
        fromPreset ("VocalHallM", 20, 1.7f, 0.72f, 0.55f, 1, 1, 0.8f, 6500, 250, 0.9f, 1, 0.35f, 0.18f, 0.08f),
        fromPreset ("VocalHallL", 20, 2.2f, 0.72f, 0.7f, 1, 1, 0.8f, 6500, 250, 0.9f, 1, 0.35f, 0.18f, 0.08f),
        fromPreset ("SynthHallS", 15, 1.9f, 1.0f, 0.48f, 1, 1.05f, 0.95f, 7000, 250, 0.6f, 1, 0.5f, 0.85f, 0.25f),
        fromPreset ("SynthHallM", 15, 2.5f, 1.0f, 0.63f, 1, 1.05f, 0.95f, 7000, 250, 0.6f, 1, 0.5f, 0.85f, 0.25f),
        fromPreset ("SynthHallL", 15, 3.2f, 1.0f, 0.78f, 1, 1.05f, 0.95f, 7000, 250, 0.6f, 1, 0.5f, 0.85f, 0.25f),
        fromPreset ("CathedralS", 12, 3.8f, 0.95f, 0.78f, 1, 1.1f, 0.9f, 3000, 120, 1, 0.8f, 0.5f, 0.32f, 0.12f),
        fromPreset ("CathedralM", 12, 5.2f, 0.95f, 0.88f, 1, 1.1f, 0.9f, 3000, 120, 1, 0.8f, 0.5f, 0.32f, 0.12f),
        fromPreset ("CathedralL", 12, 6.8f, 0.95f, 1.0f, 1, 1.1f, 0.9f, 3000, 120, 1, 0.8f, 0.5f, 0.32f, 0.12f),
        fromPreset ("PalaceS", 10, 2.5f, 0.87f, 0.7f, 1, 1.05f, 0.88f, 4500, 200, 1, 0.9f, 0.5f, 0.3f, 0.1f),
        fromPreset ("PalaceM", 10, 3.4f, 0.87f, 0.82f, 1, 1.05f, 0.88f, 4500, 200, 1, 0.9f, 0.5f, 0.3f, 0.1f),
        fromPreset ("PalaceL", 10, 4.4f, 0.87f, 0.92f, 1, 1.05f, 0.88f, 4500, 200, 1, 0.9f, 0.5f, 0.3f, 0.1f),
    };

    // Corners of the parameter ranges: full modulation depth and the fastest oscillator, the
    // smallest and largest rooms, the longest pre-delay and wander delay, no diffusion, and the
    // direct and late levels that the processor leaves at their defaults.
    Record fullDepth = fromPreset ("FullModulation", 0, 2.5f, 0.5f, 0.6f, 1, 0.5f, 0.5f, 8000, 200, 1, 1, 10, 1, 5);
    r.push_back (fullDepth);
    r.push_back (fromPreset ("SmallestRoom", 0, 0.1f, 0.0f, 0.0f, 0, 0.2f, 0.2f, 1000, 20, 0, 0, 0.02f, 0, 0));
    r.push_back (fromPreset ("LargestRoom", 250, 20, 1, 1, 0.5f, 1, 1, 20000, 1000, 2, 2, 10, 1, 5));
    Record levels =
        fromPreset ("Levels", 0.05f, 1, 0.3f, 0.3f, 0.25f, 0.7f, 0.3f, 12000, 500, 0.5f, 0.5f, 3, 0.7f, 1.3f);
    levels.dryLevel = 0.5f;
    levels.lateLevel = 0.75f;
    r.push_back (levels);
    return r;
}

template <typename Settings> Settings toSettings (const Record& r, int version)
{
    Settings s;
    s.earlySend = r.earlySend;
    s.dryLevel = r.dryLevel;
    s.earlyLevel = r.earlyLevel;
    s.lateLevel = r.lateLevel;
    s.size = r.size;
    s.width = r.width;
    s.preDelayMs = r.preDelayMs;
    s.diffusion = r.diffusion;
    s.decaySeconds = r.decaySeconds;
    s.lowCrossover = r.lowCrossover;
    s.lowMultiplier = r.lowMultiplier;
    s.highCrossover = r.highCrossover;
    s.highMultiplier = r.highMultiplier;
    s.modRate = r.modRate;
    s.modDepth = r.modDepth;
    s.wanderMs = r.wanderMs;
    s.version = version;
    return s;
}

// Noise, then an impulse on each channel at different times, then silence (the tail decays
// towards the denormal range, where the flush rules matter). Long enough for the oscillators'
// renormalisation (every 10002 samples) and for many wrap-arounds of every line.
Stereo testSignal (size_t n)
{
    Stereo s{testhelpers::noise (n, 11, 0.2f), testhelpers::noise (n, 12, 0.2f)};
    for (size_t i = n / 3; i < n; ++i)
    {
        s.left[i] = 0.0f;
        s.right[i] = 0.0f;
    }
    s.left[n / 3 + 17] = 1.0f;
    s.right[n / 3 + 1500] = -0.75f;
    return s;
}

// Index of the first sample whose bits differ, or -1.
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return static_cast<long> (i);
    return -1;
}

template <typename Engine> Stereo runEngine (Engine& e, const Stereo& in, size_t block)
{
    Stereo out{std::vector<float> (in.left.size()), std::vector<float> (in.left.size())};
    for (size_t s = 0; s < in.left.size(); s += block)
    {
        const size_t n = std::min (block, in.left.size() - s);
        const float* inputs[] = {in.left.data() + s, in.right.data() + s};
        float* outputs[] = {out.left.data() + s, out.right.data() + s};
        e.process (inputs, outputs, static_cast<int> (n));
    }
    return out;
}

void expectIdentical (const Stereo& shipped, const Stereo& ref, const std::string& what)
{
    const long l = firstDifference (shipped.left, ref.left);
    const long r = firstDifference (shipped.right, ref.right);
    EXPECT_EQ (l, -1) << what << ": left differs first at sample " << l << " (" << shipped.left[l < 0 ? 0 : l] << " vs "
                      << ref.left[l < 0 ? 0 : l] << ")";
    EXPECT_EQ (r, -1) << what << ": right differs first at sample " << r << " (" << shipped.right[r < 0 ? 0 : r]
                      << " vs " << ref.right[r < 0 ? 0 : r] << ")";
}

struct Case
{
    Record record;
    double sampleRate;
};

std::vector<Case> cases()
{
    std::vector<Case> c;
    for (const auto& r : records())
        for (double fs : {44100.0, 48000.0, 96000.0})
            c.push_back ({r, fs});
    return c;
}

void PrintTo (const Case& c, std::ostream* os) { *os << c.record.name << " at " << c.sampleRate << " Hz"; }

// Allows or forbids the AVX2 paths for its lifetime.
struct ScopedAvx2
{
    explicit ScopedAvx2 (bool allowed) { reverb::blockdsp::setAvx2AllowedForTesting (allowed); }
    ~ScopedAvx2() { reverb::blockdsp::setAvx2AllowedForTesting (true); }
};

class EngineBitIdentity : public testing::TestWithParam<Case>
{
};

TEST_P (EngineBitIdentity, MatchesTheReferenceAtEveryBlockSize)
{
    const auto& [record, fs] = GetParam();
    const Stereo in = testSignal (static_cast<size_t> (fs * 0.45));

    // The AVX2 paths (where the processor has AVX2) and the baseline SSE2 paths.
    for (const bool avx2 : {true, false})
        for (size_t block : {1u, 64u, 512u, 4096u})
        {
            const ScopedAvx2 path (avx2);
            auto shipped = std::make_unique<ReverbEngine>();
            auto ref = std::make_unique<reference::ReverbEngine>();
            shipped->setEngineSampleRate (fs);
            ref->setEngineSampleRate (fs);
            shipped->settings = toSettings<ReverbSettings> (record, 1);
            ref->settings = toSettings<reference::ReverbSettings> (record, 1);
            expectIdentical (runEngine (*shipped, in, block), runEngine (*ref, in, block),
                             std::string (avx2 ? "AVX2" : "SSE2") + " paths, block " + std::to_string (block));
        }
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.record.name) + "_" + std::to_string (static_cast<int> (info.param.sampleRate));
}

INSTANTIATE_TEST_SUITE_P (AllRecords, EngineBitIdentity, testing::ValuesIn (cases()), caseName);

// Settings that move while the sound runs: coefficient-only changes (decay, damping, diffusion,
// depth, rate, width, levels) every few blocks and a size change now and then, with irregular
// block sizes; whatever the optimised code keeps between calls must follow. The reference
// applies a change at once, so the engine's glides are switched off here.
TEST (EngineBitIdentityMoving, ChangingSettingsBetweenIrregularBlocks)
{
    const double fs = 48000.0;
    const Stereo in = testSignal (60000);
    auto shipped = std::make_unique<ReverbEngine>();
    auto ref = std::make_unique<reference::ReverbEngine>();
    shipped->setGlideTime (0.0);
    shipped->setEngineSampleRate (fs);
    ref->setEngineSampleRate (fs);
    const auto all = records();

    Stereo outShipped{std::vector<float> (in.left.size()), std::vector<float> (in.left.size())};
    Stereo outRef = outShipped;
    const size_t blocks[] = {1, 7, 333, 64, 1500, 2, 511, 1024, 97};
    size_t pos = 0;
    int version = 0;
    for (size_t b = 0; pos < in.left.size(); ++b)
    {
        Record r = all[b % all.size()];
        // Keep the size of the previous record most of the time so the tail keeps running.
        if (b % 5 != 0)
            r.size = all[(b - b % 5) % all.size()].size;
        ++version;
        shipped->settings = toSettings<ReverbSettings> (r, version);
        ref->settings = toSettings<reference::ReverbSettings> (r, version);

        const size_t n = std::min (blocks[b % std::size (blocks)], in.left.size() - pos);
        const float* inputs[] = {in.left.data() + pos, in.right.data() + pos};
        float* outS[] = {outShipped.left.data() + pos, outShipped.right.data() + pos};
        float* outR[] = {outRef.left.data() + pos, outRef.right.data() + pos};
        shipped->process (inputs, outS, static_cast<int> (n));
        ref->process (inputs, outR, static_cast<int> (n));
        pos += n;
    }
    expectIdentical (outShipped, outRef, "moving settings");
}

// Both engines on the same buffers in place (outputs are the inputs).
TEST (EngineBitIdentityMoving, InPlaceProcessing)
{
    const Stereo in = testSignal (20000);
    auto shipped = std::make_unique<ReverbEngine>();
    auto ref = std::make_unique<reference::ReverbEngine>();
    shipped->setEngineSampleRate (44100.0);
    ref->setEngineSampleRate (44100.0);
    const Record r = records()[10];
    shipped->settings = toSettings<ReverbSettings> (r, 3);
    ref->settings = toSettings<reference::ReverbSettings> (r, 3);
    Stereo a = in, b = in;
    for (size_t s = 0; s < in.left.size(); s += 300)
    {
        const int n = static_cast<int> (std::min<size_t> (300, in.left.size() - s));
        float* pa[] = {a.left.data() + s, a.right.data() + s};
        float* pb[] = {b.left.data() + s, b.right.data() + s};
        shipped->process (pa, pa, n);
        ref->process (pb, pb, n);
    }
    expectIdentical (a, b, "in place");
}

// The reverb classes alone, outside the engine's flush-to-zero mode: the flush rules alone
// must keep both identical, also for inputs in the subnormal range and for non-finite inputs.
template <typename Shipped, typename Ref, typename Setup>
void compareObjects (double fs, float scale, Setup&& setup, const std::string& what)
{
    auto shipped = std::make_unique<Shipped>();
    auto ref = std::make_unique<Ref>();
    shipped->setSampleRate (static_cast<float> (fs));
    ref->setSampleRate (static_cast<float> (fs));
    setup (*shipped);
    setup (*ref);
    Stereo in = testSignal (30000);
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        in.left[i] *= scale;
        in.right[i] *= scale;
    }
    in.left[20] = std::numeric_limits<float>::infinity();
    in.right[40] = std::numeric_limits<float>::quiet_NaN();
    in.left[60] = 1e-42f;

    Stereo outS{std::vector<float> (in.left.size()), std::vector<float> (in.left.size())};
    Stereo outR = outS;
    const size_t blocks[] = {5, 1024, 77, 1, 256, 3000};
    for (size_t s = 0, b = 0; s < in.left.size(); ++b)
    {
        const int n = static_cast<int> (std::min (blocks[b % std::size (blocks)], in.left.size() - s));
        shipped->processStereo (in.left.data() + s, in.right.data() + s, outS.left.data() + s, outS.right.data() + s,
                                n);
        ref->processStereo (in.left.data() + s, in.right.data() + s, outR.left.data() + s, outR.right.data() + s, n);
        s += static_cast<size_t> (n);
    }
    expectIdentical (outS, outR, what);
}

struct ObjectCase
{
    const char* name;
    double sampleRate;
    float scale;
    float roomScale;
};

void PrintTo (const ObjectCase& c, std::ostream* os) { *os << c.name; }

class ReverbObjectBitIdentity : public testing::TestWithParam<ObjectCase>
{
};

TEST_P (ReverbObjectBitIdentity, EarlyReflections)
{
    const auto& c = GetParam();
    compareObjects<reverb::earlyref_f, reference::earlyref_f> (
        c.sampleRate, c.scale,
        [&] (auto& e)
        {
            e.setRoomScale (c.roomScale);
            e.setWidth (0.7f);
        },
        c.name);
}

TEST_P (ReverbObjectBitIdentity, LateReverb)
{
    const auto& c = GetParam();
    for (const bool avx2 : {true, false})
    {
        const ScopedAvx2 path (avx2);
        compareObjects<reverb::zrev2_f, reference::zrev2_f> (
            c.sampleRate, c.scale,
            [&] (auto& z)
            {
                z.setRoomScale (c.roomScale);
                z.setPreDelayMs (3.0f);
                z.setLfoDepth (1.0f);
                z.setWanderLfoDepth (1.0f);
                z.setDecay (3.0f);
                z.setLowMultiplier (0.6f);
                z.setHighMultiplier (0.4f);
                z.setWidth (0.6f);
                z.setDryGain (0.5f);
            },
            std::string (c.name) + (avx2 ? " AVX2" : " SSE2"));
    }
}

// The late reverb's mode 40 runs the core network alone.
TEST_P (ReverbObjectBitIdentity, LateReverbCoreNetwork)
{
    const auto& c = GetParam();
    compareObjects<reverb::zrev2_f, reference::zrev2_f> (
        c.sampleRate, c.scale,
        [&] (auto& z)
        {
            z.setModeNumber (40);
            z.setRoomScale (c.roomScale);
            z.setLfoDepth (1.0f);
            z.setDecay (5.0f);
            z.setPreDelayMs (-2.0f);
        },
        c.name);
}

INSTANTIATE_TEST_SUITE_P (Objects, ReverbObjectBitIdentity,
                          testing::Values (ObjectCase{"Normal48k", 48000.0, 1.0f, 0.5f},
                                           ObjectCase{"Tiny44k", 44100.0, 1e-36f, 0.3f},
                                           ObjectCase{"Large96k", 96000.0, 1.0f, 1.0f},
                                           // Diffusers shorter than their headroom: the
                                           // sample-by-sample path of the late reverb.
                                           ObjectCase{"TinyRoom48k", 48000.0, 1.0f, 0.1f}),
                          [] (const auto& p) { return std::string (p.param.name); });
} // namespace
