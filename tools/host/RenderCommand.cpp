/*
 * Runs the render command. It checks every option first, then builds the input from a WAV file or
 * from a generated impulse, noise or sine. It loads the plug-in, fits its main input bus to the
 * input's channel count, and feeds it blocks whose sizes cycle through the --block list. Scheduled
 * --set-at changes are applied at block boundaries. Finally it writes the whole output as a float
 * WAV and reports peak and RMS per channel, as text or as JSON. The order matters: the layout and
 * settings are applied before prepareToPlay, and the schedule is sorted before the block loop
 * starts.
 */
#include "HostTool.h"
#include "InputFile.h"

#include <cmath>
#include <cstring>
#include <iostream>

namespace host
{
namespace
{
using wav::maximumFrames;
using wav::maximumRate;
using wav::minimumRate;
// maximumBlock is the upper bound for each size in the --block list.
constexpr int maximumBlock = 65536;
// maximumSeconds bounds every seconds argument: noise and sine lengths, the tail and --set-at
// times.
constexpr double maximumSeconds = 600.0;

struct Input
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0; // 0 when the input does not fix one
};

double secondsArgument (const std::string& text, const std::string& what)
{
    const auto seconds = requireNumber (text, what);
    // Both bounds are inclusive, so 0 and 600 are accepted. A value outside them is a UsageError
    // that names the argument.
    if (seconds < 0.0 || seconds > maximumSeconds)
        throw UsageError (what + " " + text + " is out of range (0 to " + std::to_string ((int)maximumSeconds) +
                          " seconds)");
    return seconds;
}

// framesFor rounds to the nearest frame: 0.5 s at 44100 Hz gives 22050, and 0.00001 s at 48000 Hz
// gives 0.48, which rounds to 0.
juce::int64 framesFor (double seconds, double rate) { return (juce::int64)std::llround (seconds * rate); }

Input readWav (const std::string& path)
{
    auto file = wav::read (path);
    Input input;
    input.audio = std::move (file.samples);
    input.sampleRate = file.sampleRate;
    return input;
}

// Generated test signals. They are fixed by their arguments, so renders are reproducible.
Input generate (const Arguments& a, int channels, double rate)
{
    Input input;
    if (a.has ("--impulse"))
    {
        // The impulse is a single frame at 1.0 on each channel.
        input.audio.setSize (channels, 1);
        for (int c = 0; c < channels; ++c)
            input.audio.setSample (c, 0, 1.0f);
    }
    else if (const auto noise = a.value ("--noise"))
    {
        const auto frames = framesFor (secondsArgument (*noise, "noise length"), rate);
        // The seed defaults to 1, so an unseeded noise render repeats exactly.
        const auto seed = requireInteger (a.value ("--seed").value_or ("1"), "seed", 0, 0x7fffffff);
        juce::Random random (seed);
        input.audio.setSize (channels, (int)frames);
        // Channels are the inner loop, so each channel draws its own values. nextFloat() - 0.5
        // makes samples in [-0.5, 0.5).
        for (int i = 0; i < (int)frames; ++i)
            for (int c = 0; c < channels; ++c)
                input.audio.setSample (c, i, random.nextFloat() - 0.5f);
    }
    else if (const auto sine = a.value ("--sine"))
    {
        const auto comma = sine->find (',');
        if (comma == std::string::npos)
            throw UsageError ("--sine expects HZ,SECONDS, got '" + *sine + "'");
        const auto hz = requireNumber (sine->substr (0, comma), "sine frequency");
        // The frequency must lie strictly between 0 and half the rate; at 48000 Hz that means
        // below 24000.
        if (hz <= 0.0 || hz >= rate / 2.0)
            throw UsageError ("sine frequency " + sine->substr (0, comma) + " is out of range (above 0, below " +
                              std::to_string ((int)(rate / 2.0)) + " Hz)");
        const auto frames = framesFor (secondsArgument (sine->substr (comma + 1), "sine length"), rate);
        input.audio.setSize (channels, (int)frames);
        for (int i = 0; i < (int)frames; ++i)
        {
            // The sine's amplitude is 0.5, and the same value is written to every channel.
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
    // Text with no comma-separated tokens at all yields no sizes and is refused here.
    if (sizes.empty())
        throw UsageError ("block size '" + text + "' is not a whole number");
    return sizes;
}

// The frame the render's last block starts at, with the block sizes cycled through.
juce::int64 lastBlockStart (juce::int64 totalFrames, const std::vector<int>& blocks)
{
    juce::int64 cycle = 0;
    for (const auto size : blocks)
        cycle += size;
    // start jumps over whole cycles of block sizes, then walks the final partial cycle, so k never
    // runs past the list. With blocks {512, 256} and 2000 frames, the cycle is 768, start is 1536,
    // and 1536 + 512 ≥ 2000 ends the walk at 1536.
    auto start = ((totalFrames - 1) / cycle) * cycle;
    for (size_t k = 0; start + blocks[k] < totalFrames; ++k)
        start += blocks[k];
    return start;
}

std::string secondsText (juce::int64 frames, double sampleRate)
{
    // Six decimals, with trailing zeros and then a bare point trimmed: 1536 frames at 48000 Hz
    // give "0.032 s", and 48000 frames give "1 s".
    return juce::String ((double)frames / sampleRate, 6)
               .trimCharactersAtEnd ("0")
               .trimCharactersAtEnd (".")
               .toStdString() +
           " s";
}

// A scheduled change applies at the first block that starts at or after its time; one after the
// start of the last block would never apply.
void refuseChangeThatNeverApplies (const std::string& time, juce::int64 frame, juce::int64 totalFrames,
                                   const std::vector<int>& blocks, double sampleRate)
{
    const auto length = secondsText (totalFrames, sampleRate) + ", " + std::to_string (totalFrames) +
                        (totalFrames == 1 ? " frame" : " frames");
    // The end-of-render case is checked first so that it gets its own message.
    if (frame >= totalFrames)
        throw ToolError ("--set-at time " + time + " s is at or after the end of the render (" + length + ")");
    // Changes apply only at block starts, so with the block starts above a change at frame 1600 of
    // a 2000-frame render would never be reached.
    if (const auto last = lastBlockStart (totalFrames, blocks); frame > last)
        throw ToolError ("--set-at time " + time +
                         " s would never apply: it comes after the start of the render's last "
                         "block (" +
                         secondsText (last, sampleRate) + "; the render is " + length + ")");
}

struct ScheduledChange
{
    // frame is the render frame the change is due at; normalised is the value already converted
    // from the user's text.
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

    // The number of generators chosen decides how many positionals are expected: BUNDLE OUT with a
    // generator, BUNDLE IN OUT without one.
    const auto generators = (a.has ("--impulse") ? 1 : 0) + (a.has ("--noise") ? 1 : 0) + (a.has ("--sine") ? 1 : 0);
    if (generators > 1)
        throw UsageError ("use only one of --impulse, --noise and --sine");
    a.expectPositionals (generators == 1 ? 2 : 3,
                         "render BUNDLE IN.wav OUT.wav [options]  or  render BUNDLE OUT.wav --impulse|--noise "
                         "S|--sine HZ,S [options]");

    const auto bundle = a.positional()[0];
    const auto outPath = a.positional().back();
    // Only a WAV input can collide with the output path.
    if (generators == 0)
        refuseInputAsOutput (outPath, a.positional()[1]);

    // Everything the user typed is checked before the plug-in is loaded.
    std::optional<double> rate;
    if (const auto r = a.value ("--rate"))
    {
        rate = requireNumber (*r, "sample rate");
        if (*rate < minimumRate || *rate > maximumRate)
            throw UsageError ("sample rate " + *r + " is out of range (8000 to 384000)");
    }
    const auto blocks = blockSizes (a.value ("--block").value_or ("512"));
    const auto tailSeconds = secondsArgument (a.value ("--tail").value_or ("0"), "tail");
    // The channel count shapes only generated input; a WAV file brings its own.
    const auto channels = requireInteger (a.value ("--channels").value_or ("2"), "channel count", 1, 2);

    // A generated input uses --rate, or 48000 Hz without it.
    auto input = generators == 1 ? generate (a, channels, rate.value_or (48000.0)) : readWav (a.positional()[1]);
    // With a WAV input, --rate replaces the file's rate; the samples are fed as they are.
    const auto sampleRate = rate.value_or (input.sampleRate > 0.0 ? input.sampleRate : 48000.0);
    // With a 48000-frame input and a 0.5 s tail at 48000 Hz, the render is 72000 frames long.
    const auto totalFrames = (juce::int64)input.audio.getNumSamples() + framesFor (tailSeconds, sampleRate);
    if (totalFrames <= 0)
        throw ToolError ("nothing to render: the input is empty and there is no tail");
    if (totalFrames > maximumFrames)
        throw ToolError ("the render is too long: " + std::to_string (totalFrames) +
                         " frames (input and tail), at most " + std::to_string (maximumFrames));

    // The largest block sizes both the plug-in's preparation and the shared I/O buffer.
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
    // busChannels is the main input bus's channel count, or 0 when the plug-in has no input bus.
    const auto busChannels = layout.inputBuses.isEmpty() ? 0 : layout.inputBuses.getReference (0).size();
    const auto spreadMono = sourceChannels == 1 && busChannels > 1;
    // A mono source on a wider bus keeps the plug-in's layout and is spread later. Otherwise the
    // main bus is set to the source's width, and a refusal is an error.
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
        // The '=' is searched for only after the colon, and an '=' right after the colon is
        // refused, so the ID is never empty. "1.5:gain=0.3" gives the time "1.5", which is frame
        // 72000 at 48000 Hz.
        const auto equals = entry.find ('=', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || equals == std::string::npos || equals == colon + 1)
            throw UsageError ("expected T:ID=VALUE, got '" + entry + "'");
        const auto time = entry.substr (0, colon);
        const auto frame = framesFor (secondsArgument (time, "time"), sampleRate);
        const auto [key, value] = commandline::splitAssignment (entry.substr (colon + 1));
        auto& p = hosted.find (juce::String (key));
        const auto normalised = hosted.normalisedFor (p, juce::String (value));
        // Each change is checked against the render's length and block pattern before it is
        // queued.
        refuseChangeThatNeverApplies (time, frame, totalFrames, blocks, sampleRate);
        schedule.push_back ({frame, &p, normalised});
    }
    // A stable sort keeps the command-line order among changes due at the same frame, so the last
    // one given wins.
    std::stable_sort (schedule.begin(), schedule.end(),
                      [] (const auto& x, const auto& y) { return x.frame < y.frame; });

    // Pending messages are handled before and after preparation, on this thread, which is also the
    // message thread.
    HostedPlugin::pumpMessages (20);
    plugin.prepareToPlay (sampleRate, largestBlock);
    HostedPlugin::pumpMessages (20);

    const auto numIn = plugin.getTotalNumInputChannels();
    const auto numOut = plugin.getTotalNumOutputChannels();
    // The plug-in processes in place, so io needs as many channels as the wider side, and at least
    // one.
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
        // Every change due at or before this block's start is applied now; a change that falls
        // inside a block waits for the next block's start.
        for (; nextChange != schedule.end() && nextChange->frame <= position; ++nextChange)
            hosted.setNormalised (*nextChange->parameter, nextChange->normalised);

        // Sizes cycle through the list, and the last block is cut to what remains: {512, 256} over
        // 2000 frames gives 512, 256, 512, 256 and 464.
        const auto n = (int)std::min<juce::int64> (blocks[blockCount % blocks.size()], totalFrames - position);
        // block borrows io's memory for n frames, so nothing is allocated in the loop.
        juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), io.getNumChannels(), n);
        // Clearing leaves the tail, and any input channel without a source, silent.
        block.clear();
        // available is the input frames left for this block: with a 1000-frame input at position
        // 768 and n = 512 it is 232, and it is 0 throughout the tail.
        const auto available = (int)std::clamp<juce::int64> (input.audio.getNumSamples() - position, 0, n);
        // When spreading, source channel 0 goes to every input channel; otherwise each source
        // channel goes to its own input channel, up to the smaller of the two counts.
        for (int c = 0; c < (spreadMono ? numIn : std::min (numIn, sourceChannels)); ++c)
            if (available > 0)
                block.copyFrom (c, 0, input.audio, spreadMono ? 0 : c, (int)position, available);

        midi.clear();
        plugin.processBlock (block, midi);

        // The plug-in's output lands in the first numOut channels of the block.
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
            // Non-finite samples are counted and left out of the peak and the sum. The RMS still
            // divides by every frame, those samples included.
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
        // The var takes a reference-counted hold on the object, which it releases when summary
        // goes away.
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
        // The note about the mono input appears only when one channel was spread over the bus.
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
