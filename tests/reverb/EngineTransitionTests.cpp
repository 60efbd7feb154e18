// Settings that change while the engine plays: glides instead of steps, no runaway under
// automation, the same glide at every block size.

#include "reverb/ReverbEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double fs = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
};

ReverbSettings processorDefaultRecord()
{
    ReverbSettings s;
    writeReverbSettings (s, ReverbParameterValues{});
    s.version = 1;
    return s;
}

// A long, dense tail: the "Cathedral L" hall with the longest decay.
ReverbSettings longTailRecord()
{
    ReverbParameterValues v;
    v.preDelay = 12.0f;
    v.decay = 20.0f;
    v.diffusion = 95.0f;
    v.roomSize = 100.0f;
    v.dampingHiFreq = 3000.0f;
    v.dampingLoFreq = 120.0f;
    v.dampingHiMult = 1.0f;
    v.dampingLoMult = 0.9f;
    v.earlyLvl = 0.8f;
    v.modRate = 0.5f;
    v.modDepth = 32.0f;
    v.wanderHz = 0.12f;
    ReverbSettings s;
    writeReverbSettings (s, v);
    s.version = 1;
    return s;
}

std::unique_ptr<ReverbEngine> makeEngine (const ReverbSettings& s)
{
    auto e = std::make_unique<ReverbEngine>();
    e->setEngineSampleRate (fs);
    e->settings = s;
    return e;
}

// Runs `in` through the engine in blocks of `block`; before the block starting at sample t,
// change (t, settings) may edit the record (returning true raises its version).
Stereo run (ReverbEngine& e, const Stereo& in, size_t block,
            const std::function<bool (size_t, ReverbSettings&)>& change = nullptr)
{
    Stereo out{std::vector<float> (in.left.size()), std::vector<float> (in.left.size())};
    for (size_t t = 0; t < in.left.size(); t += block)
    {
        if (change && change (t, e.settings))
            ++e.settings.version;
        const size_t n = std::min (block, in.left.size() - t);
        const float* inputs[] = {in.left.data() + t, in.right.data() + t};
        float* outputs[] = {out.left.data() + t, out.right.data() + t};
        e.process (inputs, outputs, static_cast<int> (n));
    }
    return out;
}

// Eighth-order Butterworth high-pass (four cascaded sections, in double).
class SteepHighPass
{
public:
    SteepHighPass (double corner, double rate)
    {
        const double w = 2.0 * M_PI * corner / rate, cw = std::cos (w), sw = std::sin (w);
        for (int k = 0; k < 4; ++k)
        {
            const double q = 1.0 / (2.0 * std::cos (M_PI * (2 * k + 1) / 16.0));
            const double alpha = sw / (2.0 * q), a0 = 1.0 + alpha;
            sections[k] = {(1.0 + cw) / 2.0 / a0, -(1.0 + cw) / a0, (1.0 + cw) / 2.0 / a0, -2.0 * cw / a0,
                           (1.0 - alpha) / a0};
        }
    }

    double process (double x)
    {
        for (auto& s : sections)
        {
            const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            x = y;
        }
        return x;
    }

private:
    struct Section
    {
        double b0, b1, b2, a1, a2, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    };
    Section sections[4];
};

double rmsDb (const std::vector<float>& v, size_t from, size_t count)
{
    return 20.0 * std::log10 (std::max (testhelpers::rms (v.data() + from, count), 1e-300));
}
} // namespace

