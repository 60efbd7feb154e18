// End-to-end tests: the built VST3 bundle driven through the headless host tool, across the
// VST3 boundary, exactly as a user or a script drives it.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"
#include "e2e/Json.h"
#include "e2e/Wav.h"
#include "HostileStateTexts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn in the interrupted-write test passes this on, so the tool sees the test's
// environment.
extern char** environ;

using namespace e2e;

namespace
{
// One row of the plug-in's parameter table as a host sees it: string ID, display name, and plain
// range and default. The info tests compare the tool's report against these rows.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    double min, max, defaultValue;
};

// The plug-in's parameters in host order (the choice "verbAlgo" is checked by its names).
const ExpectedParameter expectedParameters[] = {
    {"verbAlgo", "Algorithm", 0, 23, 2},
    {"focusStrength", "Focus Strength", 0, 100, 0},
    {"focusRecovery", "Focus Recovery", 10, 1200, 150},
    {"preDelay", "Pre-Delay", 0, 250, 0},
    {"decay", "Decay", 0.1, 20, 2.5},
    {"diffusion", "Diffusion", 0, 100, 50},
    {"colorAir", "Air", 0, 100, 0},
    {"colorWarmth", "Warmth", 0, 100, 0},
    {"roomSize", "Space Size", 0, 100, 60},
    {"width", "Space Width", 0, 100, 100},
    {"dampingHiFreq", "Damp Hi Freq", 1000, 20000, 8000},
    {"dampingHiMult", "Damp Hi Mult", 0.2, 1, 0.5},
    {"dampingLoFreq", "Damp Lo Freq", 20, 1000, 200},
    {"dampingLoMult", "Damp Lo Mult", 0.2, 1, 0.5},
    {"modRate", "Mod Rate", 0.02, 10, 0.5},
    {"modDepth", "Mod Depth", 0, 100, 25},
    {"eqHiCut", "EQ Hi-Cut", 1000, 20000, 12000},
    {"eqLoCut", "EQ Lo-Cut", 20, 1000, 100},
    {"inputGain", "Input Gain", -24, 24, 0},
    {"mix", "Mix", 0, 100, 100},
    {"outputGain", "Output Gain", -24, 24, 0},
    {"inHiCut", "_i_0001", 1000, 20000, 20000},
    {"inLoCut", "_i_0002", 20, 1000, 20},
    {"wanderHz", "_i_0003", 0, 5, 0.15},
    {"earlySend", "_i_0004", 0, 2, 1},
    {"earlyLvl", "_i_0005", 0, 2, 1},
    {"lateLvl", "_i_0006", 0, 2, 1},
    {"lrDelay", "_i_0007", 0, 10, 0},
    {"crossApFc", "_i_0008", 20, 800, 200},
    {"crossApBW", "_i_0009", 0.1, 8, 4},
    {"bassBoost", "_i_0010", 0, 12, 0},
    {"bassBW", "_i_0011", 0.1, 2, 0.7},
    {"decayBand0", "_i_0012", 0, 1, 1},
    {"decayBand1", "_i_0013", 0, 1, 1},
    {"decayBand2", "_i_0014", 0, 1, 1},
    {"decayBand3", "_i_0015", 0, 1, 1},
    {"algorithm", "_i_0016", 0, 2, 0},
    {"pageNum", "_i_0017", 0, 1, 0},
};

// The 24 entries of the algorithm choice in index order. Index 2, "Concert Hall L", is the
// choice's default in the table above, and index 5 is "Bright Hall L".
const char* const algorithmNames[] = {
    "Concert Hall S", "Concert Hall M", "Concert Hall L", "Bright Hall S",  "Bright Hall M",  "Bright Hall L",
    "Dirty Hall S",   "Dirty Hall M",   "Dirty Hall L",   "Chaotic Hall S", "Chaotic Hall M", "Chaotic Hall L",
    "Vocal Hall S",   "Vocal Hall M",   "Vocal Hall L",   "Synth Hall S",   "Synth Hall M",   "Synth Hall L",
    "Cathedral S",    "Cathedral M",    "Cathedral L",    "Palace S",       "Palace M",       "Palace L",
};

// Joins every expected ID with commas, e.g. "verbAlgo,focusStrength,…,pageNum", for --ids so that
// the tool can name each hosted parameter. The bypass has no entry, so it is never in the list.
std::string allIds()
{
    std::string ids;
    for (const auto& p : expectedParameters)
        ids += (ids.empty() ? "" : ",") + std::string (p.id);
    return ids;
}

// Unlike the conformance tests' version, this one includes stdout, because most of these checks
// are about what the tool printed.
std::string describe (const RunResult& r)
{
    return "exit " + std::to_string (r.exitCode) + (r.signal != 0 ? ", signal " + std::to_string (r.signal) : "") +
           (r.timedOut ? ", timed out" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Runs the tool and expects success; returns its standard output.
std::string hostOk (const std::vector<std::string>& args)
{
    // A failure is only recorded, so the caller still gets the output and usually fails later on
    // its own checks. The default 120 s timeout applies.
    const auto r = runHost (args);
    EXPECT_EQ (r.exitCode, 0) << describe (r);
    return r.out;
}

// A failed run usually leaves stdout empty, so the parse then works on nothing, and the test fails
// on the missing fields.
Json hostJson (const std::vector<std::string>& args) { return Json::parse (hostOk (args)); }

// Values travel through VST3 as normalised floats and come back as text with 7 decimals.
double tolerance (double min, double max) { return 1.0e-6 * std::max (1.0, std::abs (max - min)) + 1.0e-6; }

// Names a file after the current suite and test, so tests running in parallel processes never
// share it. Parameterised names such as "Layouts/HostRender" hold '/', which would point into a
// folder that does not exist, so every '/' becomes '_'.
std::string testFile (const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto name = std::string (info->test_suite_name()) + "." + info->name() + "." + suffix;
    for (auto& c : name)
        if (c == '/')
            c = '_';
    return workFile (name);
}

// What JUCE's AudioProcessor::copyXmlToBinary writes: a magic number ("VC2!"), the text's
// length, the text and a terminating zero.
std::string juceBinaryXml (const std::string& xml)
{
    // The length bytes are xml.size() least significant first. A 25-byte text gives 25, 0, 0, 0,
    // followed by the text and one zero byte.
    std::string bytes = "VC2!";
    for (int i = 0; i < 4; ++i)
        bytes += (char)((xml.size() >> (8 * i)) & 0xff);
    return bytes + xml + '\0';
}

// The RMS level in dB of both channels together, over [from, from + length) seconds.
double levelDb (const Wav& wav, double from, double length)
{
    // The window runs in whole frames from the truncated start and is cut at the end of the file.
    // From 4.0 s for 0.1 s at 48 kHz it is frames 192000 to 196799, summed over every channel.
    const auto begin = (size_t)(from * wav.sampleRate);
    const auto end = std::min (wav.frames(), (size_t)((from + length) * wav.sampleRate));
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : wav.samples)
        for (auto i = begin; i < end; ++i, ++count)
            sum += (double)channel[i] * channel[i];
    // An empty window gives count 0, so the divisor becomes 1. Silence then gives 0, which the
    // 1e-30 floor turns into -300 dB instead of minus infinity.
    return 10.0 * std::log10 (std::max (sum / std::max<size_t> (count, 1), 1.0e-30));
}

// lstat reports a link as itself, not as its target. A path with nothing at it gives 0, which
// matches no file type.
mode_t fileType (const std::string& path)
{
    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A fresh, empty folder for one test's files.
std::string freshFolder (const std::string& path)
{
    // Everything left by an earlier run, or by an earlier pass of a loop, is removed first, so
    // checks on a folder's contents see only this pass's files.
    std::filesystem::remove_all (path);
    std::filesystem::create_directories (path);
    return path;
}

const Json& info()
{
    // Built on first use and kept for the process, so the plug-in is loaded once for every
    // HostInfo test that reads the report. --ids lets the tool match each hosted parameter to its
    // string ID.
    static const Json cached = hostJson ({"info", bundlePath(), "--json", "--ids", allIds()});
    return cached;
}
} // namespace

//==============================================================================
TEST (HostInfo, ListsThe38ParametersInHostOrderThenTheWrappersBypass)
{
    const auto& parameters = info()["parameters"];
    constexpr size_t count = std::size (expectedParameters);
    // The wrapper adds its bypass after the plug-in's own parameters, so the list has one more
    // entry than the table: 39.
    ASSERT_EQ (parameters.size(), count + 1);

    for (size_t i = 0; i < count; ++i)
    {
        const auto& expected = expectedParameters[i];
        const auto& p = parameters[i];
        SCOPED_TRACE (expected.id);

        EXPECT_EQ (p["index"].number(), (double)i);
        // The hosted ID is the hash of the plug-in's string ID: a match proves the ID.
        EXPECT_EQ (p["id"].string(), expected.id);
        EXPECT_TRUE (p["idResolved"].boolean());
        EXPECT_EQ (p["name"].string(), expected.name);
        EXPECT_TRUE (p["automatable"].boolean());
        EXPECT_FALSE (p["bypass"].boolean());

        // For example, decay gives (2.5 - 0.1) / (20 - 0.1) ≈ 0.1206 and focusRecovery gives (150
        // - 10) / (1200 - 10) ≈ 0.1176. The range checks further down are skipped for the choice,
        // but this one applies to it too: 2 / 23.
        const auto expectedNormalised = (expected.defaultValue - expected.min) / (expected.max - expected.min);
        EXPECT_NEAR (p["defaultNormalised"].number(), expectedNormalised, 1.0e-6);

        // The choice reports its value as a name and its step count, not a plain range, so it is
        // checked by names and skips the numeric checks below.
        if (std::string (expected.id) == "verbAlgo")
        {
            EXPECT_EQ (p["default"].string(), "Concert Hall L");
            EXPECT_EQ (p["steps"].number(), 24.0);
            ASSERT_EQ (p["values"].size(), std::size (algorithmNames));
            for (size_t k = 0; k < std::size (algorithmNames); ++k)
                EXPECT_EQ (p["values"][k].string(), algorithmNames[k]);
            continue;
        }

        // Ten times the transport tolerance. Damp Hi Freq's range of 19000 gives (0.019 +
        // 0.000001) × 10 ≈ 0.19 Hz, and a 0-to-1 range gives 2e-5.
        const auto tol = tolerance (expected.min, expected.max) * 10.0;
        EXPECT_NEAR (p["min"].number(), expected.min, tol);
        EXPECT_NEAR (p["max"].number(), expected.max, tol);
        EXPECT_NEAR (p["default"].number(), expected.defaultValue, tol);
    }

    // The entry after the table is the wrapper's, named "Bypass" and flagged as the bypass.
    const auto& bypass = parameters[count];
    EXPECT_EQ (bypass["name"].string(), "Bypass");
    EXPECT_TRUE (bypass["bypass"].boolean());
}

TEST (HostInfo, ResolvesStringIdsFromThePluginsOwnStateWithoutBeingTold)
{
    // The plug-in stores its parameters under their IDs, so the tool finds every ID itself.
    const auto listed = hostJson ({"info", bundlePath(), "--json"});
    const auto& parameters = listed["parameters"];
    ASSERT_GE (parameters.size(), std::size (expectedParameters));
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        EXPECT_EQ (parameters[i]["id"].string(), expectedParameters[i].id) << "index " << i;
}

TEST (HostInfo, ReportsTheIdentityAndTheHostFacingAnswers)
{
    const auto& i = info();
    EXPECT_EQ (i["name"].string(), "Selvane");
    EXPECT_EQ (i["vendor"].string(), "Tarnwick");
    EXPECT_EQ (i["version"].string(), "1.6.0");
    EXPECT_EQ (i["format"].string(), "VST3");
    EXPECT_EQ (i["category"].string(), "Fx");
    EXPECT_FALSE (i["isInstrument"].boolean());
    EXPECT_FALSE (i["acceptsMidi"].boolean());
    EXPECT_FALSE (i["producesMidi"].boolean());
    EXPECT_TRUE (i["hasEditor"].boolean());
    EXPECT_EQ (i["latencySamples"].number(), 0.0);
    // The tail's value is the processor's own answer (checked in-process); across VST3 it must
    // arrive as a plain non-negative number of seconds.
    EXPECT_GE (i["tailSeconds"].number(), 0.0);

    ASSERT_EQ (i["inputs"].size(), 1u);
    ASSERT_EQ (i["outputs"].size(), 1u);
    EXPECT_EQ (i["inputs"][0]["name"].string(), "Input");
    EXPECT_EQ (i["inputs"][0]["defaultLayout"].string(), "stereo");
    EXPECT_EQ (i["outputs"][0]["name"].string(), "Output");
    EXPECT_EQ (i["outputs"][0]["defaultLayout"].string(), "stereo");
}

TEST (HostInfo, AcceptsMonoOrStereoInWithStereoOutOnly)
{
    // A set, so a layout reported twice counts once. Each pair is input layout and output layout.
    std::set<std::pair<std::string, std::string>> accepted;
    const auto& layouts = info()["acceptedLayouts"];
    for (size_t k = 0; k < layouts.size(); ++k)
        accepted.emplace (layouts[k]["input"].string(), layouts[k]["output"].string());

    EXPECT_EQ (accepted.count ({"mono", "stereo"}), 1u);
    EXPECT_EQ (accepted.count ({"stereo", "stereo"}), 1u);
    for (const auto& [in, out] : accepted)
    {
        // Every accepted pair must have a stereo output. The input may be mono, stereo or disabled
        // and nothing else, and the first two must both be present.
        EXPECT_EQ (out, "stereo") << in << " -> " << out;
        EXPECT_TRUE (in == "mono" || in == "stereo" || in == "disabled") << in << " -> " << out;
    }
}

TEST (HostInfo, TextListingHasOneLinePerParameter)
{
    const auto text = hostOk ({"info", bundlePath(), "--ids", allIds()});
    const auto all = lines (text);
    // The listing may begin with other lines. The loop stops at the first line starting with
    // "index\t"; rfind at position 0 is a starts-with test.
    size_t header = 0;
    while (header < all.size() && all[header].rfind ("index\t", 0) != 0)
        ++header;
    ASSERT_LT (header, all.size()) << text;
    // After the header come 38 parameter rows and the bypass row, 39 lines in all, with nothing
    // after them.
    ASSERT_EQ (all.size() - header - 1, std::size (expectedParameters) + 1) << text;
    // The line right after the header is index 0. Line header + 38 is index 37, the last row of
    // the table, just before the bypass.
    EXPECT_EQ (all[header + 1].rfind ("0\tverbAlgo\tAlgorithm\t", 0), 0u) << all[header + 1];
    EXPECT_EQ (all[header + 38].rfind ("37\tpageNum\t_i_0017\t", 0), 0u) << all[header + 38];
}

//==============================================================================
struct RenderCase
{
    // The input file's channel count and rate, and the --block value, which may be a
    // comma-separated list of sizes used in turn.
    int channels;
    int sampleRate;
    const char* blocks;
};

// googletest calls this to print a parameter in failure messages, instead of dumping its bytes.
void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.channels << " ch, " << c.sampleRate << " Hz, blocks " << c.blocks;
}

class HostRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (HostRender, WritesStereoFloatWavOfInputPlusTail)
{
    // The same sine, at 0.25 of full scale, goes on every channel of the 1000-frame input.
    const auto c = GetParam();
    constexpr size_t frames = 1000;
    std::vector<std::vector<float>> input ((size_t)c.channels, std::vector<float> (frames));
    for (size_t i = 0; i < frames; ++i)
        for (auto& channel : input)
            channel[i] = 0.25f * (float)std::sin (0.05 * (double)i);

    const auto in = testFile ("in.wav");
    const auto out = testFile ("out.wav");
    writeFile (in, pcm16WavBytes (input, c.sampleRate));

    const auto summary = hostJson ({"render", bundlePath(), in, out, "--block", c.blocks, "--tail", "0.01", "--json"});
    // The tail is rounded to whole frames. At 44100 Hz it adds 441 frames, 1441 in all. At 22050
    // Hz, 220.5 rounds away from zero to 221, giving 1221.
    const auto expectedFrames = frames + (size_t)std::lround (0.01 * c.sampleRate);
    EXPECT_EQ (summary["frames"].number(), (double)expectedFrames);
    EXPECT_EQ (summary["sourceChannels"].number(), (double)c.channels);
    // Even a one-channel file is fed to both inputs, so the plug-in always sees two.
    EXPECT_EQ (summary["inputChannels"].number(), 2.0); // a mono file is fed to both inputs
    EXPECT_EQ (summary["nonFinite"].number(), 0.0);

    const auto wav = readWav (out);
    // Whatever the input's format, the output is 32-bit IEEE float (format tag 3).
    EXPECT_EQ (wav.formatTag, 3);
    EXPECT_EQ (wav.bitsPerSample, 32);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, c.sampleRate);
    EXPECT_EQ (wav.frames(), expectedFrames);
    for (const auto& channel : wav.samples)
        for (auto x : channel)
            ASSERT_TRUE (std::isfinite (x));
}

// Test names such as "Mono_44100Hz_Blocks_512" and "Stereo_22050Hz_Blocks_64_100_7_1". The commas
// are replaced because a googletest name may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Layouts, HostRender,
                          ::testing::Values (RenderCase{1, 44100, "512"}, RenderCase{2, 48000, "512"},
                                             RenderCase{1, 96000, "1"}, RenderCase{2, 22050, "64,100,7,1"}),
                          [] (const ::testing::TestParamInfo<RenderCase>& param)
                          {
                              std::string blocks = param.param.blocks;
                              for (auto& c : blocks)
                                  if (c == ',')
                                      c = '_';
                              return (param.param.channels == 1 ? std::string ("Mono") : std::string ("Stereo")) + "_" +
                                     std::to_string (param.param.sampleRate) + "Hz_Blocks_" + blocks;
                          });

TEST (HostRenderSignals, GeneratedInputsHaveTheirLengthAndRate)
{
    // Extra options for the generated input, and the output's expected rate and frame count.
    struct Case
    {
        std::vector<std::string> args;
        double rate;
        double frames;
    };
    // The rate is 48000 where none is given. An impulse is one frame, plus 0.5 × 48000 = 24000
    // tail frames. Without --tail the impulse gives one frame, so no tail frames are added there.
    // 0.25 s of noise at 96 kHz is 24000 frames, and a 0.1 s sine plus a 0.1 s tail at 48 kHz is
    // 4800 + 4800.
    const Case cases[] = {
        {{"--impulse", "--tail", "0.5"}, 48000, 1 + 24000},
        {{"--impulse", "--channels", "1", "--rate", "44100"}, 44100, 1},
        {{"--noise", "0.25", "--seed", "7", "--rate", "96000"}, 96000, 24000},
        {{"--sine", "1000,0.1", "--tail", "0.1"}, 48000, 9600},
    };

    for (const auto& c : cases)
    {
        // Every case reuses one output file, overwriting the previous case's render.
        const auto out = testFile ("out.wav");
        std::vector<std::string> args{"render", bundlePath(), out, "--json"};
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto summary = hostJson (args);
        EXPECT_EQ (summary["frames"].number(), c.frames) << c.args[0];
        const auto wav = readWav (out);
        EXPECT_EQ (wav.sampleRate, (int)c.rate) << c.args[0];
        EXPECT_EQ ((double)wav.frames(), c.frames) << c.args[0];
    }
}

TEST (HostRenderSignals, RenderingTwiceGivesIdenticalFiles)
{
    const auto first = testFile ("first.wav");
    const auto second = testFile ("second.wav");
    // Uneven block sizes, a plain --set and a timed --set-at all run twice. Byte-identical files
    // then show that the noise is the same on each run, with no --seed given, and that the timed
    // change lands at the same frame.
    const std::vector<std::string> options{"--noise", "0.3",   "--block", "256,77,1024", "--tail",
                                           "0.2",     "--set", "decay=4", "--set-at",    "0.1:mix=50"};
    auto args = std::vector<std::string>{"render", bundlePath(), first};
    args.insert (args.end(), options.begin(), options.end());
    hostOk (args);
    args[2] = second;
    hostOk (args);

    const auto a = readFile (first);
    // More than a 44-byte header, so the files being equal also means their audio is equal.
    EXPECT_GT (a.size(), 44u);
    EXPECT_TRUE (a == readFile (second));
}

TEST (HostRenderSignals, ASetAtTimeThatWouldNeverApplyIsAnError)
{
    // An impulse with 0.5 s of tail at 48 kHz is 24001 frames in blocks of 512: the last block
    // starts at frame 23552 (0.490667 s). A change applies at the first block that starts at or
    // after its time, so one after 0.490667 s would never apply.
    struct Case
    {
        const char* time;
        const char* error; // nullptr: the change applies
    };
    // 24001 / 48000 ≈ 0.500021 s is the render's length, and 23552 / 48000 ≈ 0.490667 s is where
    // its last block starts. So 0.49 applies at that block, 0.495 falls after that block's start,
    // and 0.5001 and 600 lie past the end.
    const Case cases[] = {
        {"0.49", nullptr},
        {"0.495",
         "--set-at time 0.495 s would never apply: it comes after the start of the render's last block (0.490667 s; "
         "the render is 0.500021 s, 24001 frames)"},
        {"0.5001", "--set-at time 0.5001 s is at or after the end of the render (0.500021 s, 24001 frames)"},
        {"600", "--set-at time 600 s is at or after the end of the render (0.500021 s, 24001 frames)"},
    };
    // The same render with no change, used as the reference for the case that applies.
    const auto plain = testFile ("plain.wav");
    hostOk ({"render", bundlePath(), plain, "--impulse", "--tail", "0.5"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.time);
        const auto out = testFile ("set-at.wav");
        // The file from the previous case is deleted first, so a refused case's check that no file
        // was written is not fooled by it.
        std::remove (out.c_str());
        const auto r = runHost ({"render", bundlePath(), out, "--impulse", "--tail", "0.5", "--set-at",
                                 std::string (c.time) + ":outputGain=-24"});
        if (c.error == nullptr)
        {
            EXPECT_EQ (r.exitCode, 0) << describe (r);
            // Quieter from the last block on (the gain glides to its new value), identical before it.
            const auto changed = readWav (out);
            const auto unchanged = readWav (plain);
            ASSERT_EQ (changed.frames(), unchanged.frames());
            // Frame 23551 is the last frame before the last block, so it must match exactly: the
            // change cannot reach earlier samples.
            EXPECT_EQ (changed.samples[0][23551], unchanged.samples[0][23551]);
            // The gain glides over 20 ms: in the render's last 2 ms it is more than 3 dB down.
            EXPECT_LT (levelDb (changed, 23905.0 / 48000.0, 0.002),
                       levelDb (unchanged, 23905.0 / 48000.0, 0.002) - 3.0);
        }
        else
        {
            // A refused time gives exit 1, exactly one line on stderr, and no output file.
            EXPECT_EQ (r.exitCode, 1) << describe (r);
            EXPECT_NE (r.err.find (c.error), std::string::npos) << describe (r);
            EXPECT_EQ (lines (r.err).size(), 1u) << describe (r);
            EXPECT_FALSE (std::filesystem::exists (out));
        }
    }
}

