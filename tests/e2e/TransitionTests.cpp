// Parameter changes while audio plays, through the host tool as a host automates them: one table
// of transitions, each row a behaviour with the figures it is judged by and their limits.
//
// Every row prints its figures as "[  figure  ] row | what: value (limit)"; scripts/transition-figures
// lists the whole table for any build.
#include <gtest/gtest.h>

#include "Signals.h"
#include "e2e/HostRunner.h"
#include "e2e/Wav.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <tuple>

using namespace e2e;

namespace
{
constexpr int rate = 48000;

// Changes land at 73728 samples (1.536 s), a block boundary at every block size used here.
constexpr size_t changeFrame = 73728;
const std::string changeTime = "1.536";

size_t frames (double seconds) { return static_cast<size_t> (std::llround (seconds * rate)); }

std::string number (double value)
{
    std::ostringstream text;
    text << std::setprecision (10) << value;
    return text.str();
}

double toDb (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -300.0; }

using Options = std::vector<std::string>;

Options operator+ (Options a, const Options& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Renders through the host tool (a generated input among the options) and reads the result back.
Wav render (const std::string& name, const Options& options)
{
    const auto out = workFile ("transition-" + name + ".wav");
    const auto r = runHost (Options{"render", bundlePath(), out, "--rate", std::to_string (rate)} + options, 600);
    if (r.exitCode != 0)
        throw std::runtime_error ("render " + name + " failed: " + r.err);
    auto wav = readWav (out);
    std::remove (out.c_str());
    return wav;
}

// One step of a parameter at the change, from a value set before rendering.
struct Step
{
    std::string parameter;
    double from, to;
    Options options = {}; // the setting it is made in

    std::string name() const { return parameter + "-" + number (from) + "-" + number (to); }
    std::string what() const
    {
        std::string setting;
        for (const auto& option : options)
            setting += (setting.empty() ? " (" : " ") + option;
        return parameter + " " + number (from) + " -> " + number (to) + setting + (setting.empty() ? "" : ")");
    }
    Options change() const
    {
        return options + Options{"--set", parameter + "=" + number (from), "--set-at",
                                 changeTime + ":" + parameter + "=" + number (to)};
    }
};

// A figure, and the most it may be.
struct Check
{
    std::string what;
    double value;
    double limit;
};

// The limit of a figure reported for information only.
constexpr double figureOnly = std::numeric_limits<double>::infinity();

// ---- Runaway ------------------------------------------------------------------------------

// Level of both channels together over consecutive windows, in dB.
std::vector<double> levelsDb (const Wav& w, size_t window)
{
    std::vector<double> levels;
    for (size_t at = 0; at + window <= w.frames(); at += window)
    {
        double sum = 0.0;
        for (const auto& channel : w.samples)
            for (size_t i = at; i < at + window; ++i)
                sum += static_cast<double> (channel[i]) * channel[i];
        levels.push_back (toDb (std::sqrt (sum / static_cast<double> (w.samples.size() * window))));
    }
    return levels;
}

// After the input stops at `inputEnd`, no 100 ms of the tail may be louder than the input's last
// 100 ms by more than 1 dB, and the last 100 ms must have fallen at least `fall` dB below them.
// The tail's peak and last level in dBFS are reported alongside.
std::vector<Check> tailDecays (const Wav& w, size_t inputEnd, double fall)
{
    const size_t window = frames (0.1);
    const auto levels = levelsDb (w, window);
    const size_t endWindow = inputEnd / window;
    const double reference = levels.at (endWindow - 1);
    double rise = -300.0;
    for (size_t i = endWindow; i < levels.size(); ++i)
        rise = std::max (rise, levels[i] - reference);
    float tailPeak = 0.0f;
    for (const auto& channel : w.samples)
        tailPeak = std::max (tailPeak, testhelpers::peak (channel.data() + inputEnd, w.frames() - inputEnd));
    const double seconds = static_cast<double> (w.frames()) / rate;
    return {{"loudest 100 ms of the tail, dB re the input's last 100 ms", rise, 1.0},
            {"last 100 ms, dB re the input's last 100 ms", levels.back() - reference, -fall},
            {"last 100 ms of " + number (seconds) + " s, dBFS RMS", levels.back(), figureOnly},
            {"peak of the tail, dBFS", toDb (tailPeak), figureOnly}};
}

// 1 s of noise, then silence up to `length` seconds, while diffusion follows `valueAt` (a
// function of time) in steps every `period` seconds. SELVANE_RUNAWAY_SECONDS lengthens the
// render to see where a runaway goes (the limits stay those of the shorter render).
std::vector<Check> diffusionAutomation (const std::string& name, const Options& setting, double length, double period,
                                        const std::function<double (double)>& valueAt, double fall)
{
    if (const char* longer = std::getenv ("SELVANE_RUNAWAY_SECONDS"))
        length = std::max (length, std::atof (longer));
    Options options =
        setting +
        Options{"--noise", "1", "--tail", number (length - 1.0), "--set", "diffusion=" + number (valueAt (0.0))};
    // Changes stop one block (512 samples) before the end: a later one could never apply.
    for (size_t k = 1; static_cast<double> (k) * period < length - 512.0 / rate; ++k)
    {
        const double t = static_cast<double> (k) * period;
        options = options + Options{"--set-at", number (t) + ":diffusion=" + number (valueAt (t))};
    }
    return tailDecays (render (name, options), frames (1.0), fall);
}

// ---- Clicks -------------------------------------------------------------------------------

// The largest sample-to-sample step in the 100 ms after the change, over the largest the signal
// makes without the change: in the 200 ms before it, or in the same 100 ms of a render held at the
// new value (a brighter or louder signal after a change steps more without any click). With
// `held` empty, over the 200 ms before it only. The worse channel.
double stepRatio (const Wav& w, const Wav* held)
{
    double worst = 0.0;
    for (size_t c = 0; c < w.samples.size(); ++c)
    {
        const auto after = frames (0.1);
        float reference = testhelpers::largestStep (w.samples[c], changeFrame - frames (0.2), changeFrame);
        if (held != nullptr)
            reference =
                std::max (reference, testhelpers::largestStep (held->samples[c], changeFrame + 1, changeFrame + after));
        const float step = testhelpers::largestStep (w.samples[c], changeFrame, changeFrame + after);
        worst = std::max (worst, static_cast<double> (step) / std::max (reference, 1e-30f));
    }
    return worst;
}

// A steady 220 Hz tone, one step at the change: no step ratio may pass 1.5.
std::vector<Check> stepRatios (const std::string& row, const std::vector<Step>& steps)
{
    std::vector<Check> checks;
    const Options tone{"--sine", "220,2"};
    for (const auto& step : steps)
    {
        const auto out = render (row + "-" + step.name(), step.change() + tone);
        const auto held = render (row + "-" + step.name() + "-held",
                                  step.options + Options{"--set", step.parameter + "=" + number (step.to)} + tone);
        checks.push_back ({"step ratio, " + step.what() + " (re the 200 ms before only: " +
                               number (std::round (stepRatio (out, nullptr) * 100.0) / 100.0) + ")",
                           stepRatio (out, &held), 1.5});
    }
    return checks;
}

// ---- Crackle ------------------------------------------------------------------------------

// The peak above 3 kHz (an eighth-order high-pass run over the whole output) in the `seconds`
// from the change on, in dB re the output's peak, on the worse channel.
double contentAbove3kHzDb (const Wav& w, double seconds = 1.0)
{
    float outputPeak = 0.0f;
    for (const auto& channel : w.samples)
        outputPeak = std::max (outputPeak, testhelpers::peak (channel));
    double worst = 0.0;
    for (const auto& channel : w.samples)
    {
        const auto high = testhelpers::highPassed (channel, 3000.0, rate, 8);
        for (size_t i = changeFrame; i < std::min (high.size(), changeFrame + frames (seconds)); ++i)
            worst = std::max (worst, std::abs (high[i]));
    }
    return toDb (worst / outputPeak);
}

// A steady 220 Hz tone on "Concert Hall L", one step at the change.
std::vector<Check> contentAbove3kHz (const std::string& row, const std::vector<Step>& steps)
{
    std::vector<Check> checks;
    for (const auto& step : steps)
    {
        const auto out = render (row + "-" + step.name(), Options{"--algorithm", "Concert Hall L"} + step.change() +
                                                              Options{"--sine", "220,2.536"});
        checks.push_back (
            {"content above 3 kHz after " + step.what() + ", dB re peak", contentAbove3kHzDb (out), -60.0});
    }
    return checks;
}

// ---- Burst --------------------------------------------------------------------------------

// The peak in the 100 ms after the change over the peak of the settled output, in dB, on the
// worse channel. The settled output is the same 100 ms of a render held at the new value: the
// wet signal's own peak moves by about 1 dB from one stretch to the next.
double burstDb (const Wav& w, const Wav& held)
{
    double worst = -300.0;
    for (size_t c = 0; c < w.samples.size(); ++c)
    {
        const float burst = testhelpers::peak (w.samples[c].data() + changeFrame, frames (0.1));
        const float settled = testhelpers::peak (held.samples[c].data() + changeFrame, frames (0.1));
        worst = std::max (worst, toDb (burst / settled));
    }
    return worst;
}

// ---- Glides in seconds --------------------------------------------------------------------

// Seconds from the change until the output stays within 0.5 dB of a render made at the target
// from the start (levels over 5 ms windows), on the worse channel.
double settlingSeconds (const Wav& stepped, const Wav& target)
{
    const size_t window = frames (0.005);
    size_t settled = changeFrame;
    for (size_t c = 0; c < stepped.samples.size(); ++c)
        for (size_t at = changeFrame; at + window <= stepped.frames(); at += window)
        {
            const double a = testhelpers::rms (stepped.samples[c].data() + at, window);
            const double b = testhelpers::rms (target.samples[c].data() + at, window);
            if (std::abs (toDb (a) - toDb (b)) > 0.5)
                settled = std::max (settled, at + window);
        }
    return static_cast<double> (settled - changeFrame) / rate;
}

// The largest difference between renders of the same changes at these block sizes.
double largestDifferenceAcrossBlockSizes (const std::string& name, const Options& options,
                                          const std::vector<int>& blocks)
{
    const auto first =
        render (name + "-" + std::to_string (blocks[0]), options + Options{"--block", std::to_string (blocks[0])});
    double largest = 0.0;
    for (size_t b = 1; b < blocks.size(); ++b)
    {
        const auto other =
            render (name + "-" + std::to_string (blocks[b]), options + Options{"--block", std::to_string (blocks[b])});
        if (other.frames() != first.frames())
            throw std::runtime_error ("renders of different lengths");
        for (size_t c = 0; c < first.samples.size(); ++c)
            for (size_t i = 0; i < first.frames(); ++i)
                largest =
                    std::max (largest, std::abs (static_cast<double> (other.samples[c][i]) - first.samples[c][i]));
    }
    return largest;
}

// ---- Changes that move delays, restart the reverb or bypass it ------------------------------

const Options tone220{"--sine", "220,3.536"};

// Changes at every block of 512 samples from the change on, over `seconds`: the value goes
// linearly from `from` to `to` (the last change sets `to`).
Options rampEveryBlock (const std::string& parameter, double from, double to, double seconds)
{
    Options options{"--set", parameter + "=" + number (from)};
    const size_t blocks = frames (seconds) / 512;
    for (size_t k = 1; k <= blocks; ++k)
    {
        const double t = static_cast<double> (changeFrame + 512 * k) / rate;
        options = options + Options{"--set-at", number (t) + ":" + parameter + "=" +
                                                    number (from + (to - from) * static_cast<double> (k) /
                                                                       static_cast<double> (blocks))};
    }
    return options;
}

// A change on the 220 Hz tone: the content above 3 kHz in the `seconds` after it and, unless
// `held` is empty, the step ratio against a render held at the new setting.
std::vector<Check> toneChange (const std::string& name, const std::string& what, const Options& change,
                               const Options& held, double seconds = 1.0)
{
    const auto out = render (name, change + tone220);
    std::vector<Check> checks{{"content above 3 kHz in " + number (seconds) + " s after " + what + ", dB re peak",
                               contentAbove3kHzDb (out, seconds), -60.0}};
    if (!held.empty())
    {
        const auto steady = render (name + "-held", held + tone220);
        checks.push_back ({"step ratio, " + what, stepRatio (out, &steady), 1.5});
    }
    return checks;
}

// The RMS of both channels over [from, to) seconds, in dB.
double levelDb (const Wav& w, double from, double to)
{
    double sum = 0.0;
    for (const auto& channel : w.samples)
        sum += std::pow (testhelpers::rms (channel.data() + frames (from), frames (to) - frames (from)), 2.0);
    return toDb (std::sqrt (sum / static_cast<double> (w.samples.size())));
}

const Options concertHallM{"--algorithm", "Concert Hall M"};

// ---- The table ----------------------------------------------------------------------------

struct Row
{
    const char* name;
    std::function<std::vector<Check>()> measure;
};

std::ostream& operator<< (std::ostream& s, const Row& row) { return s << row.name; }

const Options cathedral{"--algorithm", "Cathedral L"};
const Options concertHall{"--algorithm", "Concert Hall L"};
const Options decay20{"--set", "decay=20"};

const Row rows[] = {
    // Runaway: all-pass coefficients jumping inside the feedback loop pumped energy into it; the
    // tail grew instead of decaying. At a constant diffusion these tails fall far below the limits.
    {"RunawayDiffusionToggledEvery100ms",
     []
     {
         return diffusionAutomation (
             "runaway-100ms", cathedral, 20.0, 0.1,
             [] (double t) { return std::llround (t / 0.1) % 2 == 0 ? 100.0 : 50.0; }, 60.0);
     }},
    {"RunawayDiffusionToggledEvery20msAtDecay20",
     []
     {
         return diffusionAutomation (
             "runaway-20ms", decay20, 8.0, 0.02,
             [] (double t) { return std::llround (t / 0.02) % 2 == 0 ? 100.0 : 0.0; }, 10.0);
     }},
    {"RunawayDiffusionSweptAt8HzAtDecay20",
     []
     {
         return diffusionAutomation (
             "runaway-sweep", decay20, 8.0, 0.01,
             [] (double t) { return std::round (50.0 + 50.0 * std::sin (2.0 * 3.141592653589793 * 8.0 * t)); }, 10.0);
     }},

    // The cut filters' glide was advanced per sample of each channel in turn: the right channel
    // jumped to the target.
    {"ClickCutFilterSteps",
     []
     {
         return stepRatios ("cut", {{"eqHiCut", 6000, 18000, concertHall},
                                    {"eqHiCut", 18000, 6000, concertHall},
                                    {"inHiCut", 6000, 18000, concertHall},
                                    {"eqLoCut", 20, 300, concertHall}});
     }},
    // The saturator switched in and out at once.
    {"ClickWarmthSteps",
     [] {
         return stepRatios ("warmth", {{"colorWarmth", 0, 100}, {"colorWarmth", 100, 0}});
     }},
    // Level ramps spanned one block: at blocks of 1 a change was a step.
    {"ClickLevelStepsAtSmallBlocks",
     []
     {
         return stepRatios ("levels", {{"outputGain", 0, -12, {"--block", "1"}},
                                       {"mix", 0, 100, {"--block", "1"}},
                                       {"mix", 0, 100, {"--block", "32"}}});
     }},

    // Engine settings taken at a block's start put kinks into the recirculating signal. The
    // first check (decay 4 -> 4) is the measure's floor with nothing changed. "wanderHz" sets the
    // wander combs' delay (in ms, despite its name): its step re-sizes those combs.
    {"CrackleEngineSettingSteps",
     []
     {
         return contentAbove3kHz ("crackle", {{"decay", 4, 4},
                                              {"decay", 4, 1},
                                              {"decay", 1, 4},
                                              {"diffusion", 75, 60},
                                              {"diffusion", 100, 0},
                                              {"modRate", 0.02, 5},
                                              {"wanderHz", 0, 5},
                                              {"earlySend", 0, 2},
                                              {"width", 100, 50},
                                              {"earlyLvl", 0, 2},
                                              {"dampingHiMult", 0.2, 1}});
     }},

    // A direct-form low cut whose coefficients moved fast swung far over the settled output.
    {"BurstLowCutDown",
     []
     {
         const Step step{"eqLoCut", 1000, 20, concertHall};
         const Options tone{"--sine", "220,1.736"};
         const auto out = render ("burst-low-cut", step.change() + tone);
         const auto held = render ("burst-low-cut-held", concertHall + Options{"--set", "eqLoCut=20"} + tone);
         return std::vector<Check>{
             {"peak after " + step.what() + ", dB over the settled output", burstDb (out, held), 1.0}};
     }},

    // The air shelf advanced its glide once per block: the glide took a number of blocks, seconds
    // at large blocks.
    {"GlideAirShelfInFixedTime",
     []
     {
         // A 10 kHz tone: the shelf's gain is the level's change; the render held at the target
         // from the start has the same reverb under the same shelf.
         const Options tone{"--sine", "10000,10"};
         const auto target = render ("air-target", tone + Options{"--set", "colorAir=100"});
         std::vector<Check> checks;
         double shortest = 1e9, longest = 0.0;
         for (const int block : {16, 512, 4096})
         {
             const Step step{"colorAir", 0, 100, {"--block", std::to_string (block)}};
             const double settling =
                 settlingSeconds (render ("air-" + std::to_string (block), step.change() + tone), target);
             checks.push_back ({"seconds to settle within 0.5 dB after " + step.what(), settling, 0.25});
             shortest = std::min (shortest, settling);
             longest = std::max (longest, settling);
         }
         checks.push_back ({"spread of those settling times, seconds", longest - shortest, 0.005});
         return checks;
     }},

    // Glides and ramps ran per block: the same changes sounded different at other block sizes.
    {"BlockSizeIndependentChanges",
     []
     {
         Options options{"--noise", "2.5"};
         for (const auto& [parameter, from, to] :
              std::vector<std::tuple<std::string, double, double>>{{"eqHiCut", 12000, 5000},
                                                                   {"eqLoCut", 100, 300},
                                                                   {"inHiCut", 20000, 8000},
                                                                   {"inLoCut", 20, 120},
                                                                   {"colorAir", 0, 80},
                                                                   {"colorWarmth", 0, 60},
                                                                   {"inputGain", 0, -6},
                                                                   {"mix", 100, 60},
                                                                   {"outputGain", 0, -6},
                                                                   {"decay", 2.5, 1},
                                                                   {"diffusion", 50, 90},
                                                                   {"width", 100, 40},
                                                                   {"earlySend", 1, 0.5},
                                                                   {"earlyLvl", 1, 0.6},
                                                                   {"dampingHiFreq", 8000, 4000},
                                                                   {"dampingLoMult", 0.5, 0.8},
                                                                   {"modRate", 0.5, 2},
                                                                   {"wanderHz", 0.15, 1}})
             options = options + Step{parameter, from, to}.change();
         return std::vector<Check>{{"largest difference between renders at blocks of 1, 64, 512 and 4096",
                                    largestDifferenceAcrossBlockSizes ("blocks", options, {1, 64, 512, 4096}), 1e-6}};
     }},

    // A pre-delay change re-sized the wet delays: the read point jumped, and a longer pre-delay
    // silenced the ringing tail for the difference.
    {"ClickPreDelaySteps",
     []
     {
         std::vector<Check> checks;
         for (const auto& step : std::vector<Step>{{"preDelay", 30, 5, concertHallM},
                                                   {"preDelay", 20, 21, concertHallM},
                                                   {"preDelay", 5, 30, concertHallM}})
         {
             const auto some = toneChange ("predelay-" + step.name(), step.what(), step.change(),
                                           step.options + Options{"--set", "preDelay=" + number (step.to)});
             checks.insert (checks.end(), some.begin(), some.end());
         }
         return checks;
     }},
    {"CracklePreDelayRampEveryBlock",
     []
     {
         return toneChange ("predelay-ramp", "preDelay 20 -> 40 over 2 s, a change every block (Concert Hall M)",
                            concertHallM + rampEveryBlock ("preDelay", 20, 40, 2.0), {}, 2.0);
     }},
    // Algorithms of one size differ in their pre-delay among other settings: the change clicked.
    {"ClickSameSizeAlgorithmChange",
     []
     {
         return toneChange ("algorithm-same-size", "Concert Hall L -> Chaotic Hall L",
                            concertHall + Options{"--set-at", changeTime + ":verbAlgo=Chaotic Hall L"},
                            Options{"--algorithm", "Chaotic Hall L"});
     }},
    // A new room cut the old tail in 5 ms and started the new reverb abruptly on the playing
    // input; that onset rang on in the new tail.
    {"ClickRestarts",
     []
     {
         auto checks = toneChange ("restart-algorithm", "Concert Hall M -> Cathedral L",
                                   concertHallM + Options{"--set-at", changeTime + ":verbAlgo=Cathedral L"}, {}, 2.0);
         const Step step{"roomSize", 60, 61, concertHallM};
         const auto size = toneChange ("restart-" + step.name(), step.what(), step.change(), {}, 2.0);
         checks.insert (checks.end(), size.begin(), size.end());
         return checks;
     }},
    // A Space Size ramp restarted the reverb at every block.
    {"CrackleSpaceSizeRampEveryBlock",
     []
     {
         const Options longTone{"--sine", "220,4.6"};
         const auto out = render ("size-ramp", concertHallM + rampEveryBlock ("roomSize", 60, 70, 2.0) + longTone);
         const auto held = render ("size-ramp-held", concertHallM + Options{"--set", "roomSize=70"} + longTone);
         const double end = static_cast<double> (changeFrame) / rate + 2.0;
         return std::vector<Check>{
             {"content above 3 kHz over roomSize 60 -> 70 in 2 s, a change every block, dB re peak",
              contentAbove3kHzDb (out, 2.0), -60.0},
             {"level 0.5 to 1 s after the ramp, dB off a render held at 70",
              std::abs (levelDb (out, end + 0.5, end + 1.0) - levelDb (held, end + 0.5, end + 1.0)), 6.0}};
     }},
    // The host's bypass passed the input at once and froze the reverb: switching clicked, and
    // ending it played the tail frozen when it began.
    {"ClickHostBypass",
     []
     {
         std::vector<Check> checks;
         for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"Off", "On"}, {"On", "Off"}})
         {
             const auto out = render (
                 "bypass-" + to,
                 concertHallM + Options{"--set", "Bypass=" + from, "--set-at", changeTime + ":Bypass=" + to} + tone220);
             const auto held =
                 render ("bypass-" + to + "-held", concertHallM + Options{"--set", "Bypass=" + to} + tone220);
             checks.push_back ({"step ratio, Bypass " + from + " -> " + to, stepRatio (out, &held), 1.5});
         }
         return checks;
     }},
    {"StaleTailAfterHostBypass",
     []
     {
         const auto out = render ("bypass-stale", concertHallM + Options{"--noise", "1", "--tail", "19.6", "--set-at",
                                                                         "1.2:Bypass=On", "--set-at", "20:Bypass=Off"});
         float peak = 0.0f;
         for (const auto& channel : out.samples)
             peak = std::max (peak, testhelpers::peak (channel.data() + frames (20.0), frames (0.5)));
         return std::vector<Check>{
             {"peak at 20.0 to 20.5 s, 1 s of noise, bypass from 1.2 s to 20 s, dBFS", toDb (peak), -100.0}};
     }},
    // The same changes at blocks of 1, 512 and 4096 give the same output, so the figures above
    // hold at each.
    {"BlockSizeIndependentRestartsAndBypass",
     []
     {
         const Options options = concertHallM + Options{"--sine",   "220,2.5",
                                                        "--set-at", "0.256:preDelay=30",
                                                        "--set-at", "0.768:verbAlgo=Concert Hall L",
                                                        "--set-at", "1.024:verbAlgo=Chaotic Hall L",
                                                        "--set-at", "1.28:roomSize=61",
                                                        "--set-at", "1.536:Bypass=On",
                                                        "--set-at", "1.792:Bypass=Off"};
         return std::vector<Check>{{"largest difference between renders at blocks of 1, 512 and 4096",
                                    largestDifferenceAcrossBlockSizes ("restarts-blocks", options, {1, 512, 4096}),
                                    1e-6}};
     }},
    // A host's edit of a row parameter back to its value before an algorithm change was taken for
    // the host's echo and undone when it came within 250 ms of wall-clock time after the change
    // was reported: a render, tens of times faster than real time, lost it, one at blocks of 1
    // kept it. The edit is heard, and the same at every block size (changes on multiples of 4096
    // samples).
    {"HostEditBackToTheEarlierValueAfterAnAlgorithmChange",
     []
     {
         const Options sine{"--sine", "220,4"};
         const std::vector<std::tuple<std::string, Options, Options>> cases{
             {"preDelay back to 0 after Concert Hall L",
              {"--algorithm", "Concert Hall L"},
              {"--set-at", "2.048:preDelay=0"}},
             {"width back to 0 after Synth Hall M",
              {"--set-at", "0:width=0", "--set-at", "0.68267:verbAlgo=16"},
              {"--set-at", "1.536:width=0"}},
             {"decay back to 2.5 after Palace S -> Chaotic Hall M",
              {"--algorithm", "Palace S", "--set-at", "0.68267:verbAlgo=Chaotic Hall M"},
              {"--set-at", "1.536:decay=2.5"}}};
         std::vector<Check> checks;
         int n = 0;
         for (const auto& [what, before, edit] : cases)
         {
             const auto name = "host-edit-" + std::to_string (++n);
             const auto without = render (name + "-without", before + sine);
             const auto with = render (name + "-with", before + edit + sine);
             double difference = 0.0, peak = 0.0;
             for (size_t c = 0; c < with.samples.size(); ++c)
                 for (size_t i = 0; i < with.frames(); ++i)
                 {
                     difference = std::max (
                         difference, std::abs (static_cast<double> (with.samples[c][i]) - without.samples[c][i]));
                     peak = std::max (peak, std::abs (static_cast<double> (with.samples[c][i])));
                 }
             checks.push_back ({"dB by which the effect of " + what + " lies below the peak (300: lost)",
                                -toDb (difference / peak), 60.0});
             checks.push_back ({"largest difference between renders of it at blocks of 1, 512 and 4096",
                                largestDifferenceAcrossBlockSizes (name, before + edit + sine, {1, 512, 4096}), 1e-6});
         }
         return checks;
     }},
};

class Transition : public ::testing::TestWithParam<Row>
{
};

TEST_P (Transition, StaysWithinItsLimits)
{
    const auto& row = GetParam();
    for (const auto& check : row.measure())
    {
        std::cout << "[  figure  ] " << row.name << " | " << check.what << ": " << check.value;
        if (check.limit == figureOnly)
            std::cout << " (figure only)" << std::endl;
        else
            std::cout << " (limit " << check.limit << ")" << std::endl;
        EXPECT_LE (check.value, check.limit) << check.what;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Transition, ::testing::ValuesIn (rows),
                          [] (const auto& row) { return std::string (row.param.name); });
} // namespace
