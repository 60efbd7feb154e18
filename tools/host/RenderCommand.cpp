#include "HostTool.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace host
{
namespace
{
constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 384000.0;
constexpr int maximumBlock = 65536;
constexpr double maximumSeconds = 600.0;
constexpr juce::int64 maximumFrames = juce::int64 (1) << 27;

struct Input
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0; // 0 when the input does not fix one
};

double secondsArgument (const std::string& text, const std::string& what)
{
    const auto seconds = requireNumber (text, what);
    if (seconds < 0.0 || seconds > maximumSeconds)
        throw ToolError (what + " " + text + " is out of range (0 to " + std::to_string ((int)maximumSeconds) +
                         " seconds)");
    return seconds;
}

juce::int64 framesFor (double seconds, double rate) { return (juce::int64)std::llround (seconds * rate); }

// Where the samples of a RIFF or RF64 WAV stream start and how many bytes its header says they
// take; nothing when the stream has no data chunk the walk can find.
struct DataChunk
{
    juce::int64 start = 0;
    juce::int64 declaredBytes = 0;
};

std::optional<DataChunk> findDataChunk (juce::InputStream& in)
{
    char id[4];
    auto readId = [&] { return in.read (id, 4) == 4; };
    auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };

    if (!readId() || !(is ("RIFF") || is ("RF64")))
        return std::nullopt;
    const auto isRF64 = is ("RF64");
    in.readInt();
    if (!readId() || !is ("WAVE"))
        return std::nullopt;

    juce::int64 rf64DataBytes = -1;
    while (!in.isExhausted())
    {
        if (!readId())
            return std::nullopt;
        const auto size = (juce::int64) (juce::uint32)in.readInt();
        const auto body = in.getPosition();

        if (isRF64 && is ("ds64") && size >= 16)
        {
            in.readInt64(); // the RIFF size
            rf64DataBytes = in.readInt64();
        }
        else if (is ("data"))
        {
            return DataChunk{body, isRF64 && size == 0xffffffff && rf64DataBytes >= 0 ? rf64DataBytes : size};
        }

        if (!in.setPosition (body + size + (size & 1)))
            return std::nullopt;
    }
    return std::nullopt;
}

Input readWav (const std::string& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    if (file.isDirectory())
        throw ToolError ("cannot read input " + path + ": it is a directory");
    if (!file.existsAsFile())
        throw ToolError ("cannot read input " + path + ": no such file");

    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw ToolError ("cannot read input " + path);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        throw ToolError ("input " + path + " is not a WAV file");

    const auto channels = (int)reader->numChannels;
    if (channels != 1 && channels != 2)
        throw ToolError ("input " + path + " has " + std::to_string (channels) + " channels; mono or stereo expected");
    if (reader->lengthInSamples > maximumFrames)
        throw ToolError ("input " + path + " is too long");
    if (!(reader->sampleRate >= minimumRate && reader->sampleRate <= maximumRate))
        throw ToolError ("input " + path + " has an unsupported sample rate");

    // A reader fills the frames missing from a cut-off file with silence; a file that holds fewer
    // frames than its header declares is damaged, and is refused instead.
    if (auto header = file.createInputStream())
    {
        const auto bytesPerFrame = (juce::int64)channels * (juce::int64) (reader->bitsPerSample / 8);
        if (const auto data = findDataChunk (*header); data.has_value() && bytesPerFrame > 0)
        {
            const auto present = std::max<juce::int64> (0, file.getSize() - data->start) / bytesPerFrame;
            if (present < reader->lengthInSamples)
                throw ToolError ("input " + path + " is cut short: its header declares " +
                                 std::to_string (reader->lengthInSamples) + " frames, the file holds " +
                                 std::to_string (present));
        }
    }

    Input input;
    input.sampleRate = reader->sampleRate;
    input.audio.setSize (channels, (int)reader->lengthInSamples);
    if (!reader->read (&input.audio, 0, (int)reader->lengthInSamples, 0, true, true))
        throw ToolError ("cannot read the samples of " + path);
    return input;
}