namespace
{
// Appends the low count bytes of value, least significant first. For example, 48000 with count 4
// gives 0x80 0xBB 0x00 0x00.
void putLe (std::string& bytes, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes += (char)((value >> (8 * i)) & 0xff);
}

// A WAV file's bytes: a fmt chunk (plain, or WAVE_FORMAT_EXTENSIBLE with the format as its
// sub-format) and a data chunk holding `data`.
std::string wavFile (int format, int bits, int channels, int rate, const std::string& data, bool extensible = false)
{
    // The fmt chunk in order: format tag, channels, rate, bytes per second, bytes per frame and
    // bits. 48 kHz stereo 32-bit gives 384000 bytes per second and 8 bytes per frame.
    std::string fmt;
    putLe (fmt, extensible ? 0xfffe : (std::uint64_t)format, 2);
    putLe (fmt, (std::uint64_t)channels, 2);
    putLe (fmt, (std::uint64_t)rate, 4);
    putLe (fmt, (std::uint64_t) (rate * channels * bits / 8), 4);
    putLe (fmt, (std::uint64_t) (channels * bits / 8), 2);
    putLe (fmt, (std::uint64_t)bits, 2);
    // The extensible form adds the extension size 22, the valid bits, the channel mask and the
    // 16-byte sub-format. The sub-format's first two bytes carry the format, and fourteen fixed
    // bytes complete it.
    if (extensible)
    {
        putLe (fmt, 22, 2);
        putLe (fmt, (std::uint64_t)bits, 2);
        putLe (fmt, channels == 2 ? 3 : 4, 4); // the channel mask
        putLe (fmt, (std::uint64_t)format, 2);
        fmt += std::string ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    // The RIFF size counts everything after itself: "WAVE", an 8-byte chunk header plus the fmt
    // body, and an 8-byte chunk header plus the data. A 16-byte fmt with 64 data bytes gives 4 + 8
    // + 16 + 8 + 64 = 100.
    std::string bytes = "RIFF";
    putLe (bytes, 4 + 8 + fmt.size() + 8 + data.size(), 4);
    bytes += "WAVEfmt ";
    putLe (bytes, fmt.size(), 4);
    bytes += fmt + "data";
    putLe (bytes, data.size(), 4);
    return bytes + data;
}

// The file as a streaming writer leaves it: the RIFF and data sizes 0xFFFFFFFF.
std::string streamed (std::string wav)
{
    // The data size is the four bytes after the first "data" in the file, and the RIFF size is at
    // offset 4. Both become 0xFFFFFFFF, leaving the reader to find the length from the file
    // itself.
    const auto data = wav.find ("data");
    wav.replace (4, 4, "\xff\xff\xff\xff");
    wav.replace (data + 4, 4, "\xff\xff\xff\xff");
    return wav;
}
} // namespace

TEST (HostRenderInputs, StreamedAnd64BitFloatWavsRenderAsTheirPlainEquivalents)
{
    // Each file holds the same samples as its plain equivalent, so the renders are identical.
    constexpr int frames = 4800;
    // The same samples are written three ways: as 32-bit float bytes, as 64-bit float bytes, and
    // through pcm16WavBytes as 16-bit PCM for the streamed 16-bit cases.
    std::vector<float> left (frames), right (frames);
    std::string floats, doubles;
    for (int i = 0; i < frames; ++i)
    {
        left[(size_t)i] = 0.4f * (float)std::sin (0.05 * i);
        right[(size_t)i] = 0.3f * (float)std::cos (0.021 * i);
        for (const auto x : {left[(size_t)i], right[(size_t)i]})
        {
            std::uint32_t bits32;
            std::memcpy (&bits32, &x, 4);
            putLe (floats, bits32, 4);
            // Widening a float to double is exact, so the 64-bit file holds exactly the values of
            // the 32-bit one and must render identically.
            const auto wide = (double)x;
            std::uint64_t bits64;
            std::memcpy (&bits64, &wide, 8);
            putLe (doubles, bits64, 8);
        }
    }
    const auto pcm16 = pcm16WavBytes ({left, right}, 48000);
    const auto float32 = wavFile (3, 32, 2, 48000, floats);

    struct Case
    {
        const char* what;
        std::string bytes;
        std::string equivalent;
    };
    // Each streamed file is compared with itself before streaming. The extra byte forms a partial
    // frame, which must be dropped. The 64-bit files are compared with the 32-bit float file.
    const Case cases[] = {
        {"streamed 16-bit", streamed (pcm16), pcm16},
        {"streamed 16-bit with a partial last frame", streamed (pcm16) + "\x01", pcm16},
        {"streamed 32-bit float", streamed (float32), float32},
        {"64-bit float", wavFile (3, 64, 2, 48000, doubles), float32},
        {"extensible 64-bit float", wavFile (3, 64, 2, 48000, doubles, true), float32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto in = testFile ("in.wav");
        const auto reference = testFile ("reference.wav");
        writeFile (in, c.bytes);
        writeFile (reference, c.equivalent);
        const auto out = testFile ("out.wav");
        const auto expected = testFile ("expected.wav");
        const auto summary = hostJson ({"render", bundlePath(), in, out, "--tail", "0.1", "--json"});
        // 4800 input frames plus 0.1 × 48000 = 4800 tail frames, so 9600.
        EXPECT_EQ (summary["frames"].number(), frames + 4800.0);
        hostOk ({"render", bundlePath(), reference, expected, "--tail", "0.1"});
        // A whole-file byte comparison, so headers and every sample must match.
        EXPECT_TRUE (readFile (out) == readFile (expected));
    }
}

//==============================================================================
class HostStateRoundTrip : public ::testing::TestWithParam<const char*>
{
};

TEST_P (HostStateRoundTrip, SaveThenLoadIntoAFreshInstanceGivesIdenticalBytes)
{
    const std::string format = GetParam();
    const auto saved = testFile ("saved.state");
    const auto again = testFile ("again.state");

    // Two non-default values, decay and pageNum, are written, so the saved bytes differ from a
    // fresh instance's.
    hostOk ({"state", "save", bundlePath(), saved, "--format", format, "--set", "decay=4", "--set", "pageNum=1"});
    // A new process loads the saved file and saves again without changing anything; identical
    // bytes show that nothing is lost or changed on the way.
    hostOk ({"state", "load", bundlePath(), saved, "--format", format, "--save", again});

    const auto first = readFile (saved);
    EXPECT_FALSE (first.empty());
    EXPECT_TRUE (first == readFile (again)) << "saved " << first.size() << " bytes, then " << readFile (again).size();
}

// The formats double as the test names, "host" and "component".
INSTANTIATE_TEST_SUITE_P (Formats, HostStateRoundTrip, ::testing::Values ("host", "component"),
                          [] (const ::testing::TestParamInfo<const char*>& param)
                          { return std::string (param.param); });

TEST (HostState, LoadRestoresTheValuesSetBeforeSaving)
{
    // Each value travels host -> plug-in -> saved bytes -> a fresh instance -> host, through VST3.
    struct Case
    {
        std::vector<std::string> args;
        const char* id;
        double number;    // the expected plain value ...
        const char* text; // ... or, for a list parameter, the expected name
    };
    // A value can be named by ID or display name, and the choice by entry name or by index (5 is
    // "Bright Hall L"). The bypass is found only by its name, because it has no ID in the table.
    const Case cases[] = {
        {{"--set", "decay=4"}, "decay", 4.0, nullptr},
        {{"--set", "Decay=7.5"}, "decay", 7.5, nullptr},               // by display name
        {{"--set", "dampingHiMult=1"}, "dampingHiMult", 1.0, nullptr}, // the ends of the range
        {{"--set", "inputGain=-24"}, "inputGain", -24.0, nullptr},
        {{"--set", "decay=20"}, "decay", 20.0, nullptr},
        {{"--set", "lateLvl=0.5"}, "lateLvl", 0.5, nullptr},
        {{"--set", "pageNum=1"}, "pageNum", 1.0, nullptr},
        {{"--set", "verbAlgo=Palace L"}, "verbAlgo", 0.0, "Palace L"},
        {{"--set", "verbAlgo=5"}, "verbAlgo", 0.0, "Bright Hall L"},
        {{"--algorithm", "Cathedral M"}, "verbAlgo", 0.0, "Cathedral M"},
        {{"--algorithm", "0"}, "verbAlgo", 0.0, "Concert Hall S"},
        {{"--set", "Bypass=On"}, "Bypass", 0.0, "On"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[1]);
        const auto file = testFile ("values.state");
        std::vector<std::string> args{"state", "save", bundlePath(), file};
        args.insert (args.end(), c.args.begin(), c.args.end());
        hostOk (args);

        // --ids lets the loaded listing report string IDs, so a case can be found by ID.
        const auto loaded = hostJson ({"state", "load", bundlePath(), file, "--json", "--ids", allIds()});
        const auto& parameters = loaded["parameters"];
        const Json* p = nullptr;
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i]["id"].string() == c.id || parameters[i]["name"].string() == c.id)
                p = &parameters[i];
        ASSERT_NE (p, nullptr);

        // A choice or the bypass reports its value as text, "Palace L" or "On". Other parameters
        // report a number, checked to within 1e-4.
        if (c.text != nullptr)
            EXPECT_EQ ((*p)["value"].string(), c.text);
        else
            EXPECT_NEAR ((*p)["value"].number(), c.number, 1.0e-4);
    }
}

//==============================================================================
TEST (HostEditor, OpensAt800By400ThroughTheVst3BoundaryAndCloses)
{
    // No display is needed for this: the size comes back through the VST3 view without drawing
    // anything.
    const auto editor = hostJson ({"editor", bundlePath(), "--json"});
    EXPECT_EQ (editor["width"].number(), 800.0);
    EXPECT_EQ (editor["height"].number(), 400.0);
}