// Regression: the all-passes took a new coefficient at once while holding signal; diffusion
// toggled 0/100 every 20 ms at decay 20 drove the output past +490 dBFS within a minute, and an
// 8 Hz sweep of diffusion climbed as well. Now the tail decays after the input stops, whatever
// the automation does.
TEST (EngineTransitions, DiffusionAutomationCannotPumpTheTail)
{
    struct Case
    {
        const char* name;
        size_t every; // samples between changes
        std::function<float (size_t)> diffusion;
    };
    const Case cases[] = {
        {"toggled 0 / 100 every 20 ms", 960, [] (size_t t) { return (t / 960) % 2 == 0 ? 1.0f : 0.0f; }},
        {"8 Hz sine in 10 ms steps", 480,
         [] (size_t t) { return static_cast<float> (0.5 + 0.5 * std::sin (2.0 * M_PI * 8.0 * t / fs)); }},
    };
    const size_t second = 48000;
    for (const auto& c : cases)
    {
        auto e = makeEngine (longTailRecord());
        Stereo in{std::vector<float> (8 * second, 0.0f), std::vector<float> (8 * second, 0.0f)};
        const auto noiseL = testhelpers::noise (second, 11, 0.3f), noiseR = testhelpers::noise (second, 12, 0.3f);
        std::copy (noiseL.begin(), noiseL.end(), in.left.begin());
        std::copy (noiseR.begin(), noiseR.end(), in.right.begin());
        const auto out = run (*e, in, 480,
                              [&] (size_t t, ReverbSettings& s)
                              {
                                  if (t % c.every != 0)
                                      return false;
                                  s.diffusion = c.diffusion (t);
                                  return true;
                              });
        ASSERT_TRUE (testhelpers::allFinite (out.left)) << c.name;
        // Second by second after the input: each quieter than the one before (a 20 s decay
        // loses 3 dB a second), 15 dB down after six seconds.
        const double first = rmsDb (out.left, second, second);
        double previous = first;
        for (size_t s = 2; s < 8; ++s)
        {
            const double level = rmsDb (out.left, s * second, second);
            EXPECT_LT (level, previous) << c.name << ", second " << s;
            previous = level;
        }
        EXPECT_LT (previous, first - 15.0) << c.name;
    }
}

// A step of any setting that glides, on a steady 220 Hz tone: the output stays a clean tone, its
// content above 3 kHz 60 dB or more below the output's peak (a step of decay or diffusion put
// kinks into every recirculation: -39 dB and -15 dB; a gain or width step -23 dB).
TEST (EngineTransitions, SettingStepsOnAToneMakeNoCrackle)
{
    struct Case
    {
        const char* name;
        std::function<void (ReverbSettings&)> from, to;
    };
    const Case cases[] = {
        {"decay 4 -> 1", [] (ReverbSettings& s) { s.decaySeconds = 4.0f; },
         [] (ReverbSettings& s) { s.decaySeconds = 1.0f; }},
        {"decay 1 -> 4", [] (ReverbSettings& s) { s.decaySeconds = 1.0f; },
         [] (ReverbSettings& s) { s.decaySeconds = 4.0f; }},
        {"diffusion 75 -> 60", [] (ReverbSettings& s) { s.diffusion = 0.75f; },
         [] (ReverbSettings& s) { s.diffusion = 0.6f; }},
        {"diffusion 100 -> 0", [] (ReverbSettings& s) { s.diffusion = 1.0f; },
         [] (ReverbSettings& s) { s.diffusion = 0.0f; }},
        {"damping 1000 Hz x 0.2 -> 12000 Hz x 1",
         [] (ReverbSettings& s) { s.highCrossover = 1000.0f, s.highMultiplier = 0.2f; },
         [] (ReverbSettings& s) { s.highCrossover = 12000.0f, s.highMultiplier = 1.0f; }},
        {"low band 100 Hz x 0.5 -> 500 Hz x 2",
         [] (ReverbSettings& s) { s.lowCrossover = 100.0f, s.lowMultiplier = 0.5f; },
         [] (ReverbSettings& s) { s.lowCrossover = 500.0f, s.lowMultiplier = 2.0f; }},
        {"mod rate 0 -> 5 Hz, depth 5 -> 100", [] (ReverbSettings& s) { s.modRate = 0.0f, s.modDepth = 0.05f; },
         [] (ReverbSettings& s) { s.modRate = 5.0f, s.modDepth = 1.0f; }},
        {"wander 0 -> 5 ms", [] (ReverbSettings& s) { s.wanderMs = 0.0f; },
         [] (ReverbSettings& s) { s.wanderMs = 5.0f; }},
        {"width 100 -> 50", [] (ReverbSettings& s) { s.width = 1.0f; }, [] (ReverbSettings& s) { s.width = 0.5f; }},
        {"early send 0 -> 2", [] (ReverbSettings& s) { s.earlySend = 0.0f; },
         [] (ReverbSettings& s) { s.earlySend = 2.0f; }},
        {"early, late, dry level", [] (ReverbSettings& s) { s.earlyLevel = 0.0f, s.lateLevel = 1.0f; },
         [] (ReverbSettings& s) { s.earlyLevel = 1.0f, s.lateLevel = 0.3f, s.dryLevel = 1.0f; }},
    };
    const size_t at = 48000, length = at + 24000;
    const auto tone = testhelpers::sine (length, 220.0, fs, 0.5f);
    const Stereo in{tone, tone};
    for (const auto& c : cases)
    {
        ReverbSettings s = processorDefaultRecord();
        c.from (s);
        auto e = makeEngine (s);
        const auto out = run (*e, in, 512,
                              [&] (size_t t, ReverbSettings& r)
                              {
                                  if (t != at - at % 512)
                                      return false;
                                  c.to (r);
                                  return true;
                              });
        double peak = 0.0, high = 0.0;
        for (auto ch : {&Stereo::left, &Stereo::right})
        {
            SteepHighPass filter (3000.0, fs);
            const auto& v = out.*ch;
            for (size_t i = 0; i < v.size(); ++i)
            {
                const double h = filter.process (v[i]);
                if (i >= at / 2)
                    peak = std::max (peak, std::fabs (static_cast<double> (v[i])));
                if (i >= at - at % 512)
                    high = std::max (high, std::fabs (h));
            }
        }
        EXPECT_LT (20.0 * std::log10 (high / peak), -60.0) << c.name;
    }
}