// Generated test signals. They are fixed by their arguments, so renders are reproducible.
Input generate (const Arguments& a, int channels, double rate)
{
    Input input;
    if (a.has ("--impulse"))
    {
        input.audio.setSize (channels, 1);
        for (int c = 0; c < channels; ++c)
            input.audio.setSample (c, 0, 1.0f);
    }
    else if (const auto noise = a.value ("--noise"))
    {
        const auto frames = framesFor (secondsArgument (*noise, "noise length"), rate);
        const auto seed = requireInteger (a.value ("--seed").value_or ("1"), "seed", 0, 0x7fffffff);
        juce::Random random (seed);
        input.audio.setSize (channels, (int)frames);
        for (int i = 0; i < (int)frames; ++i)
            for (int c = 0; c < channels; ++c)
                input.audio.setSample (c, i, random.nextFloat() - 0.5f);
    }
    else if (const auto sine = a.value ("--sine"))
    {
        const auto comma = sine->find (',');
        if (comma == std::string::npos)
            throw ToolError ("--sine expects HZ,SECONDS, got '" + *sine + "'");
        const auto hz = requireNumber (sine->substr (0, comma), "sine frequency");
        if (hz <= 0.0 || hz >= rate / 2.0)
            throw ToolError ("sine frequency " + sine->substr (0, comma) + " is out of range (above 0, below " +
                             std::to_string ((int)(rate / 2.0)) + " Hz)");
        const auto frames = framesFor (secondsArgument (sine->substr (comma + 1), "sine length"), rate);
        input.audio.setSize (channels, (int)frames);
        for (int i = 0; i < (int)frames; ++i)
        {
            const auto value = (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
            for (int c = 0; c < channels; ++c)
                input.audio.setSample (c, i, value);
        }
    }
    return input;
}

std::vector<int> blockSizes (const std::string& text)
{
    std::vector<int> sizes;
    for (const auto& token : juce::StringArray::fromTokens (juce::String (text), ",", ""))
        sizes.push_back (requireInteger (token.trim().toStdString(), "block size", 1, maximumBlock));
    if (sizes.empty())
        throw ToolError ("block size '" + text + "' is not a whole number");
    return sizes;
}

struct ScheduledChange
{
    juce::int64 frame;
    ParameterView* parameter;
    float normalised;
};
} // namespace