TEST (HostEditor, PngSnapshotUnderXvfbShowsThePaintedEditor)
{
    // The test needs xvfb-run to give the tool a display. Without it the test is skipped, not
    // failed.
    const std::string xvfbRun = "/usr/bin/xvfb-run";
    if (::access (xvfbRun.c_str(), X_OK) != 0)
        GTEST_SKIP() << "xvfb-run is not installed";

    const auto png = testFile ("editor.png");
    std::remove (png.c_str());
    // -a picks a free display number, so parallel tests do not clash. -s passes the server a
    // 1280×1024 screen at depth 24, large enough for the 800×400 editor.
    const auto r = runProcess (
        xvfbRun, {"-a", "-s", "-screen 0 1280x1024x24", SELVANE_HOST_PATH, "editor", bundlePath(), "--png", png});
    ASSERT_EQ (r.exitCode, 0) << describe (r);

    const auto bytes = readFile (png);
    ASSERT_GT (bytes.size(), 24u);
    // A PNG file begins with a fixed 8-byte signature; anything else is not a PNG.
    EXPECT_EQ (bytes.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
    // Reads four bytes most significant first, as PNG stores integers. Offsets 16 and 20 are the
    // IHDR width and height, after the 8-byte signature and the chunk's 4-byte length and 4-byte
    // type.
    auto bigEndian = [&bytes] (size_t at)
    {
        return (unsigned)(unsigned char)bytes[at] << 24 | (unsigned)(unsigned char)bytes[at + 1] << 16 |
               (unsigned)(unsigned char)bytes[at + 2] << 8 | (unsigned)(unsigned char)bytes[at + 3];
    };
    EXPECT_EQ (bigEndian (16), 800u); // IHDR width
    EXPECT_EQ (bigEndian (20), 400u); // IHDR height
    // A window read back before the plug-in painted is one flat colour, which compresses to a
    // couple of kilobytes; the painted editor does not.
    EXPECT_GT (bytes.size(), 20000u);
}

TEST (HostEditor, OpensOnThePageAlgorithmAndValuesGiven)
{
    // The --json run needs no display and checks that the tool accepts page, algorithm and value
    // together. The pictures below need xvfb-run.
    const auto editor =
        hostJson ({"editor", bundlePath(), "--json", "--page", "1", "--algorithm", "Palace S", "--set", "decay=3"});
    EXPECT_EQ (editor["width"].number(), 800.0);

    const std::string xvfbRun = "/usr/bin/xvfb-run";
    if (::access (xvfbRun.c_str(), X_OK) != 0)
        GTEST_SKIP() << "xvfb-run is not installed";

    // Page 1 shows Space Size among its knobs: each picture differs from the others.
    const std::vector<std::vector<std::string>> options{
        {"--page", "0"}, {"--page", "1"}, {"--page", "1", "--set", "roomSize=0"}};
    std::vector<std::string> pictures;
    for (const auto& option : options)
    {
        // Each picture gets its own file, numbered by how many pictures came before.
        const auto png = testFile ("editor-" + std::to_string (pictures.size()) + ".png");
        std::vector<std::string> args{
            "-a", "-s", "-screen 0 1280x1024x24", SELVANE_HOST_PATH, "editor", bundlePath(), "--png", png};
        args.insert (args.end(), option.begin(), option.end());
        const auto r = runProcess (xvfbRun, args);
        ASSERT_EQ (r.exitCode, 0) << describe (r);
        pictures.push_back (readFile (png));
        ASSERT_GT (pictures.back().size(), 20000u);
    }
    EXPECT_NE (pictures[0], pictures[1]);
    EXPECT_NE (pictures[1], pictures[2]);
}

TEST (HostEditor, PngWithoutADisplayIsAnErrorNotACrash)
{
    // env -u removes DISPLAY from the tool's environment, so the tool must fail with exit 1 and
    // its message instead of crashing in the windowing code.
    const auto r = runProcess (
        "/usr/bin/env", {"-u", "DISPLAY", SELVANE_HOST_PATH, "editor", bundlePath(), "--png", testFile ("editor.png")});
    ASSERT_FALSE (r.crashed()) << describe (r);
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_NE (r.err.find ("needs an X display"), std::string::npos) << describe (r);
}

//==============================================================================
TEST (HostErrors, BadInputsGiveOneLineOnStderrAndANonZeroExit)
{
    // Fixtures: a text file posing as a WAV, a WAV with a header only, a three-channel WAV, a
    // bundle directory with a library that is no plug-in, and a text file posing as a state.
    const auto text = workFile ("not-audio.wav");
    writeFile (text, "this is not audio\n");
    const auto headerOnly = workFile ("header-only.wav");
    // Only the first 12 bytes of a real WAV: the RIFF tag, its size and "WAVE", with no chunks
    // after them.
    writeFile (headerOnly, pcm16WavBytes ({{0.0f}}, 48000).substr (0, 12));
    const auto threeChannels = workFile ("three-channels.wav");
    writeFile (threeChannels, pcm16WavBytes ({{0.1f}, {0.2f}, {0.3f}}, 48000));
    const auto fakeBundle = workFile ("Fake.vst3");
    ::mkdir (fakeBundle.c_str(), 0755);
    ::mkdir ((fakeBundle + "/Contents").c_str(), 0755);
    ::mkdir ((fakeBundle + "/Contents/x86_64-linux").c_str(), 0755);
    // The library file starts like an ELF file but holds only text, so it cannot be loaded as a
    // module.
    writeFile (fakeBundle + "/Contents/x86_64-linux/Fake.so", "\x7f"
                                                              "ELF but not really");

    // A WAV cut off after 500 of the 1000 frames its header declares, a folder, and states the
    // plug-in does not read: random bytes, nothing, another plug-in's state (JUCE's binary XML
    // under another root), this plug-in's host-format state given as a component chunk, and a
    // host-format state holding no component chunk.
    const auto cutShort = workFile ("cut-short.wav");
    const std::vector<float> thousandFrames (1000, 0.1f);
    // A 44-byte header plus 500 stereo 16-bit frames of 4 bytes each: 2044 bytes, while the header
    // still declares 1000 frames.
    writeFile (cutShort, pcm16WavBytes ({thousandFrames, thousandFrames}, 48000).substr (0, 44 + 500 * 4));
    const auto folder = freshFolder (workFile ("a-folder"));
    const auto randomState = workFile ("random.state");
    std::string noise;
    for (unsigned i = 0; i < 512; ++i)
        noise += (char)((i * 2654435761u) >> 13);
    writeFile (randomState, noise);
    const auto emptyState = workFile ("empty.state");
    writeFile (emptyState, "");
    const auto otherPluginState = workFile ("other-plugin.state");
    // JUCE's binary XML around another root element: the envelope is valid, but its content is not
    // this plug-in's.
    writeFile (otherPluginState, juceBinaryXml ("<OTHERPLUGIN gain=\"0.5\"/>"));
    const auto hostFormatState = workFile ("host-format.state");
    // A real host-format state from the tool, later offered as a component chunk to draw the hint
    // to use --format host.
    hostOk ({"state", "save", bundlePath(), hostFormatState});
    const auto hostStateWithoutChunk = workFile ("host-state-without-chunk.state");
    // A host state whose component element holds nothing.
    writeFile (hostStateWithoutChunk, juceBinaryXml ("<VST3PluginState><IComponent/></VST3PluginState>"));

    // WAVs in formats the tool does not read, at rates outside its range, declaring more frames
    // than it takes; and names that cannot be read: a link to itself and a path through a file.
    const auto adpcm = workFile ("adpcm.wav");
    // ADPCM, 16-bit float and 12-bit PCM, none of which is in the list of formats the tool reads.
    writeFile (adpcm, wavFile (2, 4, 2, 48000, std::string (64, '\0')));
    const auto float16 = workFile ("float16.wav");
    writeFile (float16, wavFile (3, 16, 2, 48000, std::string (64, '\0')));
    const auto pcm12 = workFile ("pcm12.wav");
    writeFile (pcm12, wavFile (1, 12, 1, 48000, std::string (64, '\0')));
    const auto rate4000 = workFile ("rate-4000.wav");
    // 4000 and 400000 Hz lie just outside the accepted 8000 to 384000 Hz.
    writeFile (rate4000, pcm16WavBytes ({{0.1f}}, 4000));
    const auto rate400000 = workFile ("rate-400000.wav");
    writeFile (rate400000, pcm16WavBytes ({{0.1f}}, 400000));
    const auto tooLong = workFile ("too-long.wav");
    auto tooLongBytes = pcm16WavBytes ({{0.1f}}, 48000);
    tooLongBytes.replace (40, 4, std::string ("\x02\x00\x00\x10", 4)); // (2^27 + 1) mono 16-bit frames
    writeFile (tooLong, tooLongBytes);
    const auto loop = workFile ("loop");
    std::filesystem::remove (loop);
    // A link named "loop" that points at itself, so opening it fails with "Too many levels of
    // symbolic links".
    std::filesystem::create_symlink ("loop", loop);

    const auto b = bundlePath();
    const auto out = workFile ("errors-out.wav");
    const auto missing = workFile ("does-not-exist");
    // The end of the unknown-format message, checked in full only for the first format case.
    const std::string formats = "; it reads integer PCM of 8, 16, 24 or 32 bits and float of 32 or 64 bits";

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Exit 1 for files, bundles and values the tool or the plug-in cannot use, including values
    // outside a parameter's range. Exit 2 for a bad command line, including option values the tool
    // refuses, such as a tail of -1. The too-long render is 384000 × 600 + 1 = 230400001 frames,
    // above 2^27 = 134217728.
    const Case cases[] = {
        {{"info", missing}, 1, "no such plug-in bundle"},
        {{"info", fakeBundle}, 1, "not a VST3 plug-in bundle"},
        {{"info", text}, 1, "not a VST3 plug-in bundle"},
        {{"render", missing, out, "--impulse"}, 1, "no such plug-in bundle"},
        {{"render", b, text, out}, 1, "is not a WAV file"},
        {{"render", b, headerOnly, out}, 1, "is not a WAV file"},
        {{"render", b, missing, out}, 1, "no such file"},
        {{"render", b, threeChannels, out}, 1, "has 3 channels"},
        {{"render", b, cutShort, out}, 1, "is cut short: its header declares 1000 frames, the file holds 500"},
        {{"render", b, folder, out}, 1, "cannot read input " + folder + ": it is a directory"},
        {{"render", b, folder, "--impulse"}, 1, "cannot write " + folder + ": it is a directory"},
        {{"render", b, adpcm, out},
         1,
         adpcm + " has a sample format the tool does not read (format 0x0002, 4 bits)" + formats},
        {{"render", b, float16, out}, 1, "has a sample format the tool does not read (format 0x0003, 16 bits)"},
        {{"render", b, pcm12, out}, 1, "has a sample format the tool does not read (format 0x0001, 12 bits)"},
        {{"render", b, rate4000, out},
         1,
         rate4000 + " has an unsupported sample rate: 4000 Hz, outside 8000 to 384000 Hz"},
        {{"render", b, rate400000, out}, 1, "has an unsupported sample rate: 400000 Hz, outside 8000 to 384000 Hz"},
        {{"render", b, tooLong, out}, 1, tooLong + " is too long: 134217729 frames, at most 134217728"},
        {{"render", b, out, "--impulse", "--rate", "384000", "--tail", "600"},
         1,
         "the render is too long: 230400001 frames (input and tail), at most 134217728"},
        {{"render", b, loop, out}, 1, "cannot read input " + loop + ": Too many levels of symbolic links"},
        {{"render", b, text + "/in.wav", out}, 1, "cannot read input " + text + "/in.wav: Not a directory"},
        {{"info", loop}, 1, "cannot read plug-in bundle " + loop + ": Too many levels of symbolic links"},
        {{"render", text + "/Selvane.vst3", out, "--impulse"},
         1,
         "cannot read plug-in bundle " + text + "/Selvane.vst3: Not a directory"},
        {{"state", "load", b, loop}, 1, "cannot read state file " + loop + ": Too many levels of symbolic links"},
        {{"render", b, out, "--impulse", "--set", "decay=999"}, 1, "value 999 for 'decay' is out of range (0.1 to 20)"},
        {{"render", b, out, "--impulse", "--set", "mix=-50"}, 1, "value -50 for 'mix' is out of range (0 to 100)"},
        {{"render", b, out, "--impulse", "--set", "dampingHiMult=1.2"}, 1, "is out of range (0.2 to 1)"},
        {{"render", b, out, "--impulse", "--set", "inputGain=-1e6"}, 1, "is out of range (-24 to 24)"},
        {{"render", b, out, "--impulse", "--set-at", "0.5:mix=101"}, 1, "value 101 for 'mix' is out of range"},
        {{"state", "save", b, out, "--set", "decay=0.05"}, 1, "is out of range (0.1 to 20)"},
        {{"render", b, out, "--impulse", "--algorithm", "24"}, 1, "Palace L; or an index from 0 to 23)"},
        {{"render", b, out, "--impulse", "--set", "noSuchParameter=1"}, 1, "unknown parameter ID 'noSuchParameter'"},
        {{"render", b, out, "--impulse", "--set", "decay=abc"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "decay="}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "decay=4x"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=Garage"},
         1,
         "unknown value 'Garage' for 'verbAlgo' (one of: Concert Hall S, Concert Hall M,"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=24"}, 1, "out of range"},
        {{"render", b, out, "--impulse", "--algorithm", "Nowhere Hall"},
         1,
         "unknown algorithm 'Nowhere Hall' (one of: Concert Hall S, Concert Hall M,"},
        {{"render", b, missing + "/sub/out.wav", "--impulse"}, 1, "cannot write"},
        {{"state", "load", b, text}, 1, "not a VST3 host state file"},
        {{"state", "load", b, missing}, 1, "cannot read state file"},
        {{"state", "load", b, folder}, 1, "cannot read state file " + folder + ": it is a directory"},
        {{"state", "save", b, missing + "/sub/x.state"}, 1, "cannot write"},
        {{"state", "save", b, out, "--set", "decay=slow"}, 1, "is not a number"},
        {{"state", "load", b, randomState, "--format", "component"}, 1, randomState + " is not a Selvane state"},
        {{"state", "load", b, emptyState, "--format", "component"}, 1, emptyState + " is not a Selvane state"},
        {{"state", "load", b, otherPluginState, "--format", "component"}, 1, "is not a Selvane state"},
        {{"state", "load", b, hostFormatState, "--format", "component"},
         1,
         "is not a Selvane state in the component format (it is a host state: use --format host)"},
        {{"state", "load", b, hostStateWithoutChunk}, 1, "is a host state, but not a Selvane state"},
        {{"editor", fakeBundle}, 1, "not a VST3 plug-in bundle"},
        {{"editor", b, "--algorithm", "Nowhere Hall"}, 1, "unknown algorithm 'Nowhere Hall'"},
        {{"editor", b, "--set", "mix=101"}, 1, "value 101 for 'mix' is out of range (0 to 100)"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"render", b, out, "--impulse", "--bogus"}, 2, "unknown option --bogus"},
        {{"render", b, out, "--impulse", "--noise", "1"}, 2, "only one of"},
        {{"render", b}, 2, "usage:"},
        {{"state", "rename", b, out}, 2, "unknown state command"},
        {{}, 2, "usage:"},
        // Option values the tool itself refuses make a bad command line, as an unknown option does.
        {{"render", b, out, "--impulse", "--set", "decay"}, 2, "expected ID=VALUE, got 'decay'"},
        {{"render", b, out, "--impulse", "--set", "=4"}, 2, "expected ID=VALUE, got '=4'"},
        {{"render", b, out, "--impulse", "--set-at", "0.1:mix"}, 2, "expected T:ID=VALUE, got '0.1:mix'"},
        {{"render", b, out, "--impulse", "--set-at", "soon:mix=1"}, 2, "time 'soon' is not a number"},
        {{"render", b, out, "--impulse", "--tail", "abc"}, 2, "tail 'abc' is not a number"},
        {{"render", b, out, "--impulse", "--tail", "-1"}, 2, "tail -1 is out of range (0 to 600 seconds)"},
        {{"render", b, out, "--impulse", "--block", "0"}, 2, "block size 0 is out of range (1 to 65536)"},
        {{"render", b, out, "--impulse", "--block", "65537"}, 2, "block size 65537 is out of range"},
        {{"render", b, out, "--impulse", "--block", "2.5"}, 2, "block size '2.5' is not a whole number"},
        {{"render", b, out, "--impulse", "--rate", "44.1k"}, 2, "sample rate '44.1k' is not a number"},
        {{"render", b, out, "--impulse", "--rate", "7999"}, 2, "sample rate 7999 is out of range"},
        {{"render", b, out, "--impulse", "--rate", "400000"}, 2, "sample rate 400000 is out of range"},
        {{"render", b, out, "--impulse", "--channels", "3"}, 2, "channel count 3 is out of range (1 to 2)"},
        {{"render", b, out, "--sine", "30000,1"}, 2, "sine frequency 30000 is out of range"},
        {{"render", b, out, "--sine", "440"}, 2, "--sine expects HZ,SECONDS, got '440'"},
        {{"render", b, out, "--noise", "1", "--seed", "-1"}, 2, "seed -1 is out of range"},
        {{"state", "save", b, out, "--format", "vst2"}, 2, "unknown state format 'vst2' (host or component)"},
        {{"state", "load", b, text, "--format", "xml"}, 2, "unknown state format 'xml'"},
        {{"editor", b, "--page", "2"}, 2, "page 2 is out of range (0 to 1)"},
        {{"editor", b, "--page", "first"}, 2, "page 'first' is not a whole number"},
        {{"conform", b, "--check", "bogus"}, 2, "unknown check 'bogus' (see conform --list)"},
        {{"conform", b, "--rate", "1000"}, 2, "sample rate 1000 is out of range (8000 to 384000)"},
        {{"conform", b, "--seconds", "0"}, 2, "--seconds is out of range (above 0, at most 600)"},
    };

    for (const auto& c : cases)
    {
        std::string command;
        for (const auto& a : c.args)
            command += a + " ";
        SCOPED_TRACE (command);

        const auto r = runHost (c.args);
        // A crash or timeout fails the case at once, because its exit code and output would mean
        // nothing.
        ASSERT_FALSE (r.crashed()) << describe (r);
        EXPECT_EQ (r.exitCode, c.exitCode) << describe (r);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << describe (r);
        // Every error is one line, an empty command line's too. Debug builds of JUCE log known
        // harmless assertions on stderr; they are not the tool's.
        size_t errorLines = 0;
        for (const auto& line : lines (r.err))
            if (line.rfind ("JUCE Assertion failure", 0) != 0)
                ++errorLines;
        EXPECT_EQ (errorLines, 1u) << describe (r);
        // An error prints nothing on stdout, so a script that reads the tool's output never takes
        // a message for data.
        EXPECT_TRUE (r.out.empty()) << describe (r);
    }
}

//==============================================================================
TEST (HostHelp, EachCommandsHelpPrintsItsOwnUsageOnStdoutAndExitsZero)
{
    const char* const commands[] = {"info", "render", "state", "editor", "conform"};
    struct Case
    {
        std::vector<std::string> args;
        const char* command; // whose usage is printed; nullptr: every command's
    };
    // A help flag anywhere on a command line wins over the rest. The bundle and files around it
    // are never opened, so "in.wav" need not exist.
    const Case cases[] = {
        {{"--help"}, nullptr},
        {{"info", "--help"}, "info"},
        {{"render", "--help"}, "render"},
        {{"render", bundlePath(), "in.wav", "out.wav", "--tail", "1", "-h"}, "render"},
        {{"state", "--help"}, "state"},
        {{"state", "save", "--help"}, "state"},
        {{"state", "load", bundlePath(), "x.state", "-h"}, "state"},
        {{"editor", "--help"}, "editor"},
        {{"conform", "--help"}, "conform"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[0] + " " + c.args.back());
        const auto r = runHost (c.args);
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_TRUE (r.err.empty()) << describe (r);
        EXPECT_NE (r.out.find ("Exit codes:"), std::string::npos) << describe (r);
        for (const auto* command : commands)
        {
            // A usage line begins with two spaces, the program name and the command. Top-level
            // help must show every command, and a command's help only its own.
            const auto shown = r.out.find ("  selvane-host " + std::string (command) + " ") != std::string::npos;
            EXPECT_EQ (shown, c.command == nullptr || c.command == std::string (command)) << command << "\n" << r.out;
        }
    }
}

//==============================================================================
TEST (HostBundles, ALinkToTheBundleOrItsNameWithATrailingSlashIsLoaded)
{
    // As a build is often installed: a link in a plug-in folder, under the bundle's name or another.
    const auto folder = freshFolder (testFile ("plugins"));
    // Two absolute links under different names, and a relative link to the second one, so that one
    // path goes through two links.
    const auto sameName = folder + "/Selvane.vst3";
    const auto otherName = folder + "/Selvane-dev.vst3";
    const auto chain = folder + "/Latest.vst3";
    std::filesystem::create_symlink (std::filesystem::absolute (bundlePath()), sameName);
    std::filesystem::create_symlink (std::filesystem::absolute (bundlePath()), otherName);
    std::filesystem::create_symlink ("Selvane-dev.vst3", chain);

    // Trailing slashes, "/." and "/Contents/.." must all resolve to the same bundle.
    for (const auto& bundle : {sameName, otherName, chain, otherName + "/", bundlePath() + "/", bundlePath() + "/.",
                               bundlePath() + "/Contents/.."})
    {
        SCOPED_TRACE (bundle);
        const auto r = runHost ({"info", bundle, "--json"});
        ASSERT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_EQ (Json::parse (r.out)["name"].string(), "Selvane");
    }

    // The same plug-in: a render through the link is the render through the bundle.
    const auto direct = testFile ("direct.wav");
    const auto linked = testFile ("linked.wav");
    // The same settings through the bundle and through a link must give byte-identical renders.
    hostOk ({"render", bundlePath(), direct, "--impulse", "--tail", "0.1", "--set", "decay=3"});
    hostOk ({"render", otherName, linked, "--impulse", "--tail", "0.1", "--set", "decay=3"});
    EXPECT_TRUE (readFile (direct) == readFile (linked));
}

// A bundle copied under another folder name (A.vst3 holding Selvane.so) was refused as "not a
// VST3 plug-in bundle": a host finds the module by the bundle's name, so the tool says which
// module it looked for and which it found. A copy under the bundle's own name loads.
TEST (HostBundles, ACopyUnderAnotherNameIsRefusedNamingTheModuleLookedFor)
{
    // One copy under a different folder name and one under the bundle's own name, each in its own
    // place, since both cannot sit in one folder under one name.
    const auto folder = freshFolder (testFile ("copies"));
    const auto renamed = folder + "/A.vst3";
    const auto ownName = folder + "/b/Selvane.vst3";
    std::filesystem::create_directories (folder + "/b");
    for (const auto& copy : {renamed, ownName})
        std::filesystem::copy (bundlePath(), copy, std::filesystem::copy_options::recursive);

    const auto r = runHost ({"info", renamed});
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_EQ (lines (r.err).size(), 1u) << describe (r);
    // The message gives the canonical path and the module it looked for, named after the folder
    // (A.so), and then the module actually present.
    EXPECT_NE (r.err.find ("looked for " + std::filesystem::canonical (renamed).string() +
                           "/Contents/x86_64-linux/A.so, found Selvane.so"),
               std::string::npos)
        << describe (r);

    const auto copied = runHost ({"info", ownName, "--json"});
    ASSERT_EQ (copied.exitCode, 0) << describe (copied);
    EXPECT_EQ (Json::parse (copied.out)["name"].string(), "Selvane");
}

// States that made JUCE's XML reader loop forever or overflow the stack, in the tool's own
// reading of a state file as in the plug-in's restore: refused at once.
TEST (HostErrors, StatesThatHungOrCrashedTheXmlReaderAreRefusedPromptly)
{
    // Each case pairs a name, used in the file name and the trace, with a state text from the
    // shared helpers.
    for (const auto& [name, text] : testhelpers::hostileStateTexts())
    {
        SCOPED_TRACE (name);
        // The binary XML envelope: magic, length (the text and its zero), the text, the zero.
        const auto length = static_cast<uint32_t> (text.size() + 1);
        std::string bytes = "VC2!";
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char> ((length >> shift) & 0xff);
        bytes += text;
        bytes += '\0';
        const auto file = workFile ("hostile-" + name + ".state");
        writeFile (file, bytes);

        const auto started = std::chrono::steady_clock::now();
        // The run is allowed 30 s, but the check below requires it to finish in under 10 s, so a
        // slow refusal fails even without a timeout.
        const auto r = runHost ({"state", "load", bundlePath(), file, "--format", "component"}, 30);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE (r.crashed()) << "signal " << r.signal << (r.timedOut ? ", timed out" : "");
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_NE (r.err.find ("is not a Selvane state"), std::string::npos) << r.err;
        EXPECT_LT (seconds, 10.0);
    }
}

// JUCE 7.0.5's VST3 wrapper read a section of its own off the end of every state before the
// plug-in saw it, trusting the size written there (a wrong one crashed the host or read outside
// the bytes) and the value tree inside (150 000 nested trees overflowed the stack, a claim of
// 2^31 - 1 elements grew without bound), and set the bypass from it even when the plug-in refused
// the rest. The build patches the wrapper; without the patch this test fails. Each file is the
// plug-in's own state (decay at 7 s) under a hostile section that would also set the bypass: it
// changes nothing. Under the section the wrapper writes, the same state loads with its bypass.
TEST (HostState, TheWrappersOwnSectionIsCheckedAndAppliedOnlyWithAStateThePluginTakes)
{
    // A component state written with decay 7, so the plug-in's own part differs from the default
    // of 2.5.
    const auto saved = testFile ("own.state");
    hostOk ({"state", "save", bundlePath(), saved, "--format", "component", "--set", "decay=7"});
    const auto chunk = readFile (saved);
    // More than the 31 fixed bytes at the end, so the size can be read below.
    ASSERT_GT (chunk.size(), 31u);
    uint64_t sectionSize = 0;
    for (size_t k = 0; k < 8; ++k)
        sectionSize |= uint64_t (static_cast<unsigned char> (chunk[chunk.size() - 23 + k])) << (8 * k);
    // The chunk ends with 31 fixed bytes after the section: these finish with the 8-byte
    // little-endian section size and the 15-byte tag "JUCEPrivateData".
    ASSERT_EQ (chunk.substr (chunk.size() - 15), "JUCEPrivateData");
    // The plug-in's own state is everything before the section and those 31 bytes. For a chunk of
    // N bytes whose section holds S, that is the first N - 31 - S bytes.
    const auto own = chunk.substr (0, chunk.size() - 31 - static_cast<size_t> (sectionSize));
    // Rebuilding the chunk from that part and a bypass-off section must give back the saved bytes
    // exactly, which proves the split before any hostile case is built on it.
    ASSERT_EQ (testhelpers::wrapperChunk (own, testhelpers::bypassSection (false)), chunk);

    // Every hostile case and, last, a well-formed section with the bypass on. Only the last case
    // is expected to be taken.
    auto cases = testhelpers::hostileWrapperChunks (own);
    cases.emplace_back ("the section the wrapper writes, bypass on",
                        testhelpers::wrapperChunk (own, testhelpers::bypassSection (true)));
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        const bool refused = name != cases.back().first;
        const auto file = testFile ("section.state");
        writeFile (file, bytes);

        const auto started = std::chrono::steady_clock::now();
        const auto r = runHost ({"state", "load", bundlePath(), file, "--format", "component", "--json"}, 60);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        ASSERT_FALSE (r.crashed()) << "signal " << r.signal << (r.timedOut ? ", timed out" : "");
        // Exit 0 even for a hostile section: a refused file is judged by its values, decay back at
        // 2.5 and bypass Off, showing that nothing of it was applied.
        ASSERT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_LT (seconds, 10.0);

        // Without --ids the parameters are looked up by display name, which also finds the bypass.
        std::map<std::string, const Json*> byName;
        const auto loaded = Json::parse (r.out);
        for (size_t i = 0; i < loaded["parameters"].size(); ++i)
            byName[loaded["parameters"][i]["name"].string()] = &loaded["parameters"][i];
        ASSERT_TRUE (byName.count ("Decay") == 1 && byName.count ("Bypass") == 1);
        EXPECT_NEAR ((*byName["Decay"])["value"].number(), refused ? 2.5 : 7.0, 1.0e-4);
        EXPECT_EQ ((*byName["Bypass"])["value"].string(), refused ? "Off" : "On");
    }
}

