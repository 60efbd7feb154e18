// End-to-end tests: the built VST3 bundle driven through the headless host tool, across the
// VST3 boundary, exactly as a user or a script drives it.

#include <gtest/gtest.h>

#include "e2e/HostRunner.h"
#include "e2e/Json.h"
#include "e2e/Wav.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What JUCE's AudioProcessor::copyXmlToBinary writes: a magic number ("VC2!"), the text's
// length, the text and a terminating zero.
std::string juceBinaryXml (const std::string& xml)
{
    std::string bytes = "VC2!";
    for (int i = 0; i < 4; ++i)
        bytes += (char)((xml.size() >> (8 * i)) & 0xff);
    return bytes + xml + '\0';
}

// The RMS level in dB of both channels together, over [from, from + length) seconds.
double levelDb (const Wav& wav, double from, double length)
{
    const auto begin = (size_t)(from * wav.sampleRate);
    const auto end = std::min (wav.frames(), (size_t)((from + length) * wav.sampleRate));
    double sum = 0.0;
    size_t count = 0;
    for (const auto& channel : wav.samples)
        for (auto i = begin; i < end; ++i, ++count)
            sum += (double)channel[i] * channel[i];
    return 10.0 * std::log10 (std::max (sum / std::max<size_t> (count, 1), 1.0e-30));
}