// The glide runs per sample: changes arriving at the same sample give the same output at every
// host block size, also a second change while the first still glides.
TEST (EngineTransitions, GlidesAreIndependentOfBlockSize)
{
    const size_t at = 73728, again = at + 4096, length = again + 9600; // block starts at every size
    const Stereo in{testhelpers::noise (length, 31, 0.2f), testhelpers::noise (length, 32, 0.2f)};
    const auto change = [&] (size_t t, ReverbSettings& s)
    {
        if (t == at)
        {
            s.decaySeconds = 1.0f;
            s.diffusion = 0.2f;
            s.width = 0.3f;
            s.earlySend = 0.4f;
            s.modRate = 3.0f;
            s.modDepth = 0.8f;
            s.wanderMs = 4.0f;
            s.highMultiplier = 0.9f;
            return true;
        }
        if (t == again)
        {
            s.decaySeconds = 6.0f;
            s.diffusion = 0.9f;
            s.earlyLevel = 0.2f;
            s.wanderMs = 1.0f;
            return true;
        }
        return false;
    };
    Stereo reference;
    for (const size_t block : {size_t (4096), size_t (1), size_t (64), size_t (512)})
    {
        auto e = makeEngine (processorDefaultRecord());
        e->setGlideTime (0.1); // 4800 samples: the second change meets a running glide
        const auto out = run (*e, in, block, change);
        EXPECT_FALSE (e->getLate().isGliding());
        if (block == 4096)
        {
            reference = out;
            continue;
        }
        for (auto ch : {&Stereo::left, &Stereo::right})
            for (size_t i = 0; i < length; ++i)
                ASSERT_NEAR ((out.*ch)[i], (reference.*ch)[i], 1e-6f) << "block " << block << ", sample " << i;
    }
}

// A record that comes with a new version but changes nothing starts no glide: the output stays
// the same to the bit.
TEST (EngineTransitions, NewVersionWithoutChangeLeavesEveryBit)
{
    const Stereo in{testhelpers::noise (20000, 41, 0.2f), testhelpers::noise (20000, 42, 0.2f)};
    auto plain = makeEngine (processorDefaultRecord());
    auto bumped = makeEngine (processorDefaultRecord());
    const auto expected = run (*plain, in, 500);
    const auto actual = run (*bumped, in, 500, [] (size_t t, ReverbSettings&) { return t % 2000 == 0; });
    EXPECT_EQ (actual.left, expected.left);
    EXPECT_EQ (actual.right, expected.right);
}