TEST (HostErrors, FilesTheUserMayNotReadSayPermissionDenied)
{
    // Root reads any file, so the tool runs here as the unprivileged user "nobody".
    const std::string setpriv = "/usr/bin/setpriv";
    // Only root can switch to another user, and as root every file would be readable, so without
    // both the test is skipped.
    if (::geteuid() != 0 || ::access (setpriv.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the tool as another user";
    auto asNobody = [&] (std::vector<std::string> args)
    {
        // setpriv sets the real and effective user and group IDs to 65534 and drops every
        // supplementary group, then runs the tool with the given arguments.
        args.insert (args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", SELVANE_HOST_PATH});
        return runProcess (setpriv, args);
    };
    // If that user cannot load the built bundle at all, for instance because it sits in a folder
    // they cannot enter, none of the cases below could be told apart.
    if (const auto r = asNobody ({"info", bundlePath()}); r.exitCode != 0)
        GTEST_SKIP() << "the user nobody cannot load the built bundle here\n" << describe (r);

    const auto folder = freshFolder (testFile ("unreadable"));
    ::chmod (folder.c_str(), 0755);
    const auto input = folder + "/in.wav";
    writeFile (input, pcm16WavBytes ({{0.1f}}, 48000));
    const auto state = folder + "/saved.state";
    hostOk ({"state", "save", bundlePath(), state});
    const auto lockedBundle = folder + "/Locked.vst3";
    const auto lockedModule = folder + "/Module.vst3";
    for (const auto& copy : {lockedBundle, lockedModule})
        std::filesystem::copy (bundlePath(), copy, std::filesystem::copy_options::recursive);
    // The module is renamed to match its bundle's name, so the tool reaches it and then meets its
    // 0600 mode.
    std::filesystem::rename (lockedModule + "/Contents/x86_64-linux/Selvane.so",
                             lockedModule + "/Contents/x86_64-linux/Module.so");
    for (const auto& file : {input, state, lockedModule + "/Contents/x86_64-linux/Module.so"})
        ::chmod (file.c_str(), 0600);
    ::chmod (lockedBundle.c_str(), 0700);

    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"render", bundlePath(), input, "/dev/null"}, "cannot read input " + input + ": Permission denied"},
        {{"state", "load", bundlePath(), state}, "cannot read state file " + state + ": Permission denied"},
        {{"info", lockedBundle}, "cannot read plug-in bundle " + lockedBundle + ": Permission denied"},
        {{"info", lockedModule},
         "cannot read plug-in bundle " + lockedModule + ": Contents/x86_64-linux/Module.so: Permission denied"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto r = asNobody (c.args);
        EXPECT_EQ (r.exitCode, 1) << describe (r);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << describe (r);
        EXPECT_EQ (lines (r.err).size(), 1u) << describe (r);
    }
}

//==============================================================================
// "--algorithm" loads the named row even when it is the entry a new instance already shows
// ("Concert Hall L", while its parameters hold their defaults, e.g. decay 2.5 s).
TEST (HostAlgorithm, LoadsTheNamedRowThenAppliesSetValues)
{
    struct Case
    {
        std::vector<std::string> args;
        std::map<std::string, double> expected;
    };
    // Concert Hall L's row holds decay 4, size 90, pre-delay 5, Damp Hi Freq 3000 and EQ Lo-Cut
    // 40, and index "2" names the same row. In the Cathedral L case, decay=3 comes before the row,
    // so the row's 6.8 replaces it, while roomSize=20 comes after and stays. In the last case, the
    // row named by verbAlgo replaces Palace S, and the decay set after it stays.
    const Case cases[] = {
        {{"--algorithm", "Concert Hall L"},
         {{"decay", 4.0}, {"roomSize", 90.0}, {"preDelay", 5.0}, {"dampingHiFreq", 3000.0}, {"eqLoCut", 40.0}}},
        {{"--algorithm", "2"}, {{"decay", 4.0}, {"roomSize", 90.0}}},
        // Entry 0: the entry chosen before it is another one.
        {{"--algorithm", "Concert Hall S"}, {{"decay", 1.8}, {"dampingHiFreq", 3000.0}}},
        // --set values come after the row, and the plug-in's later reports of the row do not
        // overwrite them.
        {{"--algorithm", "Concert Hall L", "--set", "decay=3", "--set", "roomSize=20"},
         {{"decay", 3.0}, {"roomSize", 20.0}, {"preDelay", 5.0}}},
        // Regression: "--set verbAlgo=" naming the entry a new instance shows changed nothing
        // (and exited 0). It loads the row as --algorithm does, in the order of the --set values.
        {{"--set", "verbAlgo=Concert Hall L"}, {{"decay", 4.0}, {"roomSize", 90.0}, {"preDelay", 5.0}}},
        {{"--set", "verbAlgo=2"}, {{"decay", 4.0}, {"roomSize", 90.0}}},
        {{"--set", "decay=3", "--set", "verbAlgo=Cathedral L", "--set", "roomSize=20"},
         {{"decay", 6.8}, {"roomSize", 20.0}, {"preDelay", 12.0}}},
        {{"--algorithm", "Palace S", "--set", "verbAlgo=Concert Hall L", "--set", "decay=3"},
         {{"decay", 3.0}, {"roomSize", 90.0}, {"dampingHiFreq", 3000.0}}},
    };

    for (const auto& c : cases)
    {
        // The trace shows the row named or the first --set value, marked when more options follow.
        SCOPED_TRACE (c.args[1] + (c.args.size() > 2 ? " with --set" : ""));
        const auto file = testFile ("algorithm.state");
        std::vector<std::string> args{"state", "save", bundlePath(), file};
        args.insert (args.end(), c.args.begin(), c.args.end());
        hostOk (args);

        const auto loaded = hostJson ({"state", "load", bundlePath(), file, "--json"});
        const auto& parameters = loaded["parameters"];
        // Only the listed IDs are checked; any other value may be anything.
        for (const auto& [id, value] : c.expected)
        {
            const Json* p = nullptr;
            for (size_t i = 0; i < parameters.size(); ++i)
                if (parameters[i]["id"].string() == id)
                    p = &parameters[i];
            ASSERT_NE (p, nullptr) << id;
            EXPECT_NEAR ((*p)["value"].number(), value, 1.0e-3) << id;
        }
    }
}

// Regression: --algorithm waited a fixed 200 ms for the plug-in to report the row before it
// applied --set; on a loaded machine a later report would write the row's value over a --set
// one. The report is now delivered in a processing call before any --set value is applied: with
// every core busy and many instances at once, every --set value holds.
TEST (HostAlgorithm, SetValuesWinOverTheAlgorithmsReportUnderLoad)
{
    // One spinning thread per hardware thread, at least two, to keep every core busy. A relaxed
    // load is enough, because the flag only ends the loop.
    std::atomic<bool> busy{true};
    std::vector<std::thread> burners;
    for (unsigned i = 0; i < std::max (2u, std::thread::hardware_concurrency()); ++i)
        burners.emplace_back (
            [&busy]
            {
                // volatile keeps the loop's arithmetic from being optimised away.
                volatile double x = 1.0;
                while (busy.load (std::memory_order_relaxed))
                    x = x * 1.0000001 + 1.0e-9;
            });

    // Twelve saves run at once, each with its own file, so the tool's start-up competes with the
    // spinning threads and with the other saves.
    constexpr int runs = 12;
    std::vector<std::future<RunResult>> saves;
    for (int i = 0; i < runs; ++i)
        saves.push_back (std::async (
            std::launch::async,
            [i]
            {
                return runHost ({"state", "save", bundlePath(), workFile ("load-" + std::to_string (i) + ".state"),
                                 "--algorithm", "Cathedral L", "--set", "decay=8", "--set", "roomSize=33"});
            }));
    std::vector<RunResult> results;
    for (auto& save : saves)
        results.push_back (save.get());
    // The spinning stops only after every save has finished, so the load lasts through all of
    // them.
    busy.store (false);
    for (auto& burner : burners)
        burner.join();

    for (int i = 0; i < runs; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_EQ (results[(size_t)i].exitCode, 0) << describe (results[(size_t)i]);
        const auto loaded =
            hostJson ({"state", "load", bundlePath(), workFile ("load-" + std::to_string (i) + ".state"), "--json"});
        std::map<std::string, double> values;
        const auto& parameters = loaded["parameters"];
        for (size_t k = 0; k < parameters.size(); ++k)
            if (parameters[k]["value"].isNumber())
                values[parameters[k]["id"].string()] = parameters[k]["value"].number();
        EXPECT_NEAR (values["decay"], 8.0, 1.0e-4);
        EXPECT_NEAR (values["roomSize"], 33.0, 1.0e-4);
        // Pre-delay 12 comes from the Cathedral L row, and EQ Hi-Cut 8000 differs from its default
        // of 12000, so both show that the row was loaded before the two --set values.
        EXPECT_NEAR (values["preDelay"], 12.0, 1.0e-4); // the row's, where nothing was set
        EXPECT_NEAR (values["eqHiCut"], 8000.0, 1.0e-2);
    }
}

TEST (HostAlgorithm, TheDemoRendersConcertHallLsTail)
{
    // scripts/demo's render: Concert Hall L decays in 4 s, the parameter defaults in 2.5 s, so
    // at 4 s the demo's tail is some 30 dB above a render of the defaults.
    const auto demo = testFile ("demo.wav");
    const auto defaults = testFile ("defaults.wav");
    // A 0.5 s sine plus a 4 s tail gives 4.5 s, so the 0.1 s window at 4.0 s lies in the tail.
    hostOk ({"render", bundlePath(), demo, "--sine", "440,0.5", "--tail", "4", "--algorithm", "Concert Hall L", "--set",
             "mix=40"});
    hostOk ({"render", bundlePath(), defaults, "--sine", "440,0.5", "--tail", "4", "--set", "mix=40"});

    const auto demoLevel = levelDb (readWav (demo), 4.0, 0.1);
    const auto defaultsLevel = levelDb (readWav (defaults), 4.0, 0.1);
    // At 4 s the demo must still be audible, above -80 dB.
    EXPECT_GT (demoLevel, -80.0);
    EXPECT_GT (demoLevel - defaultsLevel, 20.0) << "demo " << demoLevel << " dB, defaults " << defaultsLevel << " dB";
}

//==============================================================================
TEST (HostRenderMono, AMonoInputIsFedToBothChannelsOfTheStereoInput)
{
    // A mono file renders exactly as a stereo file with the same signal on both channels, and
    // so is heard in both output channels alike; a generated mono signal likewise.
    std::vector<float> signal (24000);
    // A fixed-seed integer generator, so the noise is the same on every run.
    std::uint32_t seed = 12345;
    for (auto& x : signal)
    {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits scaled by 2^24 = 16777216 give [0, 1). Subtracting 0.5 and scaling by
        // 0.2 then gives samples in [-0.1, 0.1).
        x = 0.2f * ((float)(seed >> 8) / 16777216.0f - 0.5f);
    }
    const auto mono = testFile ("mono.wav");
    const auto dual = testFile ("dual.wav");
    writeFile (mono, pcm16WavBytes ({signal}, 48000));
    writeFile (dual, pcm16WavBytes ({signal, signal}, 48000));

    const auto monoOut = testFile ("mono-out.wav");
    const auto dualOut = testFile ("dual-out.wav");
    const auto summary = hostJson ({"render", bundlePath(), mono, monoOut, "--tail", "1", "--json"});
    EXPECT_EQ (summary["sourceChannels"].number(), 1.0);
    EXPECT_EQ (summary["inputChannels"].number(), 2.0);
    hostOk ({"render", bundlePath(), dual, dualOut, "--tail", "1"});
    // Byte-identical files show that a mono file is rendered exactly as the same signal on both
    // channels.
    EXPECT_TRUE (readFile (monoOut) == readFile (dualOut));

    const auto wav = readWav (monoOut);
    ASSERT_EQ (wav.channels, 2);
    // Single-channel views of the output, so levelDb measures each side alone over the first 1.5
    // s: the 0.5 s input and 1 s of tail.
    const Wav left{wav.formatTag, 1, wav.sampleRate, wav.bitsPerSample, {wav.samples[0]}};
    const Wav right{wav.formatTag, 1, wav.sampleRate, wav.bitsPerSample, {wav.samples[1]}};
    EXPECT_NEAR (levelDb (left, 0.0, 1.5), levelDb (right, 0.0, 1.5), 1.5);

    const auto generatedMono = testFile ("generated-mono.wav");
    const auto generatedStereo = testFile ("generated-stereo.wav");
    hostOk ({"render", bundlePath(), generatedMono, "--sine", "300,0.2", "--channels", "1", "--tail", "0.5"});
    hostOk ({"render", bundlePath(), generatedStereo, "--sine", "300,0.2", "--channels", "2", "--tail", "0.5"});
    // A generated one-channel signal must render exactly as its two-channel version.
    EXPECT_TRUE (readFile (generatedMono) == readFile (generatedStereo));
}

//==============================================================================
// Outputs: `render`, `state save` and `state load --save` write through symbolic links, write
// devices and FIFOs in place, and replace a regular file whole.
namespace
{
// A name for traces, and a function that gives the full command line writing to a given path.
struct OutputCommand
{
    const char* name;
    std::vector<std::string> (*args) (const std::string& out);
};

const OutputCommand outputCommands[] = {
    {"render",
     [] (const std::string& out) {
         return std::vector<std::string>{"render", bundlePath(), out, "--impulse"};
     }},
    {"state save",
     [] (const std::string& out) {
         return std::vector<std::string>{"state", "save", bundlePath(), out};
     }},
    {"state load --save",
     [] (const std::string& out)
     {
         // The source state is saved once, when this command is first used, and shared by every
         // later test in the process.
         static const auto saved = []
         {
             const auto path = workFile ("outputs-source.state");
             hostOk ({"state", "save", bundlePath(), path});
             return path;
         }();
         return std::vector<std::string>{"state", "load", bundlePath(), saved, "--save", out};
     }},
};
} // namespace

TEST (HostOutputs, ASymbolicLinkIsFollowedAndStaysALink)
{
    // Each writing command is checked in turn, in a fresh folder each time.
    for (const auto& command : outputCommands)
    {
        SCOPED_TRACE (command.name);
        const auto folder = freshFolder (testFile ("links"));
        std::filesystem::create_directories (folder + "/sub");
        writeFile (folder + "/existing", "old contents");
        // to-existing points at an existing file, and dangling at sub/new, which does not exist
        // yet. chain leads to sub/second, which names final relative to sub/, so the write must
        // land in sub/final.
        std::filesystem::create_symlink ("existing", folder + "/to-existing");
        std::filesystem::create_symlink ("sub/new", folder + "/dangling");
        std::filesystem::create_symlink ("final", folder + "/sub/second"); // relative to sub/
        std::filesystem::create_symlink ("sub/second", folder + "/chain");

        const std::pair<const char*, const char*> cases[] = {
            {"to-existing", "existing"}, {"dangling", "sub/new"}, {"chain", "sub/final"}};
        for (const auto& [link, target] : cases)
        {
            SCOPED_TRACE (link);
            hostOk (command.args (folder + "/" + link));
            // The link is still a link, and the file it points to is a regular file holding the
            // new output, not the old contents.
            EXPECT_EQ (fileType (folder + "/" + link), (mode_t)S_IFLNK);
            ASSERT_EQ (fileType (folder + "/" + target), (mode_t)S_IFREG);
            const auto written = readFile (folder + "/" + target);
            EXPECT_GT (written.size(), 44u);
            EXPECT_NE (written, "old contents");
        }
    }
}

TEST (HostOutputs, ARegularFileIsReplacedWholeKeepingItsPermissions)
{
    for (const auto& command : outputCommands)
    {
        SCOPED_TRACE (command.name);
        const auto folder = freshFolder (testFile ("regular"));
        const auto out = folder + "/out";
        writeFile (out, "old contents");
        ::chmod (out.c_str(), 0640);

        hostOk (command.args (out));
        struct stat info;
        ASSERT_EQ (::stat (out.c_str(), &info), 0);
        // The 07777 mask covers the permission bits plus setuid, setgid and sticky, so any change
        // to them shows.
        EXPECT_EQ (info.st_mode & 07777, 0640u);
        EXPECT_GT (readFile (out).size(), 44u);

        // The temporary file the bytes went to first is gone.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
        // Only "out" may remain.
        EXPECT_EQ (names, std::vector<std::string>{"out"});
    }
}

TEST (HostOutputs, DevicesAndFifosAreWrittenInPlaceNeverReplaced)
{
    for (const auto& command : outputCommands)
    {
        SCOPED_TRACE (command.name);

        // Copies of /dev/null (takes the bytes) and /dev/full (fails every write, as a full disk
        // does), made in the work folder so that a tool replacing them harms nothing else.
        // Making device nodes needs root; elsewhere these cases are skipped.
        const auto null = testFile ("null");
        const auto full = testFile ("full");
        // A node like /dev/null: the write succeeds and the node must still be a character device
        // afterwards.
        if (makeMemoryDevice (null, 3))
        {
            const auto r = runHost (command.args (null));
            EXPECT_EQ (r.exitCode, 0) << describe (r);
            EXPECT_EQ (fileType (null), (mode_t)S_IFCHR);
        }
        if (makeMemoryDevice (full, 7))
        {
            const auto r = runHost (command.args (full));
            // A node like /dev/full fails every write with ENOSPC, so the tool exits 1 with the
            // system's message and leaves the node in place.
            EXPECT_EQ (r.exitCode, 1) << describe (r);
            EXPECT_NE (r.err.find ("cannot write " + full + ": No space left on device"), std::string::npos)
                << describe (r);
            EXPECT_EQ (fileType (full), (mode_t)S_IFCHR);
        }

        // A FIFO with a reader: the test holds it open for reading (and writing, so that it
        // never waits for the tool); the output is small enough for the FIFO's buffer.
        const auto fifo = testFile ("out.fifo");
        std::remove (fifo.c_str());
        ASSERT_EQ (::mkfifo (fifo.c_str(), 0644), 0);
        // Opening read-write means the open never waits for a writer, and the tool's open for
        // writing finds a reader. Non-blocking, so the read below takes what is buffered without
        // waiting.
        const auto fd = ::open (fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE (fd, 0);
        const auto r = runHost (command.args (fifo));
        // One 64 KiB read after the tool has exited takes everything it wrote, since the output
        // fits in the FIFO's buffer.
        std::string received (1 << 16, '\0');
        const auto n = ::read (fd, received.data(), received.size());
        ::close (fd);
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_EQ (fileType (fifo), (mode_t)S_IFIFO);
        ASSERT_GT (n, 44);
        received.resize ((size_t)n);
        if (std::string (command.name) == "render")
        {
            const auto copy = testFile ("from-fifo.wav");
            writeFile (copy, received);
            // An impulse with no tail is one frame, so the received bytes must form a complete WAV
            // of one frame.
            EXPECT_EQ (readWav (copy).frames(), 1u);
        }
    }
}

namespace
{
struct stat statOf (const std::string& path)
{
    // Zero-initialised, so a failed stat records a failure and returns zeros, not garbage.
    struct stat info
    {
    };
    EXPECT_EQ (::stat (path.c_str(), &info), 0) << path;
    return info;
}

// The names in a folder.
std::vector<std::string> namesIn (const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    // Sorted, so a comparison does not depend on the order the directory lists its entries.
    std::sort (names.begin(), names.end());
    return names;
}

// A descriptor of the test's own above the standard ones, closed on exec (the child gets it only
// where a test passes it on).
int highDescriptor (int fd)
{
    // F_DUPFD_CLOEXEC gives the lowest free descriptor at 100 or above, close-on-exec, and the
    // original is closed. So the child gets it only through a dup2 pair passed to runProcess.
    const auto high = ::fcntl (fd, F_DUPFD_CLOEXEC, 100);
    ::close (fd);
    return high;
}

std::string readAll (int fd)
{
    // Reads until end of file, which comes only once every write end is closed. That is why the
    // test closes its own writer before calling this.
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
        bytes.append (buffer, (size_t)n);
    return bytes;
}
} // namespace

TEST (HostOutputs, TheInputIsRefusedAsOutputByNameLinkOrHardLinkAndKept)
{
    const auto folder = freshFolder (testFile ("same"));
    // A 100-frame stereo file and a saved state, each reachable under its own name, a symbolic
    // link and a hard link.
    const auto input = folder + "/in.wav";
    writeFile (input, pcm16WavBytes ({std::vector<float> (100, 0.1f), std::vector<float> (100, 0.1f)}, 48000));
    const auto state = folder + "/in.state";
    hostOk ({"state", "save", bundlePath(), state});
    ::symlink ("in.wav", (folder + "/link.wav").c_str());
    ::link (input.c_str(), (folder + "/hard.wav").c_str());
    ::symlink ("in.state", (folder + "/link.state").c_str());
    ::link (state.c_str(), (folder + "/hard.state").c_str());

    struct Case
    {
        std::string input, output;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {input, input, {"render", bundlePath(), input, input, "--tail", "1"}},
        {input, folder + "/link.wav", {"render", bundlePath(), input, folder + "/link.wav", "--tail", "1"}},
        {input, folder + "/hard.wav", {"render", bundlePath(), input, folder + "/hard.wav", "--tail", "1"}},
        {state, state, {"state", "load", bundlePath(), state, "--save", state}},
        {state, folder + "/link.state", {"state", "load", bundlePath(), state, "--save", folder + "/link.state"}},
        {state, folder + "/hard.state", {"state", "load", bundlePath(), state, "--save", folder + "/hard.state"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args[0] + " to " + c.output);
        // Device and inode before and after: a file replaced by rename would get a new inode, so
        // equal values and bytes show that the input was not touched.
        const auto before = statOf (c.input);
        const auto bytes = readFile (c.input);
        const auto r = runHost (c.args);
        EXPECT_EQ (r.exitCode, 1) << describe (r);
        EXPECT_NE (r.err.find ("cannot write " + c.output + ": it is the input " + c.input), std::string::npos)
            << describe (r);
        const auto after = statOf (c.input);
        EXPECT_EQ (after.st_dev, before.st_dev);
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (readFile (c.input), bytes);
    }
}

TEST (HostOutputs, PipesAndSocketsNamedAsStandardOutputOrADescriptorReceiveTheData)
{
    // What a render writes to a regular file is what the pipe or socket must receive, and nothing
    // else: the summary goes to stderr when the data takes the standard output.
    const auto reference = testFile ("reference.wav");
    // An impulse plus 0.01 × 48000 = 480 tail frames is 481 frames, the count the summary must
    // report.
    hostOk ({"render", bundlePath(), reference, "--impulse", "--tail", "0.01"});
    const auto expected = readFile (reference);
    ASSERT_GT (expected.size(), 44u);

    struct Case
    {
        const char* name;
        int childDescriptor;
    };
    // The first three names all mean the child's descriptor 1. /dev/fd/3 means a descriptor the
    // tool gets only through the pair passed to runProcess.
    const Case cases[] = {{"/dev/stdout", 1}, {"-", 1}, {"/proc/self/fd/1", 1}, {"/dev/fd/3", 3}};
    for (const bool socket : {false, true})
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (socket ? "socket " : "pipe ") + c.name);
            int ends[2];
            // Both kinds of channel are created close-on-exec. The write end reaches the child
            // only through runProcess's dup2.
            ASSERT_EQ (socket ? ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2 (ends, O_CLOEXEC),
                       0);
            const auto reader = highDescriptor (ends[0]);
            const auto writer = highDescriptor (ends[1]);
            const auto r =
                runProcess (SELVANE_HOST_PATH, {"render", bundlePath(), c.name, "--impulse", "--tail", "0.01"}, 120,
                            {{c.childDescriptor, writer}});
            ::close (writer);
            // The test's writer was closed just before this, so the read ends when the child's
            // copy closes at exit and does not wait forever.
            const auto received = readAll (reader);
            ::close (reader);

            EXPECT_EQ (r.exitCode, 0) << describe (r);
            EXPECT_TRUE (received == expected)
                << received.size() << " bytes received, " << expected.size() << " expected";
            // When the data takes descriptor 1, the summary must go to stderr. With descriptor 3
            // it stays on stdout.
            const auto& summary = c.childDescriptor == 1 ? r.err : r.out;
            EXPECT_NE (summary.find ("rendered 481 frames"), std::string::npos) << describe (r);
        }

    // A descriptor the tool was not given is no output.
    const auto r = runHost ({"render", bundlePath(), "/dev/fd/9", "--impulse"});
    // Descriptor 9 is not open in the child, so the name refers to nothing and the write fails
    // with exit 1.
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_NE (r.err.find ("cannot write /dev/fd/9"), std::string::npos) << describe (r);
}

namespace
{
// Runs the tool with `bytes` arriving through a pipe as its descriptor `childDescriptor`, written
// while the tool reads (more than a pipe holds at once).
RunResult runWithPipedInput (const std::vector<std::string>& args, const std::string& bytes, int childDescriptor)
{
    int ends[2];
    EXPECT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    const auto reader = highDescriptor (ends[0]);
    const auto writer = highDescriptor (ends[1]);
    // Writes from its own thread while the tool runs, since a blocking write of more than the pipe
    // holds would otherwise never return.
    std::thread feed (
        [&]
        {
            // A tool that stops reading early ends the write with EPIPE, not the test with SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset (&pipeSignal);
            sigaddset (&pipeSignal, SIGPIPE);
            ::pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);
            for (size_t done = 0; done < bytes.size();)
            {
                const auto n = ::write (writer, bytes.data() + done, bytes.size() - done);
                // Stops on an error such as EPIPE or on a write of nothing, and closes its end
                // either way.
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
            ::close (writer);
        });
    // The pipe's read end becomes the child's descriptor childDescriptor. Closing the parent's
    // copy afterwards leaves no reader, so any write the tool never read fails and the thread
    // ends.
    auto r = runProcess (SELVANE_HOST_PATH, args, 120, {{childDescriptor, reader}});
    ::close (reader);
    feed.join();
    return r;
}
} // namespace

TEST (HostInputs, WavAndStateFilesAreReadFromPipesAsFromFiles)
{
    // A second of stereo 16-bit audio: 192 kB, three times what a pipe holds.
    std::vector<float> left (48000), right (48000);
    // 48000 stereo frames of 2 bytes per sample make 192000 bytes plus the header.
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.3f * (float)std::sin (0.01 * (double)i);
        right[i] = 0.2f * (float)std::sin (0.013 * (double)i);
    }
    const auto wav = pcm16WavBytes ({left, right}, 48000);
    const auto in = testFile ("in.wav");
    const auto fromFile = testFile ("from-file.wav");
    const auto fromPipe = testFile ("from-pipe.wav");
    writeFile (in, wav);
    hostOk ({"render", bundlePath(), in, fromFile, "--tail", "0.2"});

    const auto state = testFile ("saved.state");
    hostOk ({"state", "save", bundlePath(), state, "--algorithm", "Palace M", "--set", "decay=6"});
    // The plain listing of the state read from a file, which the piped loads must reproduce
    // exactly.
    const auto listed = hostOk ({"state", "load", bundlePath(), state});

    struct Case
    {
        const char* name;
        int childDescriptor;
    };
    // "-" and /dev/stdin read the child's descriptor 0, and /dev/fd/3 reads descriptor 3.
    for (const auto& c : {Case{"-", 0}, Case{"/dev/stdin", 0}, Case{"/dev/fd/3", 3}})
    {
        SCOPED_TRACE (c.name);
        // Removing the previous output keeps a failed render from passing on the earlier file.
        std::filesystem::remove (fromPipe);
        const auto r =
            runWithPipedInput ({"render", bundlePath(), c.name, fromPipe, "--tail", "0.2"}, wav, c.childDescriptor);
        EXPECT_EQ (r.exitCode, 0) << describe (r);
        EXPECT_TRUE (readFile (fromPipe) == readFile (fromFile));

        const auto loaded =
            runWithPipedInput ({"state", "load", bundlePath(), c.name}, readFile (state), c.childDescriptor);
        EXPECT_EQ (loaded.exitCode, 0) << describe (loaded);
        EXPECT_EQ (loaded.out, listed);
    }

    // What a pipe delivers is judged as a file's bytes are, with the same messages.
    const std::vector<float> thousandFrames (1000, 0.1f);
    // The same faults as the file fixtures, but piped in, where the input is named "-" in each
    // message.
    const std::pair<std::string, std::string> refused[] = {
        {"this is not audio\n", "input - is not a WAV file"},
        {pcm16WavBytes ({thousandFrames, thousandFrames}, 48000).substr (0, 44 + 500 * 4),
         "input - is cut short: its header declares 1000 frames, the file holds 500"},
        {pcm16WavBytes ({{0.1f}, {0.2f}, {0.3f}}, 48000), "input - has 3 channels"},
    };
    for (const auto& [bytes, message] : refused)
    {
        SCOPED_TRACE (message);
        const auto r = runWithPipedInput ({"render", bundlePath(), "-", fromPipe}, bytes, 0);
        EXPECT_EQ (r.exitCode, 1) << describe (r);
        EXPECT_NE (r.err.find (message), std::string::npos) << describe (r);
        EXPECT_EQ (lines (r.err).size(), 1u) << describe (r);
    }
    // Bytes from a pipe that are not a state give the same refusal as a file would.
    const auto r = runWithPipedInput ({"state", "load", bundlePath(), "-"}, "not a state", 0);
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_NE (r.err.find ("not a VST3 host state file"), std::string::npos) << describe (r);
}