mode_t fileType (const std::string& path)
{
    struct stat info;
    return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A fresh, empty folder for one test's files.
std::string freshFolder (const std::string& path)
{
    std::filesystem::remove_all (path);
    std::filesystem::create_directories (path);
    return path;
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
    EXPECT_EQ (summary["sourceChannels"].number(), (double)c.channels);
    EXPECT_EQ (summary["inputChannels"].number(), 2.0); // a mono file is fed to both inputs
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

TEST (HostEditor, OpensOnThePageAlgorithmAndValuesGiven)
{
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

    // A WAV cut off after 500 of the 1000 frames its header declares, a folder, and states the
    // plug-in does not read: random bytes, nothing, another plug-in's state (JUCE's binary XML
    // under another root), this plug-in's host-format state given as a component chunk, and a
    // host-format state holding no component chunk.
    const auto cutShort = workFile ("cut-short.wav");
    const std::vector<float> thousandFrames (1000, 0.1f);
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
    writeFile (otherPluginState, juceBinaryXml ("<OTHERPLUGIN gain=\"0.5\"/>"));
    const auto hostFormatState = workFile ("host-format.state");
    hostOk ({"state", "save", bundlePath(), hostFormatState});
    const auto hostStateWithoutChunk = workFile ("host-state-without-chunk.state");
    writeFile (hostStateWithoutChunk, juceBinaryXml ("<VST3PluginState><IComponent/></VST3PluginState>"));

    const auto b = bundlePath();
    const auto out = workFile ("errors-out.wav");
    const auto missing = workFile ("does-not-exist");

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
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
        {{"render", b, cutShort, out}, 1, "is cut short: its header declares 1000 frames, the file holds 500"},
        {{"render", b, folder, out}, 1, "cannot read input " + folder + ": it is a directory"},
        {{"render", b, folder, "--impulse"}, 1, "cannot write " + folder + ": it is a directory"},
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
        {{"render", b, out, "--impulse", "--set", "decay"}, 1, "expected ID=VALUE"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=Garage"},
         1,
         "unknown value 'Garage' for 'verbAlgo' (one of: Concert Hall S, Concert Hall M,"},
        {{"render", b, out, "--impulse", "--set", "verbAlgo=24"}, 1, "out of range"},
        {{"render", b, out, "--impulse", "--set-at", "soon:mix=1"}, 1, "is not a number"},
        {{"render", b, out, "--impulse", "--algorithm", "Nowhere Hall"},
         1,
         "unknown algorithm 'Nowhere Hall' (one of: Concert Hall S, Concert Hall M,"},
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
        {{"state", "load", b, folder}, 1, "cannot read state file " + folder + ": it is a directory"},
        {{"state", "load", b, text, "--format", "xml"}, 1, "unknown state format 'xml'"},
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
        {{"editor", b, "--page", "2"}, 1, "page 2 is out of range (0 to 1)"},
        {{"editor", b, "--page", "first"}, 1, "page 'first' is not a whole number"},
        {{"editor", b, "--algorithm", "Nowhere Hall"}, 1, "unknown algorithm 'Nowhere Hall'"},
        {{"editor", b, "--set", "mix=101"}, 1, "value 101 for 'mix' is out of range (0 to 100)"},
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
        SCOPED_TRACE (c.args[1] + (c.args.size() > 2 ? " with --set" : ""));
        const auto file = testFile ("algorithm.state");
        std::vector<std::string> args{"state", "save", bundlePath(), file};
        args.insert (args.end(), c.args.begin(), c.args.end());
        hostOk (args);

        const auto loaded = hostJson ({"state", "load", bundlePath(), file, "--json"});
        const auto& parameters = loaded["parameters"];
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
    std::atomic<bool> busy{true};
    std::vector<std::thread> burners;
    for (unsigned i = 0; i < std::max (2u, std::thread::hardware_concurrency()); ++i)
        burners.emplace_back (
            [&busy]
            {
                volatile double x = 1.0;
                while (busy.load (std::memory_order_relaxed))
                    x = x * 1.0000001 + 1.0e-9;
            });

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
    hostOk ({"render", bundlePath(), demo, "--sine", "440,0.5", "--tail", "4", "--algorithm", "Concert Hall L", "--set",
             "mix=40"});
    hostOk ({"render", bundlePath(), defaults, "--sine", "440,0.5", "--tail", "4", "--set", "mix=40"});

    const auto demoLevel = levelDb (readWav (demo), 4.0, 0.1);
    const auto defaultsLevel = levelDb (readWav (defaults), 4.0, 0.1);
    EXPECT_GT (demoLevel, -80.0);
    EXPECT_GT (demoLevel - defaultsLevel, 20.0) << "demo " << demoLevel << " dB, defaults " << defaultsLevel << " dB";
}

//==============================================================================
TEST (HostRenderMono, AMonoInputIsFedToBothChannelsOfTheStereoInput)
{
    // A mono file renders exactly as a stereo file with the same signal on both channels, and
    // so is heard in both output channels alike; a generated mono signal likewise.
    std::vector<float> signal (24000);
    std::uint32_t seed = 12345;
    for (auto& x : signal)
    {
        seed = seed * 1664525u + 1013904223u;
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
    EXPECT_TRUE (readFile (monoOut) == readFile (dualOut));

    const auto wav = readWav (monoOut);
    ASSERT_EQ (wav.channels, 2);
    const Wav left{wav.formatTag, 1, wav.sampleRate, wav.bitsPerSample, {wav.samples[0]}};
    const Wav right{wav.formatTag, 1, wav.sampleRate, wav.bitsPerSample, {wav.samples[1]}};
    EXPECT_NEAR (levelDb (left, 0.0, 1.5), levelDb (right, 0.0, 1.5), 1.5);

    const auto generatedMono = testFile ("generated-mono.wav");
    const auto generatedStereo = testFile ("generated-stereo.wav");
    hostOk ({"render", bundlePath(), generatedMono, "--sine", "300,0.2", "--channels", "1", "--tail", "0.5"});
    hostOk ({"render", bundlePath(), generatedStereo, "--sine", "300,0.2", "--channels", "2", "--tail", "0.5"});
    EXPECT_TRUE (readFile (generatedMono) == readFile (generatedStereo));
}

//==============================================================================
// Outputs: `render`, `state save` and `state load --save` write through symbolic links, write
// devices and FIFOs in place, and replace a regular file whole.
namespace
{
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
    for (const auto& command : outputCommands)
    {
        SCOPED_TRACE (command.name);
        const auto folder = freshFolder (testFile ("links"));
        std::filesystem::create_directories (folder + "/sub");
        writeFile (folder + "/existing", "old contents");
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
        EXPECT_EQ (info.st_mode & 07777, 0640u);
        EXPECT_GT (readFile (out).size(), 44u);

        // The temporary file the bytes went to first is gone.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            names.push_back (entry.path().filename().string());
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
        if (makeMemoryDevice (null, 3))
        {
            const auto r = runHost (command.args (null));
            EXPECT_EQ (r.exitCode, 0) << describe (r);
            EXPECT_EQ (fileType (null), (mode_t)S_IFCHR);
        }
        if (makeMemoryDevice (full, 7))
        {
            const auto r = runHost (command.args (full));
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
        const auto fd = ::open (fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE (fd, 0);
        const auto r = runHost (command.args (fifo));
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
            EXPECT_EQ (readWav (copy).frames(), 1u);
        }
    }
}
