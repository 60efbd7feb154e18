// End-to-end tests: the built VST3 bundle driven through the headless host tool, across the
// VST3 boundary, exactly as a user or a script drives it.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"
#include "e2e/Json.h"
#include "e2e/Wav.h"

#include <cmath>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace
{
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

const char* const algorithmNames[] = {
    "Concert Hall S", "Concert Hall M", "Concert Hall L", "Bright Hall S",  "Bright Hall M",  "Bright Hall L",
    "Dirty Hall S",   "Dirty Hall M",   "Dirty Hall L",   "Chaotic Hall S", "Chaotic Hall M", "Chaotic Hall L",
    "Vocal Hall S",   "Vocal Hall M",   "Vocal Hall L",   "Synth Hall S",   "Synth Hall M",   "Synth Hall L",
    "Cathedral S",    "Cathedral M",    "Cathedral L",    "Palace S",       "Palace M",       "Palace L",
};

std::string allIds()
{
    std::string ids;
    for (const auto& p : expectedParameters)
        ids += (ids.empty() ? "" : ",") + std::string (p.id);
    return ids;
}

std::string describe (const RunResult& r)
{
    return "exit " + std::to_string (r.exitCode) + (r.signal != 0 ? ", signal " + std::to_string (r.signal) : "") +
           (r.timedOut ? ", timed out" : "") + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// Runs the tool and expects success; returns its standard output.
std::string hostOk (const std::vector<std::string>& args)
{
    const auto r = runHost (args);
    EXPECT_EQ (r.exitCode, 0) << describe (r);
    return r.out;
}

Json hostJson (const std::vector<std::string>& args) { return Json::parse (hostOk (args)); }

// Values travel through VST3 as normalised floats and come back as text with 7 decimals.
double tolerance (double min, double max) { return 1.0e-6 * std::max (1.0, std::abs (max - min)) + 1.0e-6; }

std::string testFile (const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto name = std::string (info->test_suite_name()) + "." + info->name() + "." + suffix;
    for (auto& c : name)
        if (c == '/')
            c = '_';
    return workFile (name);
}

const Json& info()
{
    static const Json cached = hostJson ({"info", bundlePath(), "--json", "--ids", allIds()});
    return cached;
}
} // namespace

//==============================================================================
TEST (HostInfo, ListsThe38ParametersInHostOrderThenTheWrappersBypass)
{
    const auto& parameters = info()["parameters"];
    constexpr size_t count = std::size (expectedParameters);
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

        const auto expectedNormalised = (expected.defaultValue - expected.min) / (expected.max - expected.min);
        EXPECT_NEAR (p["defaultNormalised"].number(), expectedNormalised, 1.0e-6);

        if (std::string (expected.id) == "verbAlgo")
        {
            EXPECT_EQ (p["default"].string(), "Concert Hall L");
            EXPECT_EQ (p["steps"].number(), 24.0);
            ASSERT_EQ (p["values"].size(), std::size (algorithmNames));
            for (size_t k = 0; k < std::size (algorithmNames); ++k)
                EXPECT_EQ (p["values"][k].string(), algorithmNames[k]);
            continue;
        }

        const auto tol = tolerance (expected.min, expected.max) * 10.0;
        EXPECT_NEAR (p["min"].number(), expected.min, tol);
        EXPECT_NEAR (p["max"].number(), expected.max, tol);
        EXPECT_NEAR (p["default"].number(), expected.defaultValue, tol);
    }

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
    std::set<std::pair<std::string, std::string>> accepted;
    const auto& layouts = info()["acceptedLayouts"];
    for (size_t k = 0; k < layouts.size(); ++k)
        accepted.emplace (layouts[k]["input"].string(), layouts[k]["output"].string());

    EXPECT_EQ (accepted.count ({"mono", "stereo"}), 1u);
    EXPECT_EQ (accepted.count ({"stereo", "stereo"}), 1u);
    for (const auto& [in, out] : accepted)
    {
        EXPECT_EQ (out, "stereo") << in << " -> " << out;
        EXPECT_TRUE (in == "mono" || in == "stereo" || in == "disabled") << in << " -> " << out;
    }
}

TEST (HostInfo, TextListingHasOneLinePerParameter)
{
    const auto text = hostOk ({"info", bundlePath(), "--ids", allIds()});
    const auto all = lines (text);
    size_t header = 0;
    while (header < all.size() && all[header].rfind ("index\t", 0) != 0)
        ++header;
    ASSERT_LT (header, all.size()) << text;
    ASSERT_EQ (all.size() - header - 1, std::size (expectedParameters) + 1) << text;
    EXPECT_EQ (all[header + 1].rfind ("0\tverbAlgo\tAlgorithm\t", 0), 0u) << all[header + 1];
    EXPECT_EQ (all[header + 38].rfind ("37\tpageNum\t_i_0017\t", 0), 0u) << all[header + 38];
}