TEST (HostOutputs, ARewrittenFileKeepsItsOwnerGroupModeAndHardLinks)
{
    // Giving a file to another owner or group needs root, so elsewhere the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";

    struct Case
    {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool hardLink;
    };
    // A file owned by another user, a file of the writer's in another group, and a file with a
    // second hard link.
    const Case cases[] = {
        {"another user's file", 4321, 4321, 0640, false},
        {"the writer's file in another group", 0, 4321, 0660, false},
        {"a file with a second name", 0, 0, 0604, true},
    };
    for (const auto& command : outputCommands)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (command.name) + ": " + c.what);
            const auto folder = freshFolder (testFile ("owners"));
            const auto out = folder + "/out";
            writeFile (out, "old contents");
            // The owner and group are set before the mode, because chown can clear setuid and
            // setgid bits.
            ASSERT_EQ (::chown (out.c_str(), c.owner, c.group), 0);
            ASSERT_EQ (::chmod (out.c_str(), c.mode), 0);
            if (c.hardLink)
            {
                ASSERT_EQ (::link (out.c_str(), (folder + "/second").c_str()), 0);
            }

            hostOk (command.args (out));
            const auto after = statOf (out);
            EXPECT_EQ (after.st_uid, c.owner);
            EXPECT_EQ (after.st_gid, c.group);
            EXPECT_EQ (after.st_mode & 07777, c.mode);
            const auto written = readFile (out);
            EXPECT_GT (written.size(), 44u);
            if (c.hardLink)
            {
                // A link count still at 2, with the second name holding the new bytes, shows that
                // the file was written in place. A rename would leave the second name with the old
                // contents.
                EXPECT_EQ (after.st_nlink, 2u);
                EXPECT_TRUE (readFile (folder + "/second") == written);
            }
            // No temporary file is left behind, whichever way the file was written.
            EXPECT_EQ (namesIn (folder).size(), c.hardLink ? 2u : 1u);
        }
}