namespace
{
struct DirectGain
{
    float left = 0.0f, right = 0.0f;
    bool restarted = false;
};

// Plays an impulse at sample p (1 left, -0.5 right) on silence through a fresh engine, in
// blocks, `change` editing the record before each block as in run. No reflection arrives in the
// sample its input came in, so the outputs at p over the impulse are the engine's direct gain
// there. Also tells whether a restart ran up to p.
DirectGain directGainAt (size_t p, const ReverbSettings& record, double glideSeconds, size_t block,
                         const std::function<bool (size_t, ReverbSettings&)>& change)
{
    auto e = makeEngine (record);
    e->setGlideTime (glideSeconds);
    Stereo in{std::vector<float> (p + 1, 0.0f), std::vector<float> (p + 1, 0.0f)};
    in.left[p] = 1.0f;
    in.right[p] = -0.5f;
    Stereo out = in;
    DirectGain g;
    for (size_t t = 0; t <= p; t += block)
    {
        if (change (t, e->settings))
            ++e->settings.version;
        const float* inputs[] = {in.left.data() + t, in.right.data() + t};
        float* outputs[] = {out.left.data() + t, out.right.data() + t};
        e->process (inputs, outputs, static_cast<int> (std::min (block, p + 1 - t)));
        g.restarted = g.restarted || e->isRestarting();
    }
    g.left = out.left[p];
    g.right = out.right[p] / -0.5f;
    return g;
}
} // namespace

// Regression: a restart's fades must scale the reverberation alone; weighting the direct sound
// with them (a 2 dB dip of the dry path for 100 ms) passed every test. Sample by sample through
// the fade-out, the new room's application and the fade-in, the direct gain is the one of an
// engine that gets the same changes without the restart (its gains changing when the restart
// applies them).
TEST (EngineTransitions, RestartKeepsTheDirectSoundWhole)
{
    const double glideSeconds = 0.002;
    const size_t fade = 96, at = 1008;
    const size_t restartBlock = 36; // the new room is applied inside a block
    const size_t referenceBlock = 4;
    ReverbSettings record = processorDefaultRecord();
    record.dryLevel = 0.5f; // every term of the direct gain counts
    const auto newRoom = [] (ReverbSettings& s) { s.size = 0.3f; };
    const auto newLevels = [] (ReverbSettings& s)
    {
        s.dryLevel = 0.25f;
        s.earlyLevel = 0.6f;
        s.lateLevel = 0.3f;
        s.earlySend = 0.2f;
    };
    // (t, changes): the changes made before the block that starts at sample t.
    using Changes = std::vector<std::pair<size_t, std::function<void (ReverbSettings&)>>>;
    const auto changing = [] (Changes changes)
    {
        return [changes] (size_t t, ReverbSettings& s)
        {
            bool changed = false;
            for (const auto& [when, change] : changes)
                if (when == t)
                {
                    change (s);
                    changed = true;
                }
            return changed;
        };
    };
    struct Case
    {
        const char* name;
        Changes restart, reference;
        size_t end; // the restart is over by then
    };
    const Case cases[] = {
        {"a new room", {{at, newRoom}}, {}, at + 2 * fade},
        // An algorithm of another size: the gains glide through the fade-in.
        {"a new room and new levels", {{at, newRoom}, {at, newLevels}}, {{at + fade, newLevels}}, at + 3 * fade},
        // The gains glide through the fade-out.
        {"new levels, then a new room",
         {{at - restartBlock, newLevels}, {at, newRoom}},
         {{at - restartBlock, newLevels}},
         at + 2 * fade},
        // Back to the old room half-way through the fade-in: the fade turns round.
        {"a new room, then the old one",
         {{at, newRoom}, {at + fade + fade / 2, [&record] (ReverbSettings& s) { s.size = record.size; }}},
         {},
         at + 4 * fade},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (size_t p = at - 8; p < c.end + 8; ++p)
        {
            const auto actual = directGainAt (p, record, glideSeconds, restartBlock, changing (c.restart));
            const auto expected = directGainAt (p, record, glideSeconds, referenceBlock, changing (c.reference));
            ASSERT_FALSE (expected.restarted);
            ASSERT_TRUE (actual.restarted || p < at);
            ASSERT_NEAR (actual.left, expected.left, 1e-5f) << "sample " << p - at << " after the change";
            ASSERT_NEAR (actual.right, expected.right, 1e-5f) << "sample " << p - at << " after the change";
        }
    }
}