int runRender (const std::vector<std::string>& args)
{
    const Arguments a (args,
                       {"--rate", "--block", "--set", "--set-at", "--algorithm", "--tail", "--noise", "--sine",
                        "--channels", "--seed", "--ids"},
                       {"--impulse", "--json"});

    const auto generators = (a.has ("--impulse") ? 1 : 0) + (a.has ("--noise") ? 1 : 0) + (a.has ("--sine") ? 1 : 0);
    if (generators > 1)
        throw UsageError ("use only one of --impulse, --noise and --sine");
    a.expectPositionals (generators == 1 ? 2 : 3,
                         "render BUNDLE IN.wav OUT.wav [options]  or  render BUNDLE OUT.wav --impulse|--noise "
                         "S|--sine HZ,S [options]");

    const auto bundle = a.positional()[0];
    const auto outPath = a.positional().back();

    // Everything the user typed is checked before the plug-in is loaded.
    std::optional<double> rate;
    if (const auto r = a.value ("--rate"))
    {
        rate = requireNumber (*r, "sample rate");
        if (*rate < minimumRate || *rate > maximumRate)
            throw ToolError ("sample rate " + *r + " is out of range (8000 to 384000)");
    }
    const auto blocks = blockSizes (a.value ("--block").value_or ("512"));
    const auto tailSeconds = secondsArgument (a.value ("--tail").value_or ("0"), "tail");
    const auto channels = requireInteger (a.value ("--channels").value_or ("2"), "channel count", 1, 2);

    auto input = generators == 1 ? generate (a, channels, rate.value_or (48000.0)) : readWav (a.positional()[1]);
    const auto sampleRate = rate.value_or (input.sampleRate > 0.0 ? input.sampleRate : 48000.0);
    const auto totalFrames = (juce::int64)input.audio.getNumSamples() + framesFor (tailSeconds, sampleRate);
    if (totalFrames <= 0)
        throw ToolError ("nothing to render: the input is empty and there is no tail");
    if (totalFrames > maximumFrames)
        throw ToolError ("the render is too long");

    const auto largestBlock = *std::max_element (blocks.begin(), blocks.end());
    HostedPlugin hosted (bundle, sampleRate, largestBlock);
    auto& plugin = hosted.instance();
    for (const auto& list : a.values ("--ids"))
        hosted.resolveIds (juce::StringArray::fromTokens (juce::String (list), ",", ""));

    // A mono input meets a stereo input bus as a mono track meets a stereo reverb in a DAW: the
    // same signal on both channels. Otherwise the input's channel count picks the main input
    // layout. The output keeps the plug-in's own layout.
    const auto sourceChannels = input.audio.getNumChannels();
    auto layout = plugin.getBusesLayout();
    const auto busChannels = layout.inputBuses.isEmpty() ? 0 : layout.inputBuses.getReference (0).size();
    const auto spreadMono = sourceChannels == 1 && busChannels > 1;
    if (!layout.inputBuses.isEmpty() && !spreadMono)
    {
        layout.inputBuses.getReference (0) =
            sourceChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        if (!plugin.setBusesLayout (layout))
            throw ToolError ("the plug-in does not accept a " + std::string (sourceChannels == 1 ? "mono" : "stereo") +
                             " input");
    }

    hosted.applyAlgorithmAndSettings (a);

    std::vector<ScheduledChange> schedule;
    for (const auto& entry : a.values ("--set-at"))
    {
        const auto colon = entry.find (':');
        if (colon == std::string::npos)
            throw ToolError ("expected T:ID=VALUE, got '" + entry + "'");
        const auto frame = framesFor (secondsArgument (entry.substr (0, colon), "time"), sampleRate);
        const auto assignment = entry.substr (colon + 1);
        const auto equals = assignment.find ('=');
        if (equals == std::string::npos || equals == 0)
            throw ToolError ("expected T:ID=VALUE, got '" + entry + "'");
        auto& p = hosted.find (juce::String (assignment.substr (0, equals)));
        schedule.push_back ({frame, &p, hosted.normalisedFor (p, juce::String (assignment.substr (equals + 1)))});
    }
    std::stable_sort (schedule.begin(), schedule.end(),
                      [] (const auto& x, const auto& y) { return x.frame < y.frame; });

    HostedPlugin::pumpMessages (20);
    plugin.prepareToPlay (sampleRate, largestBlock);
    HostedPlugin::pumpMessages (20);

    const auto numIn = plugin.getTotalNumInputChannels();
    const auto numOut = plugin.getTotalNumOutputChannels();
    juce::AudioBuffer<float> io (std::max (std::max (numIn, numOut), 1), largestBlock);
    juce::AudioBuffer<float> output (numOut, (int)totalFrames);
    juce::MidiBuffer midi;

    // Blocks run on this thread, which is also the message thread. A scheduled edit reaches the
    // plug-in's controller at once and its processor with the next block (at sample offset 0),
    // so changes land on block boundaries, in the order given.
    juce::int64 position = 0;
    size_t blockCount = 0;
    auto nextChange = schedule.begin();
    while (position < totalFrames)
    {
        for (; nextChange != schedule.end() && nextChange->frame <= position; ++nextChange)
            hosted.setNormalised (*nextChange->parameter, nextChange->normalised);

        const auto n = (int)std::min<juce::int64> (blocks[blockCount % blocks.size()], totalFrames - position);
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), n);
        block.clear();
        const auto available = (int)std::clamp<juce::int64> (input.audio.getNumSamples() - position, 0, n);
        for (int c = 0; c < (spreadMono ? numIn : std::min (numIn, sourceChannels)); ++c)
            if (available > 0)
                block.copyFrom (c, 0, input.audio, spreadMono ? 0 : c, (int)position, available);

        midi.clear();
        plugin.processBlock (block, midi);

        for (int c = 0; c < numOut; ++c)
            output.copyFrom (c, (int)position, block, c, 0, n);

        position += n;
        ++blockCount;
    }
    plugin.releaseResources();

    writeFloatWav (juce::String (outPath), output, sampleRate);

    juce::Array<juce::var> peaks, levels;
    int nonFinite = 0;
    for (int c = 0; c < numOut; ++c)
    {
        double peak = 0.0, sum = 0.0;
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            const auto x = (double)output.getSample (c, i);
            if (!std::isfinite (x))
            {
                ++nonFinite;
                continue;
            }
            peak = std::max (peak, std::abs (x));
            sum += x * x;
        }
        peaks.add (peak);
        levels.add (std::sqrt (sum / std::max (1, output.getNumSamples())));
    }

    if (a.has ("--json"))
    {
        auto* object = new juce::DynamicObject();
        juce::var summary (object);
        object->setProperty ("output", juce::String (outPath));
        object->setProperty ("frames", totalFrames);
        object->setProperty ("sourceChannels", sourceChannels);
        object->setProperty ("inputChannels", numIn);
        object->setProperty ("outputChannels", numOut);
        object->setProperty ("sampleRate", sampleRate);
        object->setProperty ("blocks", (int)blockCount);
        object->setProperty ("latencySamples", plugin.getLatencySamples());
        object->setProperty ("peak", peaks);
        object->setProperty ("rms", levels);
        object->setProperty ("nonFinite", nonFinite);
        printJson (summary);
    }
    else
    {
        std::cout << "rendered " << totalFrames << " frames (" << numIn << " in"
                  << (spreadMono ? ", the mono input on each" : "") << ", " << numOut << " out) at " << sampleRate
                  << " Hz in " << blockCount << " blocks to " << outPath << "\n";
        for (int c = 0; c < numOut; ++c)
            std::cout << "channel " << c << ": peak " << (double)peaks[c] << ", rms " << (double)levels[c] << "\n";
        if (nonFinite > 0)
            std::cout << "non-finite samples: " << nonFinite << "\n";
    }
    return 0;
}
} // namespace host