TEST (HostOutputs, ALinkAnotherUserPlantedInAStickyWorldWritableFolderIsNotFollowed)
{
    // Making a link owned by another user needs root, so elsewhere the test is skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user's needs root to make";

    // As in /tmp: a link there is followed only when it belongs to the follower (here root) or
    // to the folder's owner.
    struct Case
    {
        const char* what;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    };
    // Only a link owned neither by the writer (root here) nor by the folder's owner must be
    // refused.
    const Case cases[] = {
        {"another user's link", 0, 4321, false},
        {"the writer's own link", 0, 0, true},
        {"the folder owner's link", 4321, 4321, true},
    };
    for (const auto& command : outputCommands)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (command.name) + ": " + c.what);
            const auto folder = freshFolder (testFile ("sticky"));
            const auto shared = folder + "/shared";
            ::mkdir (shared.c_str(), 0755);
            ASSERT_EQ (::chmod (shared.c_str(), 01777), 0);
            ASSERT_EQ (::chown (shared.c_str(), c.folderOwner, c.folderOwner), 0);
            const auto victim = folder + "/victim";
            writeFile (victim, "the user's own file");
            const auto link = shared + "/out";
            ASSERT_EQ (::symlink (victim.c_str(), link.c_str()), 0);
            // lchown changes the owner of the link itself, not of the file it points to.
            ASSERT_EQ (::lchown (link.c_str(), c.linkOwner, c.linkOwner), 0);

            const auto r = runHost (command.args (link));
            if (c.followed)
            {
                EXPECT_EQ (r.exitCode, 0) << describe (r);
                EXPECT_GT (readFile (victim).size(), 44u);
            }
            else
            {
                EXPECT_EQ (r.exitCode, 1) << describe (r);
                EXPECT_NE (r.err.find ("cannot write " + link + ": the symbolic link " + link +
                                       " belongs to another user (uid 4321) in the sticky world-writable folder " +
                                       shared + ", where a link is followed only for its owner or the folder's owner"),
                           std::string::npos)
                    << describe (r);
                // A refused link leaves the file it points to untouched.
                EXPECT_EQ (readFile (victim), "the user's own file");
            }
            // In every case the link is still a link afterwards.
            EXPECT_EQ (fileType (link), (mode_t)S_IFLNK);
        }
}