//==============================================================================
struct RenderCase
{
    int channels;
    int sampleRate;
    const char* blocks;
};

void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.channels << " ch, " << c.sampleRate << " Hz, blocks " << c.blocks;
}

class HostRender : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P (HostRender, WritesStereoFloatWavOfInputPlusTail)
{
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
    const auto expectedFrames = frames + (size_t)std::lround (0.01 * c.sampleRate);
    EXPECT_EQ (summary["frames"].number(), (double)expectedFrames);
    EXPECT_EQ (summary["inputChannels"].number(), (double)c.channels);
    EXPECT_EQ (summary["nonFinite"].number(), 0.0);

    const auto wav = readWav (out);
    EXPECT_EQ (wav.formatTag, 3);
    EXPECT_EQ (wav.bitsPerSample, 32);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, c.sampleRate);
    EXPECT_EQ (wav.frames(), expectedFrames);
    for (const auto& channel : wav.samples)
        for (auto x : channel)
            ASSERT_TRUE (std::isfinite (x));
}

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
    struct Case
    {
        std::vector<std::string> args;
        double rate;
        double frames;
    };
    const Case cases[] = {
        {{"--impulse", "--tail", "0.5"}, 48000, 1 + 24000},
        {{"--impulse", "--channels", "1", "--rate", "44100"}, 44100, 1},
        {{"--noise", "0.25", "--seed", "7", "--rate", "96000"}, 96000, 24000},
        {{"--sine", "1000,0.1", "--tail", "0.1"}, 48000, 9600},
    };

    for (const auto& c : cases)
    {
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
    const std::vector<std::string> options{"--noise", "0.3",   "--block", "256,77,1024", "--tail",
                                           "0.2",     "--set", "decay=4", "--set-at",    "0.1:mix=50"};
    auto args = std::vector<std::string>{"render", bundlePath(), first};
    args.insert (args.end(), options.begin(), options.end());
    hostOk (args);
    args[2] = second;
    hostOk (args);

    const auto a = readFile (first);
    EXPECT_GT (a.size(), 44u);
    EXPECT_TRUE (a == readFile (second));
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

    hostOk ({"state", "save", bundlePath(), saved, "--format", format, "--set", "decay=4", "--set", "pageNum=1"});
    hostOk ({"state", "load", bundlePath(), saved, "--format", format, "--save", again});

    const auto first = readFile (saved);
    EXPECT_FALSE (first.empty());
    EXPECT_TRUE (first == readFile (again)) << "saved " << first.size() << " bytes, then " << readFile (again).size();
}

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
    const Case cases[] = {
        {{"--set", "decay=4"}, "decay", 4.0, nullptr},
        {{"--set", "Decay=7.5"}, "decay", 7.5, nullptr},                 // by display name
        {{"--set", "dampingHiMult=1.2"}, "dampingHiMult", 1.0, nullptr}, // limited to the range
        {{"--set", "inputGain=-30"}, "inputGain", -24.0, nullptr},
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

        const auto loaded = hostJson ({"state", "load", bundlePath(), file, "--json", "--ids", allIds()});
        const auto& parameters = loaded["parameters"];
        const Json* p = nullptr;
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i]["id"].string() == c.id || parameters[i]["name"].string() == c.id)
                p = &parameters[i];
        ASSERT_NE (p, nullptr);

        if (c.text != nullptr)
            EXPECT_EQ ((*p)["value"].string(), c.text);
        else
            EXPECT_NEAR ((*p)["value"].number(), c.number, 1.0e-4);
    }
}

//==============================================================================
TEST (HostEditor, OpensAt800By400ThroughTheVst3BoundaryAndCloses)
{
    const auto editor = hostJson ({"editor", bundlePath(), "--json"});
    EXPECT_EQ (editor["width"].number(), 800.0);
    EXPECT_EQ (editor["height"].number(), 400.0);
}

