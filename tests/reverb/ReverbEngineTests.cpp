#include "reverb/ReverbEngine.h"
#include "reverb/allocation.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

Stereo silence (size_t n) { return {std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f)}; }

// The record the processor derives from its parameter defaults.
ReverbSettings processorDefaultRecord()
{
    ReverbSettings s;
    writeReverbSettings (s, ReverbParameterValues{});
    s.version = 1;
    return s;
}

std::unique_ptr<ReverbEngine> makeEngine (double fs = 48000.0, const ReverbSettings& s = processorDefaultRecord())
{
    auto e = std::make_unique<ReverbEngine>();
    e->setEngineSampleRate (fs);
    e->settings = s;
    return e;
}

// Runs the input through the engine in host blocks of `block` samples.
Stereo run (ReverbEngine& e, const Stereo& in, size_t block)
{
    Stereo out = silence (in.left.size());
    for (size_t s = 0; s < in.left.size(); s += block)
    {
        const size_t n = std::min (block, in.left.size() - s);
        const float* inputs[] = {in.left.data() + s, in.right.data() + s};
        float* outputs[] = {out.left.data() + s, out.right.data() + s};
        e.process (inputs, outputs, static_cast<int> (n));
    }
    return out;
}

Stereo run (ReverbEngine& e, const Stereo& in) { return run (e, in, in.left.size()); }

Stereo leftImpulse (size_t n) { return {testhelpers::impulse (n), std::vector<float> (n, 0.0f)}; }

double rms (const std::vector<float>& v, size_t from, size_t count)
{
    return testhelpers::rms (v.data() + from, count);
}

// The largest sample-to-sample step of `v` over [from, to), the step into `from` taken from
// `previous`.
double largestStep (const std::vector<float>& v, size_t from, size_t to, float previous)
{
    double largest = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        largest = std::max (largest, static_cast<double> (std::fabs (v[i] - previous)));
        previous = v[i];
    }
    return largest;
}

// RMS of the first difference: blind to the slow drift of a 4 Hz high-pass state, which the
// early reflections keep across a clear, but not to reverberation.
double differenceRms (const std::vector<float>& v, size_t from, size_t count)
{
    std::vector<float> d (count);
    for (size_t i = 0; i < count; ++i)
        d[i] = v[from + i] - v[from + i - 1];
    return testhelpers::rms (d);
}

void refuseEveryBuffer (std::size_t) { throw std::bad_alloc(); }
constexpr std::size_t largeBuffer = 3000;
void refuseLargeBuffers (std::size_t floats)
{
    if (floats >= largeBuffer)
        throw std::bad_alloc();
}

// Installs an allocation hook for the sample buffers of the reverb elements for its lifetime.
struct ScopedBufferHook
{
    explicit ScopedBufferHook (reverb::AllocationHook hook) { reverb::setAllocationHook (hook); }
    ~ScopedBufferHook() { reverb::setAllocationHook (nullptr); }
};
} // namespace

TEST (ReverbEngine, SettingsRecordDefaults)
{
    const ReverbSettings s;
    const float expected[16] = {1.0f, 0.0f, 1.0f, 1.0f, 0.8f, 1.0f, 0.0f,  0.75f,
                                2.5f, 200,  1.0f, 6000, 1.0f, 0.3f, 0.05f, 0.15f};
    // Sixteen floats in record order, then the version.
    const float* fields = &s.earlySend;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (fields[i], expected[i]) << i;
    EXPECT_EQ (reinterpret_cast<const char*> (&s.version) - reinterpret_cast<const char*> (&s), 16 * 4);
    EXPECT_EQ (s.version, 0);

    ReverbEngine e;
    EXPECT_EQ (e.getAppliedVersion(), 0);
    EXPECT_EQ (e.getSampleRate(), 48000.0);
    EXPECT_EQ (e.getSendGain(), 1.0f);
    EXPECT_EQ (e.getDryGain(), 0.0f);
    // Construction applies nothing: both objects keep their own defaults.
    EXPECT_EQ (e.getLate().getDecay(), 2.0f);
    EXPECT_EQ (e.getEarly().getWidth(), 0.2f);
}

TEST (ReverbEngine, ImpulseGivesTheSumOfTheDirectPathsFirst)
{
    ReverbSettings levels; // default levels: send, early and late 1, dry 0
    levels.version = 1;
    for (const double fs : {44100.0, 48000.0})
    {
        auto e = makeEngine (fs, levels);
        const auto out = run (*e, leftImpulse (256));
        EXPECT_FLOAT_EQ (out.left[0], 2.6f) << fs;
        EXPECT_EQ (out.right[0], 0.0f) << fs;

        auto r = makeEngine (fs, levels);
        const auto mirrored = run (*r, Stereo{std::vector<float> (256, 0.0f), testhelpers::impulse (256)});
        EXPECT_FLOAT_EQ (mirrored.right[0], 2.6f) << fs;
        EXPECT_EQ (mirrored.left[0], 0.0f) << fs;
    }
}