TEST (HostOutputs, NamesUpToTheFileSystemsLimitAreWritten)
{
    const auto folder = freshFolder (testFile ("long-names"));
    // The longest name this file system allows in the folder, usually 255. More than 20 leaves
    // room for the lengths below.
    const auto limit = (size_t)::pathconf (folder.c_str(), _PC_NAME_MAX);
    ASSERT_GT (limit, 20u);

    // The temporary file's name is 14 bytes longer than the output's: the last lengths failed.
    for (const auto length : {limit - 14, limit - 13, limit})
        for (const bool existing : {false, true})
        {
            SCOPED_TRACE (std::to_string (length) + (existing ? " bytes, existing" : " bytes, new"));
            // length - 4 letters plus ".wav" is exactly length bytes. With a limit of 255, the
            // lengths are 241, 242 and 255, and a temporary name 14 bytes longer fits only for
            // 241.
            const auto out = folder + "/" + std::string (length - 4, 'n') + ".wav";
            if (existing)
                writeFile (out, "old contents");
            hostOk ({"render", bundlePath(), out, "--impulse"});
            EXPECT_EQ (readWav (out).frames(), 1u);
            // The folder must hold only the output, with no temporary file left over.
            EXPECT_EQ (namesIn (folder).size(), 1u);
            std::filesystem::remove (out);
        }

    // One byte over the limit, so the write fails with "File name too long" and nothing is
    // created.
    const auto tooLong = folder + "/" + std::string (limit + 1, 'n');
    const auto r = runHost ({"render", bundlePath(), tooLong, "--impulse"});
    EXPECT_EQ (r.exitCode, 1) << describe (r);
    EXPECT_NE (r.err.find ("File name too long"), std::string::npos) << describe (r);
    EXPECT_TRUE (namesIn (folder).empty());
}

TEST (HostOutputs, AnInterruptedWriteLeavesNoTemporaryFile)
{
    // The temporary file exists only while the output is written (two minutes of noise at 48 kHz
    // make a 46 MB file). The test stops the tool the moment that file appears, so the signal
    // lands while the write is under way; on a busy machine the tool can still finish before it
    // is stopped, and such an attempt is made again.
    for (const int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE (strsignal (signalNumber));
        bool interruptedMidWrite = false;
        // Up to five attempts per signal. The loop stops at the first one that catches the tool
        // mid-write.
        for (int attempt = 0; attempt < 5 && !interruptedMidWrite; ++attempt)
        {
            const auto folder = freshFolder (testFile ("interrupted"));
            const auto out = folder + "/out.wav";
            writeFile (out, "old contents");

            // inotify reports each name created in the folder, so the test learns the moment the
            // temporary file appears.
            const auto watch = ::inotify_init1 (IN_CLOEXEC);
            ASSERT_GE (watch, 0);
            ASSERT_GE (::inotify_add_watch (watch, folder.c_str(), IN_CREATE), 0);

            const std::string program = SELVANE_HOST_PATH;
            // 120 s of noise at 48 kHz, written in blocks of 8192, makes the write long enough to
            // interrupt. stdout goes to /dev/null, and stderr is inherited.
            const std::vector<std::string> args{program,   "render", bundlePath(), out,
                                                "--noise", "120",    "--block",    "8192"};
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            ASSERT_EQ (posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
            posix_spawn_file_actions_destroy (&actions);

            bool seen = false;
            // Aligned for inotify_event, so the records read into it can be accessed in place.
            alignas (struct inotify_event) char events[4096];
            while (!seen)
            {
                pollfd waiting{watch, POLLIN, 0};
                // Waits up to 120 s for an event. A timeout or error leaves seen false, and the
                // test then fails below.
                if (::poll (&waiting, 1, 120000) <= 0)
                    break;
                const auto n = ::read (watch, events, sizeof (events));
                for (ssize_t at = 0; at < n;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (events + at);
                    // A created name starting with '.' is taken as the temporary file.
                    if (event->len > 0 && event->name[0] == '.')
                        seen = true;
                    // Each record is the fixed header followed by len bytes of name, so the next
                    // record starts right after the name.
                    at += (ssize_t)(sizeof (inotify_event) + event->len);
                }
            }
            ::close (watch);
            // SIGSTOP freezes the tool so the folder can be checked at that instant. The chosen
            // signal, or SIGKILL if the write had already ended, is sent while the tool is stopped
            // and takes effect once SIGCONT resumes it.
            if (seen)
                ::kill (pid, SIGSTOP);

            // Stopped with its temporary file still there: the write is under way.
            interruptedMidWrite = seen && namesIn (folder).size() == 2;
            ::kill (pid, interruptedMidWrite ? signalNumber : SIGKILL);
            ::kill (pid, SIGCONT);
            int status = 0;
            ::waitpid (pid, &status, 0);

            // Even an attempt that came too late must have seen the temporary file appear.
            ASSERT_TRUE (seen) << "no temporary file appeared";
            if (!interruptedMidWrite)
                continue;
            // The tool must end by the signal itself, leaving only the old output, unchanged, with
            // no temporary file beside it.
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status;
            EXPECT_EQ (namesIn (folder), std::vector<std::string>{"out.wav"});
            EXPECT_EQ (readFile (out), "old contents");
        }
        // Fails only when all five attempts came too late to stop the tool mid-write.
        EXPECT_TRUE (interruptedMidWrite) << "the tool finished its write before it could be stopped, in every attempt";
    }
}