TEST (HostEditor, PngSnapshotUnderXvfbShowsThePaintedEditor)
{
    const std::string xvfbRun = "/usr/bin/xvfb-run";
    if (::access (xvfbRun.c_str(), X_OK) != 0)
        GTEST_SKIP() << "xvfb-run is not installed";

    const auto png = testFile ("editor.png");
    std::remove (png.c_str());
    const auto r = runProcess (
        xvfbRun, {"-a", "-s", "-screen 0 1280x1024x24", SELVANE_HOST_PATH, "editor", bundlePath(), "--png", png});
    ASSERT_EQ (r.exitCode, 0) << describe (r);

    const auto bytes = readFile (png);
    ASSERT_GT (bytes.size(), 24u);
    EXPECT_EQ (bytes.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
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

TEST (HostEditor, PngWithoutADisplayIsAnErrorNotACrash)
{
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
    writeFile (headerOnly, pcm16WavBytes ({{0.0f}}, 48000).substr (0, 12));
    const auto threeChannels = workFile ("three-channels.wav");
    writeFile (threeChannels, pcm16WavBytes ({{0.1f}, {0.2f}, {0.3f}}, 48000));
    const auto fakeBundle = workFile ("Fake.vst3");
    ::mkdir (fakeBundle.c_str(), 0755);
    ::mkdir ((fakeBundle + "/Contents").c_str(), 0755);
    ::mkdir ((fakeBundle + "/Contents/x86_64-linux").c_str(), 0755);
    writeFile (fakeBundle + "/Contents/x86_64-linux/Fake.so", "\x7f"
                                                              "ELF but not really");

    const auto b = bundlePath();
    const auto out = workFile ("errors-out.wav");
    const auto missing = workFile ("does-not-exist");

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"info", missing}, 1, "no such plug-in bundle"},
        {{"info", fakeBundle}, 1, "not a VST3 plug-in bundle"},
        {{"info", text}, 1, "not a VST3 plug-in bundle"},
        {{"render", missing, out, "--impulse"}, 1, "no such plug-in bundle"},
        {{"render", b, text, out}, 1, "is not a WAV file"},
        {{"render", b, headerOnly, out}, 1, "is not a WAV file"},
        {{"render", b, missing, out}, 1, "no such file"},
        {{"render", b, threeChannels, out}, 1, "has 3 channels"},
        {{"render", b, out, "--impulse", "--set", "noSuchParameter=1"}, 1, "unknown parameter ID 'noSuchParameter'"},
        {{"render", b, out, "--impulse", "--set", "decay=abc"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "decay="}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "decay=4x"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--set", "decay"}, 1, "expected ID=VALUE"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=Garage"}, 1, "unknown value 'Garage'"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=24"}, 1, "out of range"},
        {{"render", b, out, "--impulse", "--set-at", "soon:mix=1"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--algorithm", "Nowhere Hall"}, 1, "unknown algorithm 'Nowhere Hall'"},
        {{"render", b, out, "--impulse", "--block", "0"}, 1, "block size 0 is out of range"},
        {{"render", b, out, "--impulse", "--block", "65537"}, 1, "block size 65537 is out of range"},
        {{"render", b, out, "--impulse", "--block", "2.5"}, 1, "not a whole number"},
        {{"render", b, out, "--impulse", "--rate", "7999"}, 1, "sample rate 7999 is out of range"},
        {{"render", b, out, "--impulse", "--rate", "400000"}, 1, "sample rate 400000 is out of range"},
        {{"render", b, out, "--impulse", "--rate", "fast"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--tail", "-1"}, 1, "out of range"},
        {{"render", b, out, "--sine", "30000,1"}, 1, "out of range"},
        {{"render", b, missing + "/sub/out.wav", "--impulse"}, 1, "cannot write"},
        {{"state", "load", b, text}, 1, "not a VST3 host state file"},
        {{"state", "load", b, missing}, 1, "cannot read state file"},
        {{"state", "load", b, text, "--format", "xml"}, 1, "unknown state format 'xml'"},
        {{"state", "save", b, missing + "/sub/x.state"}, 1, "cannot write"},
        {{"state", "save", b, out, "--set", "decay=slow"}, 1, "is not a number"},
        {{"editor", fakeBundle}, 1, "not a VST3 plug-in bundle"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"render", b, out, "--impulse", "--bogus"}, 2, "unknown option --bogus"},
        {{"render", b, out, "--impulse", "--noise", "1"}, 2, "only one of"},
        {{"render", b}, 2, "usage:"},
        {{"state", "rename", b, out}, 2, "unknown state command"},
        {{}, 2, "usage:"},
    };

    for (const auto& c : cases)
    {
        std::string command;
        for (const auto& a : c.args)
            command += a + " ";
        SCOPED_TRACE (command);

        const auto r = runHost (c.args);
        ASSERT_FALSE (r.crashed()) << describe (r);
        EXPECT_EQ (r.exitCode, c.exitCode) << describe (r);
        EXPECT_NE (r.err.find (c.message), std::string::npos) << describe (r);
        if (c.exitCode == 1)
        {
            // Debug builds of JUCE log known harmless assertions on stderr; they are not the tool's.
            size_t errorLines = 0;
            for (const auto& line : lines (r.err))
                if (line.rfind ("JUCE Assertion failure", 0) != 0)
                    ++errorLines;
            EXPECT_EQ (errorLines, 1u) << describe (r);
            EXPECT_TRUE (r.out.empty()) << describe (r);
        }
    }
}

TEST (HostErrors, AnOutOfRangeValueIsLimitedNotRefused)
{
    // The plug-in limits values to its ranges, as it does for any host; the tool does not refuse.
    const auto r = runHost (
        {"render", bundlePath(), testFile ("out.wav"), "--impulse", "--set", "decay=1000", "--set", "inputGain=-1e6"});
    EXPECT_EQ (r.exitCode, 0) << describe (r);
}