TEST (ReverbEngine, OutputIndependentOfBlockSplit)
{
    const Stereo in{testhelpers::noise (9000, 21, 0.3f), testhelpers::noise (9000, 22, 0.3f)};
    auto reference = makeEngine();
    const auto whole = run (*reference, in);

    // 2500 = 1024 + 1024 + 452 inside one call; host blocks of every size give the same bits.
    for (const size_t block :
         {size_t (1), size_t (64), size_t (452), size_t (512), size_t (1024), size_t (2500), size_t (4096)})
    {
        auto e = makeEngine();
        const auto out = run (*e, in, block);
        EXPECT_EQ (out.left, whole.left) << block;
        EXPECT_EQ (out.right, whole.right) << block;
    }

    // The same 2500 samples as the three chunks the engine makes of them.
    const Stereo head{std::vector<float> (in.left.begin(), in.left.begin() + 2500),
                      std::vector<float> (in.right.begin(), in.right.begin() + 2500)};
    auto one = makeEngine();
    auto chunked = makeEngine();
    const auto a = run (*one, head);
    Stereo b = silence (2500);
    size_t start = 0;
    for (const size_t n : {1024, 1024, 452})
    {
        const float* inputs[] = {head.left.data() + start, head.right.data() + start};
        float* outputs[] = {b.left.data() + start, b.right.data() + start};
        chunked->process (inputs, outputs, static_cast<int> (n));
        start += n;
    }
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (ReverbEngine, OutputsMayBeTheInputs)
{
    const Stereo in{testhelpers::noise (3000, 5), testhelpers::noise (3000, 6)};
    auto separate = makeEngine();
    const auto expected = run (*separate, in);

    auto inPlace = makeEngine();
    Stereo buffer = in;
    float* channels[] = {buffer.left.data(), buffer.right.data()};
    inPlace->process (channels, channels, 3000);
    EXPECT_EQ (buffer.left, expected.left);
    EXPECT_EQ (buffer.right, expected.right);
}

TEST (ReverbEngine, EmptyBlockAppliesPendingChangeAndWritesNothing)
{
    auto e = makeEngine();
    e->settings.decaySeconds = 7.0f;
    std::vector<float> in (8, 1.0f), outL (8, 9.0f), outR (8, 9.0f);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    e->process (inputs, outputs, 0);
    EXPECT_EQ (e->getAppliedVersion(), 1);
    EXPECT_EQ (e->getLate().getDecay(), 7.0f);
    EXPECT_EQ (outL, std::vector<float> (8, 9.0f));
    EXPECT_EQ (outR, std::vector<float> (8, 9.0f));
}

TEST (ReverbEngine, UnchangedVersionIgnoresChangedFields)
{
    auto e = makeEngine();
    auto twin = makeEngine();
    const Stereo in{testhelpers::noise (2048, 1), testhelpers::noise (2048, 2)};
    run (*e, in);
    run (*twin, in);

    e->settings.decaySeconds = 9.0f;
    e->settings.size = 0.3f;
    e->settings.earlyLevel = 0.0f;
    const auto a = run (*e, in);
    const auto b = run (*twin, in);
    EXPECT_EQ (e->getLate().getDecay(), 2.5f);
    EXPECT_EQ (e->getEarlyGain(), 1.0f);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    // Any different version applies the whole record, also a lower one (here after a restart's
    // fade-out, the size having changed).
    e->settings.version = 0;
    run (*e, silence (4800));
    EXPECT_EQ (e->getLate().getDecay(), 9.0f);
    EXPECT_EQ (e->getEarlyGain(), 0.0f);
}

TEST (ReverbEngine, AppliesAndClampsTheRecord)
{
    struct Case
    {
        const char* name;
        std::function<void (ReverbSettings&)> set;
        std::function<float (const ReverbEngine&)> read;
        float expected;
    };
    const Case cases[] = {
        {"send 1.5", [] (ReverbSettings& s) { s.earlySend = 1.5f; },
         [] (const ReverbEngine& e) { return e.getSendGain(); }, 1.0f},
        {"send -0.2", [] (ReverbSettings& s) { s.earlySend = -0.2f; },
         [] (const ReverbEngine& e) { return e.getSendGain(); }, 0.0f},
        {"send 0.4", [] (ReverbSettings& s) { s.earlySend = 0.4f; },
         [] (const ReverbEngine& e) { return e.getSendGain(); }, 0.4f},
        {"dry 1.5", [] (ReverbSettings& s) { s.dryLevel = 1.5f; },
         [] (const ReverbEngine& e) { return e.getDryGain(); }, 1.0f},
        {"dry -0.2", [] (ReverbSettings& s) { s.dryLevel = -0.2f; },
         [] (const ReverbEngine& e) { return e.getDryGain(); }, 0.0f},
        {"early 1.5", [] (ReverbSettings& s) { s.earlyLevel = 1.5f; },
         [] (const ReverbEngine& e) { return e.getEarlyGain(); }, 1.0f},
        {"early -0.2", [] (ReverbSettings& s) { s.earlyLevel = -0.2f; },
         [] (const ReverbEngine& e) { return e.getEarlyGain(); }, 0.0f},
        {"late 1.5", [] (ReverbSettings& s) { s.lateLevel = 1.5f; },
         [] (const ReverbEngine& e) { return e.getLateGain(); }, 1.0f},
        {"late -0.2", [] (ReverbSettings& s) { s.lateLevel = -0.2f; },
         [] (const ReverbEngine& e) { return e.getLateGain(); }, 0.0f},
        {"decay 25", [] (ReverbSettings& s) { s.decaySeconds = 25.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getDecay(); }, 20.0f},
        {"decay 0.05", [] (ReverbSettings& s) { s.decaySeconds = 0.05f; },
         [] (const ReverbEngine& e) { return e.getLate().getDecay(); }, 0.1f},
        {"decay 3", [] (ReverbSettings& s) { s.decaySeconds = 3.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getDecay(); }, 3.0f},
        {"depth 0 (late lfos)", [] (ReverbSettings& s) { s.modDepth = 0.0f; },
         [] (const ReverbEngine& e) { return e.getLate().lfoDepth; }, 0.001f},
        {"depth 0 (wander)", [] (ReverbSettings& s) { s.modDepth = 0.0f; },
         [] (const ReverbEngine& e) { return e.getLate().wanderLfoDepth; }, 0.001f},
        {"depth 0.4", [] (ReverbSettings& s) { s.modDepth = 0.4f; },
         [] (const ReverbEngine& e) { return e.getLate().wanderLfoDepth; }, 0.4f},
        {"width (early)", [] (ReverbSettings& s) { s.width = 0.3f; },
         [] (const ReverbEngine& e) { return e.getEarly().getWidth(); }, 0.3f},
        {"width (late)", [] (ReverbSettings& s) { s.width = 0.3f; },
         [] (const ReverbEngine& e) { return e.getLate().getWidth(); }, 0.3f},
        {"input diffusion", [] (ReverbSettings& s) { s.diffusion = 0.6f; },
         [] (const ReverbEngine& e) { return e.getLate().inputAllpassR[9].feedback; }, -0.6f},
        {"even line diffusion", [] (ReverbSettings& s) { s.diffusion = 0.6f; },
         [] (const ReverbEngine& e) { return e.getLate().fdnAllpass[2].feedback; }, 0.6f},
        {"odd line diffusion", [] (ReverbSettings& s) { s.diffusion = 0.6f; },
         [] (const ReverbEngine& e) { return e.getLate().fdnAllpass[7].feedback; }, -0.6f},
        {"low crossover", [] (ReverbSettings& s) { s.lowCrossover = 321.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getLowCrossover(); }, 321.0f},
        {"high crossover", [] (ReverbSettings& s) { s.highCrossover = 5432.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getHighCrossover(); }, 5432.0f},
        {"damping follows high crossover", [] (ReverbSettings& s) { s.highCrossover = 5432.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getDampingFreq(); }, 5432.0f},
        {"low multiplier", [] (ReverbSettings& s) { s.lowMultiplier = 1.7f; },
         [] (const ReverbEngine& e) { return e.getLate().lowMultiplier; }, 1.7f},
        {"high multiplier", [] (ReverbSettings& s) { s.highMultiplier = 0.2f; },
         [] (const ReverbEngine& e) { return e.getLate().highMultiplier; }, 0.2f},
        {"mod rate", [] (ReverbSettings& s) { s.modRate = 1.25f; },
         [] (const ReverbEngine& e) { return e.getLate().getWanderLfoFreq(); }, 1.25f},
        {"wander", [] (ReverbSettings& s) { s.wanderMs = 3.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getWanderDelayMs(); }, 3.0f},
        {"size 1 (early)", [] (ReverbSettings& s) { s.size = 1.0f; },
         [] (const ReverbEngine& e) { return e.getEarly().getRoomScale(); }, 1.0f},
        {"size 1 (late)", [] (ReverbSettings& s) { s.size = 1.0f; },
         [] (const ReverbEngine& e) { return e.getLate().getRoomScale(); }, 0.8f},
        {"size 0.2 (early)", [] (ReverbSettings& s) { s.size = 0.2f; },
         [] (const ReverbEngine& e) { return e.getEarly().getRoomScale(); }, 0.2f * 0.9f + 0.1f},
        {"size 0.2 (late)", [] (ReverbSettings& s) { s.size = 0.2f; },
         [] (const ReverbEngine& e) { return e.getLate().getRoomScale(); }, 0.2f * 0.79f + 0.01f},
    };
    for (const auto& c : cases)
    {
        auto e = makeEngine();
        run (*e, silence (4)); // the default record first, then the change
        c.set (e->settings);
        e->settings.version = 2;
        run (*e, silence (4800)); // a size change applies after the restart's fade-out
        EXPECT_EQ (c.read (*e), c.expected) << c.name;
    }

    // The documented room scales, to float precision.
    auto big = makeEngine();
    big->settings.size = 0.2f;
    run (*big, silence (1));
    EXPECT_FLOAT_EQ (big->getEarly().getRoomScale(), 0.28f);
    EXPECT_FLOAT_EQ (big->getLate().getRoomScale(), 0.168f);
}

TEST (ReverbEngine, DecaySettingSetsTheReverberationTime)
{
    for (const float decay : {1.0f, 2.5f})
    {
        ReverbSettings s = processorDefaultRecord();
        s.decaySeconds = decay;
        s.lowMultiplier = 1.0f; // flat shelves: one decay time for all bands
        s.highMultiplier = 1.0f;
        s.earlyLevel = 0.0f; // the late reverb alone, without the direct path
        auto e = makeEngine (48000.0, s);
        auto out = run (*e, leftImpulse (static_cast<size_t> (48000 * 4 * decay)));
        out.left[0] = 0.0f;
        EXPECT_NEAR (testhelpers::decayTimeSeconds (out.left, 48000.0), decay, 0.1 * decay);
    }
}

// The late reverb's modulated reads stay inside their lines only for depths up to 1; a larger
// record value read beyond the smallest input all-passes' buffers.
TEST (ReverbEngine, ModulationDepthOutsideZeroToOneIsLimited)
{
    struct Case
    {
        float modDepth, expected;
    };
    for (const Case c : {Case{3.0f, 1.0f}, Case{1.0f, 1.0f}, Case{-0.5f, 0.0f}, Case{std::nanf (""), 0.0f}})
    {
        ReverbSettings s = processorDefaultRecord();
        s.size = 0.2f; // the shortest lines, whose headroom equals their length
        s.modDepth = c.modDepth;
        auto e = makeEngine (48000.0, s);
        const auto out = run (*e, Stereo{testhelpers::noise (48000, 9), testhelpers::noise (48000, 10)});
        EXPECT_EQ (e->getLate().lfoDepth, c.expected) << c.modDepth;
        EXPECT_EQ (e->getLate().wanderLfoDepth, c.expected) << c.modDepth;
        EXPECT_TRUE (testhelpers::allFinite (out.left));
    }
}

TEST (ReverbEngine, PreDelayZeroGivesFourSamples)
{
    for (const double fs : {44100.0, 48000.0})
    {
        auto e = makeEngine (fs);
        run (*e, silence (1));
        EXPECT_EQ (e->getLate().getPreDelaySamples(), 4) << fs;
        EXPECT_EQ (e->getLate().wetDelayL.size, 4) << fs;
        EXPECT_EQ (e->getEarly().getPreDelaySamples(), 0) << fs; // never set by the engine
    }
    auto e = makeEngine();
    e->settings.preDelayMs = 10.0f;
    run (*e, silence (1));
    EXPECT_EQ (e->getLate().getPreDelaySamples(), 480);
}

TEST (ReverbEngine, FirstApplicationRecalculatesEvenAtAnUnchangedScale)
{
    // Size 1 gives the early reflections room scale 1, the value they were built with; the first
    // application still recalculates them (their cross delays go from 0.3 ms to 0.2 ms).
    ReverbSettings s;
    s.size = 1.0f;
    s.version = 1;
    auto e = std::make_unique<ReverbEngine>();
    ASSERT_EQ (e->getEarly().crossDelaySamples, 14);
    e->settings = s;
    run (*e, silence (1));
    EXPECT_EQ (e->getEarly().crossDelaySamples, 9);
}

TEST (ReverbEngine, SampleRateRebuildsAndClearsBothObjects)
{
    auto e = makeEngine();
    auto twin = makeEngine();
    run (*e, leftImpulse (4800));
    run (*twin, leftImpulse (4800));
    const auto tail = run (*twin, silence (9600));

    e->setEngineSampleRate (96000.0);
    EXPECT_EQ (e->getSampleRate(), 96000.0);
    EXPECT_EQ (e->getEarly().getSampleRate(), 96000.0f);
    EXPECT_EQ (e->getLate().getSampleRate(), 96000.0f);
    EXPECT_EQ (e->getEarly().crossDelaySamples, 19);
    EXPECT_EQ (e->getLate().fdnDelay[0].modSize, 96);
    const auto after = run (*e, silence (9600));
    EXPECT_LT (differenceRms (after.left, 1, 9599), 1e-3 * differenceRms (tail.left, 1, 9599));

    // muteEngine clears the sample memories too.
    auto m = makeEngine();
    run (*m, leftImpulse (4800));
    m->muteEngine();
    const auto muted = run (*m, silence (9600));
    EXPECT_LT (differenceRms (muted.left, 1, 9599), 1e-3 * differenceRms (tail.left, 1, 9599));
    EXPECT_LT (differenceRms (muted.right, 1, 9599), 1e-3 * differenceRms (tail.right, 1, 9599));
}

namespace
{
// Runs `samples` of silence with every buffer refused: the allocation failure must reach the
// caller.
void expectRefusedRun (ReverbEngine& e, size_t samples)
{
    ScopedBufferHook hook (refuseEveryBuffer);
    testing::internal::CaptureStderr();
    EXPECT_THROW (run (e, silence (samples)), std::bad_alloc);
    testing::internal::GetCapturedStderr();
}
} // namespace

TEST (ReverbEngine, ProcessRunsWithoutDenormalsAndRestoresTheCallersMode)
{
#if defined(__SSE__)
    const unsigned int original = _mm_getcsr();
    const unsigned int mode = original & ~0x8040u; // a caller without FTZ / DAZ
    constexpr unsigned int controlBits = 0xffc0u;  // not the sticky exception flags
    _mm_setcsr (mode);

    // Only the engine's own direct path: a subnormal input is read as zero inside the call.
    ReverbSettings s = processorDefaultRecord();
    s.dryLevel = 1.0f;
    s.earlyLevel = 0.0f;
    s.lateLevel = 0.0f;
    auto e = makeEngine (48000.0, s);
    const float subnormal = 1e-40f;
    const auto out = run (*e, Stereo{std::vector<float> (64, subnormal), std::vector<float> (64, subnormal)});
    EXPECT_EQ (testhelpers::countSubnormal (out.left.data(), 64), 0u);
    EXPECT_EQ (out.left[10], 0.0f);
    EXPECT_EQ (_mm_getcsr() & controlBits, mode & controlBits);
    volatile float kept = subnormal;
    EXPECT_EQ (kept * 1.0f, subnormal); // the caller's mode keeps subnormals again

    // Also when the call ends with an allocation failure (at the restart a size change makes).
    e->settings.size = 0.3f;
    e->settings.version = 2;
    expectRefusedRun (*e, 4800);
    EXPECT_EQ (_mm_getcsr() & controlBits, mode & controlBits);
    _mm_setcsr (original);
#else
    GTEST_SKIP() << "x86 only";
#endif
}

TEST (ReverbEngine, UnchangedSettingsAllocateNothing)
{
    auto e = makeEngine();
    run (*e, silence (16));
    const Stereo in{testhelpers::noise (5000, 3), testhelpers::noise (5000, 4)};
    Stereo out = silence (5000);
    const float* inputs[] = {in.left.data(), in.right.data()};
    float* outputs[] = {out.left.data(), out.right.data()};
    testhelpers::ScopedAllocationCount count;
    e->process (inputs, outputs, 5000);
    EXPECT_EQ (count.count(), 0u);
}

TEST (ReverbEngine, AllocationFailureKeepsVersionWritesNothingAndRetries)
{
    auto e = makeEngine();
    e->setGlideTime (0.0); // the change applies at the call's start
    run (*e, silence (16));
    e->settings.size = 0.9f;
    e->settings.version = 2;

    std::vector<float> in (64, 0.5f), outL (64, 9.0f), outR (64, 9.0f);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    {
        ScopedBufferHook hook (refuseEveryBuffer);
        testing::internal::CaptureStderr();
        EXPECT_THROW (e->process (inputs, outputs, 64), std::bad_alloc);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE (printed.find ("bad_alloc"), std::string::npos);
    }
    EXPECT_EQ (e->getAppliedVersion(), 1);
    EXPECT_EQ (outL, std::vector<float> (64, 9.0f));
    EXPECT_EQ (outR, std::vector<float> (64, 9.0f));

    e->process (inputs, outputs, 64);
    EXPECT_EQ (e->getAppliedVersion(), 2);
    EXPECT_EQ (e->getLate().getRoomScale(), 0.9f * 0.79f + 0.01f);
    EXPECT_NE (outL[0], 9.0f);
}

// A size change allocates when the old tail has faded out, inside a call: a failure there reaches
// the caller with the record unapplied, and the next call applies it.
TEST (ReverbEngine, AllocationFailureAtARestartIsRetriedByTheNextCall)
{
    auto e = makeEngine();
    run (*e, silence (16));
    e->settings.size = 0.9f;
    e->settings.version = 2;
    expectRefusedRun (*e, 4800);
    EXPECT_EQ (e->getAppliedVersion(), 1);

    const Stereo in{testhelpers::noise (4800, 5), testhelpers::noise (4800, 6)};
    const auto out = run (*e, in);
    EXPECT_EQ (e->getAppliedVersion(), 2);
    EXPECT_EQ (e->getLate().getRoomScale(), 0.9f * 0.79f + 0.01f);
    EXPECT_GT (rms (out.left, 2400, 2400), 0.0);
}

// A failed application can leave an object half rebuilt at its new room scale (here the early
// reflections without taps). The retry must rebuild it although the scale it stores already
// equals the requested one; skipping the unchanged scale would leave it silent for good.
TEST (ReverbEngine, RetryAfterFailedApplicationRebuildsHalfBuiltObjects)
{
    ReverbSettings s = processorDefaultRecord();
    s.size = 0.2f; // early tap lines below 3000 samples
    auto e = makeEngine (48000.0, s);
    e->setGlideTime (0.0); // the change applies at the call's start
    run (*e, silence (16));
    ASSERT_LT (e->getEarly().tapLineR.size, static_cast<int> (largeBuffer));

    e->settings.size = 1.0f;
    e->settings.version = 2;
    {
        ScopedBufferHook hook (refuseLargeBuffers);
        testing::internal::CaptureStderr();
        EXPECT_THROW (run (*e, silence (16)), std::bad_alloc);
        testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ (e->getEarly().getRoomScale(), 1.0f); // stored before the rebuild failed
    ASSERT_EQ (e->getEarly().tapCountL, 0);

    const auto out = run (*e, leftImpulse (4096));
    EXPECT_EQ (e->getAppliedVersion(), 2);
    EXPECT_EQ (e->getEarly().tapCountL, 18);
    EXPECT_EQ (e->getEarly().tapLineL.size, 3835);
    reverb::zrev2_f lateAtFullSize;
    lateAtFullSize.setRoomScale (1.0f * 0.79f + 0.01f);
    EXPECT_EQ (e->getLate().fdnDelay[3].length, lateAtFullSize.fdnDelay[3].length);
    EXPECT_TRUE (testhelpers::allFinite (out.left));
}

namespace
{
// A running tail: the processor's default record, an impulse and half a second of silence.
std::unique_ptr<ReverbEngine> engineWithTail (Stereo* tail = nullptr)
{
    auto e = makeEngine();
    const auto out = run (*e, leftImpulse (24000));
    if (tail != nullptr)
        *tail = out;
    return e;
}

struct TailChange
{
    const char* name;
    std::function<void (ReverbSettings&)> change;
    size_t gap; // samples of silence the change itself explains (a longer pre-delay)
};

const TailChange coefficientChanges[] = {
    {"decay", [] (ReverbSettings& s) { s.decaySeconds = 1.5f; }, 0},
    {"mod rate", [] (ReverbSettings& s) { s.modRate = 2.0f; }, 0},
    {"mod depth", [] (ReverbSettings& s) { s.modDepth = 0.6f; }, 0},
    {"low crossover", [] (ReverbSettings& s) { s.lowCrossover = 400.0f; }, 0},
    {"high crossover", [] (ReverbSettings& s) { s.highCrossover = 4000.0f; }, 0},
    {"low multiplier", [] (ReverbSettings& s) { s.lowMultiplier = 1.0f; }, 0},
    {"high multiplier", [] (ReverbSettings& s) { s.highMultiplier = 0.8f; }, 0},
    {"diffusion", [] (ReverbSettings& s) { s.diffusion = 0.7f; }, 0},
    {"width", [] (ReverbSettings& s) { s.width = 0.5f; }, 0},
    {"early send", [] (ReverbSettings& s) { s.earlySend = 0.5f; }, 0},
    {"early level", [] (ReverbSettings& s) { s.earlyLevel = 0.5f; }, 0},
    {"late level", [] (ReverbSettings& s) { s.lateLevel = 0.5f; }, 0},
    {"dry level", [] (ReverbSettings& s) { s.dryLevel = 0.5f; }, 0},
    {"wander, same comb size", [] (ReverbSettings& s) { s.wanderMs = 0.16f; }, 0},
    {"wander, new comb size", [] (ReverbSettings& s) { s.wanderMs = 0.4f; }, 0},
    {"pre-delay, same samples", [] (ReverbSettings& s) { s.preDelayMs = 0.09f; }, 0},
    {"pre-delay 10 ms", [] (ReverbSettings& s) { s.preDelayMs = 10.0f; }, 476},
};
} // namespace

TEST (ReverbEngine, ChangingControlsOtherThanSizeLeavesTheTailRunning)
{
    constexpr size_t window = 4800;
    for (const auto& c : coefficientChanges)
    {
        Stereo tail;
        auto reference = engineWithTail();
        auto changed = engineWithTail (&tail);
        c.change (changed->settings);
        changed->settings.version = 2;

        const auto expected = run (*reference, silence (window + c.gap));
        const auto actual = run (*changed, silence (window + c.gap));

        // The tail goes on at about its level: no drop to silence.
        for (auto ch : {&Stereo::left, &Stereo::right})
        {
            const double level = rms (actual.*ch, c.gap, window);
            const double expectedLevel = rms (expected.*ch, 0, window);
            EXPECT_GT (level, 0.4 * expectedLevel) << c.name;
            EXPECT_LT (level, 2.5 * expectedLevel) << c.name;
        }
        // No step at the change beyond the steps the tail made anyway just before it.
        if (c.gap == 0)
            for (auto ch : {&Stereo::left, &Stereo::right})
            {
                const auto& before = tail.*ch;
                const double usual =
                    largestStep (before, before.size() - 1024, before.size(), before[before.size() - 1025]);
                const double atChange = largestStep (actual.*ch, 0, 64, before.back());
                EXPECT_LE (atChange, 1.5 * usual) << c.name;
            }
    }
}

TEST (ReverbEngine, CoefficientChangesAllocateNothing)
{
    for (const auto& c : coefficientChanges)
    {
        if (c.gap != 0)
            continue; // a longer pre-delay needs new memory
        auto e = engineWithTail();
        c.change (e->settings);
        e->settings.version = 2;
        Stereo out = silence (256);
        const Stereo in = silence (256);
        const float* inputs[] = {in.left.data(), in.right.data()};
        float* outputs[] = {out.left.data(), out.right.data()};
        testhelpers::ScopedAllocationCount count;
        e->process (inputs, outputs, 256);
        EXPECT_EQ (count.count(), 0u) << c.name;
        EXPECT_EQ (e->getAppliedVersion(), 2) << c.name;
    }
}

// A size change restarts the reverb: the old tail fades out linearly over the glide time
// (exactly the tail that would have continued, times the fade), then the new room starts from
// silence, so with no input nothing audible follows.
TEST (ReverbEngine, ChangingSizeFadesTheTailOutAndRestarts)
{
    auto reference = engineWithTail();
    auto changed = engineWithTail();
    changed->settings.size = 0.8f;
    changed->settings.version = 2;
    const auto expected = run (*reference, silence (4800));
    const auto actual = run (*changed, silence (4800));
    const size_t fade = 2400; // 50 ms
    for (size_t i = 0; i < fade; ++i)
    {
        const float w = static_cast<float> (fade - 1 - i) / static_cast<float> (fade);
        ASSERT_NEAR (actual.left[i], w * expected.left[i], 1e-6f) << i;
        ASSERT_NEAR (actual.right[i], w * expected.right[i], 1e-6f) << i;
    }
    EXPECT_LT (testhelpers::peak (actual.left.data() + fade, 4800 - fade), 1e-7f);
    EXPECT_LT (testhelpers::peak (actual.right.data() + fade, 4800 - fade), 1e-7f);
    EXPECT_GT (rms (expected.left, fade, 4800 - fade), 1e-4); // the tail that would have rung on
    EXPECT_EQ (changed->getLate().getRoomScale(), 0.8f * 0.79f + 0.01f);
}

namespace
{
constexpr size_t goldenLength = 4096;
const char* const goldenFile = SELVANE_FIXTURE_DIR "/engine_impulse_48k.f32";

// Left-impulse left and right outputs, then right-impulse left and right outputs.
std::vector<float> renderGolden()
{
    std::vector<float> all;
    for (int channel = 0; channel < 2; ++channel)
    {
        auto e = makeEngine (48000.0, processorDefaultRecord());
        Stereo in = silence (goldenLength);
        (channel == 0 ? in.left : in.right)[0] = 1.0f;
        const auto out = run (*e, in);
        all.insert (all.end(), out.left.begin(), out.left.end());
        all.insert (all.end(), out.right.begin(), out.right.end());
    }
    return all;
}
} // namespace

// The first 4096 samples of the impulse responses with the processor's default record, stored
// bit for bit. Regenerate after an intended change of the sound with
// SELVANE_WRITE_GOLDEN=1 selvane_reverb_tests --gtest_filter=ReverbEngine.GoldenImpulseResponses
TEST (ReverbEngine, GoldenImpulseResponses)
{
    const auto actual = renderGolden();
    if (const char* write = std::getenv ("SELVANE_WRITE_GOLDEN"); write != nullptr && std::string (write) == "1")
    {
        std::ofstream file (goldenFile, std::ios::binary);
        file.write (reinterpret_cast<const char*> (actual.data()),
                    static_cast<std::streamsize> (actual.size() * sizeof (float)));
        ASSERT_TRUE (file.good());
        GTEST_SKIP() << "wrote " << goldenFile;
    }

    std::ifstream file (goldenFile, std::ios::binary);
    ASSERT_TRUE (file.good()) << goldenFile;
    std::vector<float> expected (actual.size());
    file.read (reinterpret_cast<char*> (expected.data()),
               static_cast<std::streamsize> (expected.size() * sizeof (float)));
    ASSERT_EQ (file.gcount(), static_cast<std::streamsize> (expected.size() * sizeof (float)));
    EXPECT_EQ (file.peek(), std::char_traits<char>::eof());

    const char* names[] = {"left impulse, left out", "left impulse, right out", "right impulse, left out",
                           "right impulse, right out"};
    for (size_t i = 0; i < actual.size(); ++i)
    {
        std::uint32_t a, b;
        std::memcpy (&a, &actual[i], 4);
        std::memcpy (&b, &expected[i], 4);
        if (a != b)
        {
            ADD_FAILURE() << names[i / goldenLength] << ", sample " << i % goldenLength << ": " << actual[i]
                          << " instead of " << expected[i];
            break;
        }
    }
    EXPECT_FLOAT_EQ (actual[0], 2.6f);
    EXPECT_TRUE (testhelpers::allFinite (actual));
}

// Regression: with diffusion near or at 1, full modulation, the longest decay and the smallest
// room, the late reverb's feedback network gained energy without bound (+70 dB RMS after 40 s
// of noise), and at diffusion 1 its all-pass memories grew without bound at any depth.
TEST (ReverbEngine, HighDiffusionStaysBoundedAtTheMostExtremeSettings)
{
    struct Case
    {
        float diffusion, depth, rate, size;
    };
    for (const auto& c : {Case{1.0f, 1.0f, 10.0f, 0.2f}, Case{0.95f, 1.0f, 0.5f, 0.2f}, Case{1.0f, 0.001f, 0.5f, 0.2f},
                          Case{1.0f, 1.0f, 10.0f, 1.0f}})
    {
        SCOPED_TRACE (testing::Message() << "diffusion " << c.diffusion << ", depth " << c.depth << ", rate " << c.rate
                                         << ", size " << c.size);
        ReverbSettings s = processorDefaultRecord();
        s.diffusion = c.diffusion;
        s.modDepth = c.depth;
        s.modRate = c.rate;
        s.size = c.size;
        s.decaySeconds = 20.0f;
        s.lowMultiplier = 1.0f;
        s.highMultiplier = 1.0f;
        s.wanderMs = 5.0f;
        auto e = makeEngine (48000.0, s);

        const size_t second = 48000;
        double firstRms = 0.0, lastRms = 0.0;
        for (int t = 0; t < 60; ++t)
        {
            Stereo in{testhelpers::noise (second, static_cast<std::uint32_t> (2 * t + 1), 0.1f),
                      testhelpers::noise (second, static_cast<std::uint32_t> (2 * t + 2), 0.1f)};
            const auto out = run (*e, in, 512);
            ASSERT_LT (testhelpers::peak (out.left), testhelpers::dbToGain (24.0f)) << "second " << t;
            ASSERT_TRUE (testhelpers::allFinite (out.left));
            (t == 5 ? firstRms : lastRms) = testhelpers::rms (out.left);
        }
        // Steady noise in, steady level out: no slow build-up between 6 s and 60 s.
        EXPECT_LT (lastRms, firstRms * 2.0);

        float memory = 0.0f;
        for (const auto& a : e->getLate().fdnAllpass)
            memory = std::max (memory, testhelpers::peak (a.buffer.get(), static_cast<std::size_t> (a.length)));
        for (const auto& a : e->getLate().inputAllpassL)
            memory = std::max (memory, testhelpers::peak (a.buffer.get(), static_cast<std::size_t> (a.length)));
        EXPECT_LT (memory, 100.0f);
    }
}

// Regression: at low sample rates a crossover at or above the Nyquist frequency put the high
// shelves' poles on the unit circle, and an impulse rang up without bound (at 16 kHz with the
// default 8 kHz crossover the output passed 1e10 within 6 s). Every crossover the parameters
// allow now gives a tail that decays, at every rate the plug-in accepts.
TEST (ReverbEngine, CrossoverAtTheNyquistFrequencyDecaysAtLowSampleRates)
{
    for (const double fs : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0})
        for (const float highCrossover : {8000.0f, 20000.0f})
            for (const float multiplier : {0.2f, 1.0f})
            {
                SCOPED_TRACE (testing::Message()
                              << fs << " Hz, crossover " << highCrossover << ", multiplier " << multiplier);
                ReverbSettings s = processorDefaultRecord();
                s.highCrossover = highCrossover;
                s.lowCrossover = 1000.0f;
                s.highMultiplier = multiplier;
                s.lowMultiplier = multiplier;
                s.decaySeconds = 2.0f;
                auto e = makeEngine (fs, s);
                const auto seconds = [fs] (double t) { return static_cast<size_t> (t * fs); };
                const auto out = run (*e, leftImpulse (seconds (8.0)));
                const double early = rms (out.left, seconds (0.1), seconds (0.5));
                const double late = rms (out.left, seconds (7.0), seconds (1.0));
                EXPECT_TRUE (std::isfinite (late));
                EXPECT_LT (late, early * 1e-3); // 60 dB down after 7 s of a 2 s decay, at the least
            }
}
