/*
 * Parses the tool's command line and dispatches each command. main takes the first word as the
 * command and prepares X11 only when an editor picture will be taken. It then starts JUCE's GUI
 * runtime and passes the remaining words to that command's run function, which builds an Arguments
 * that splits them into ordered option pairs and positionals. Outcomes travel as exceptions: a
 * HelpRequest prints that command's usage and exits 0, a UsageError exits 2, and any other
 * std::exception exits 1, each with one line. writeOutput and refuseInputAsOutput rethrow the
 * shared output helpers' runtime errors as ToolError.
 */
#include "HostTool.h"
#include "tools/common/OutputFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

namespace host
{
// Scans the words once, left to right. Only a word longer than two characters that starts with
// "--" is an option. Anything else is a positional, including "-" for the standard input, "--"
// alone and a negative number such as "-3". Options are kept in command-line order, repeats
// included, and value, values and has all read that list.
Arguments::Arguments (const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                      const std::vector<std::string>& flagOptions)
{
    auto contains = [] (const std::vector<std::string>& list, const std::string& s)
    { return std::find (list.begin(), list.end(), s) != list.end(); };

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Checked only for words read here, so a word taken as an option's value below is never a
        // help request.
        if (arg == "--help" || arg == "-h")
            throw HelpRequest();
        if (arg.size() > 2 && arg.compare (0, 2, "--") == 0)
        {
            // Accept both "--rate 44100" and "--rate=44100".
            auto name = arg;
            std::optional<std::string> inlineValue;
            // Splits at the first '=' only, so "--set=mix=0.5" gives the name "--set" and the
            // value "mix=0.5".
            if (const auto equals = arg.find ('='); equals != std::string::npos)
            {
                name = arg.substr (0, equals);
                inlineValue = arg.substr (equals + 1);
            }

            // A flag given an inline value falls through: "--json=1" is an unknown option unless
            // --json is also a value option.
            if (contains (flagOptions, name) && !inlineValue)
            {
                options.emplace_back (name, "");
            }
            else if (contains (valueOptions, name))
            {
                // The next word is taken as the value even when it starts with "--", so "--save
                // --json" stores "--json" as the output path and not as a flag.
                if (inlineValue)
                    options.emplace_back (name, *inlineValue);
                else if (i + 1 < args.size())
                    options.emplace_back (name, args[++i]);
                else
                    throw UsageError ("option " + name + " needs a value");
            }
            else
            {
                throw UsageError ("unknown option " + name);
            }
        }
        else
        {
            positionals.push_back (arg);
        }
    }
}

// True for a given flag and for a value option alike, whatever its value.
bool Arguments::has (const std::string& option) const
{
    for (const auto& o : options)
        if (o.first == option)
            return true;
    return false;
}

// The last occurrence wins: "--format host --format component" gives "component". The result is
// empty when the option is absent, and an empty string for a flag.
std::optional<std::string> Arguments::value (const std::string& option) const
{
    std::optional<std::string> result;
    for (const auto& o : options)
        if (o.first == option)
            result = o.second;
    return result;
}

// Every occurrence in command-line order, for repeatable options such as --set and --ids.
std::vector<std::string> Arguments::values (const std::string& option) const
{
    std::vector<std::string> result;
    for (const auto& o : options)
        if (o.first == option)
            result.push_back (o.second);
    return result;
}

// Demands the exact count, so a stray extra word fails as surely as a missing one.
void Arguments::expectPositionals (size_t count, const char* usage) const
{
    if (positionals.size() != count)
        throw UsageError (std::string ("usage: selvane-host ") + usage);
}

// std::endl flushes, so the JSON is complete on stdout before the command returns.
void printJson (const juce::var& value) { std::cout << juce::JSON::toString (value).toStdString() << std::endl; }

void writeFloatWav (const juce::String& path, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // A plain WAVE_FORMAT_IEEE_FLOAT file (format tag 3) that every reader understands; the
    // samples are written bit-exactly as the plug-in produced them.
    const auto channels = (juce::uint32)audio.getNumChannels();
    // Both counts go into 32-bit header fields.
    const auto frames = (juce::uint32)audio.getNumSamples();
    // Four bytes per float sample with all channels counted: 1000 stereo frames give 8000 data
    // bytes.
    const auto dataBytes = frames * channels * 4u;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk (8 + 18), the
    // fact chunk (8 + 4) and the data chunk (8 + data). For 8000 data bytes that is 8050.
    out.writeInt ((int)(4 + (8 + 18) + (8 + 4) + (8 + dataBytes)));
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    // Eighteen bytes: the 16-byte basic format body plus the two-byte extension size, written as 0
    // below.
    out.writeInt (18);
    out.writeShort (3);
    out.writeShort ((short)channels);
    // The rate is stored truncated to whole hertz.
    out.writeInt ((int)sampleRate);
    // The byte rate is rate × channels × 4, e.g. 48000 × 2 × 4 = 384000. The block align that
    // follows is 8 for stereo.
    out.writeInt ((int)((juce::uint32)sampleRate * channels * 4u));
    out.writeShort ((short)(channels * 4u));
    out.writeShort (32);
    out.writeShort (0);
    // A fact chunk holding the frame count goes with the float format tag.
    out.write ("fact", 4);
    out.writeInt (4);
    out.writeInt ((int)frames);
    out.write ("data", 4);
    out.writeInt ((int)dataBytes);
    // The frame-major loop interleaves the channels as WAV data needs: L0 R0 L1 R1 and so on.
    for (juce::uint32 i = 0; i < frames; ++i)
        for (juce::uint32 c = 0; c < channels; ++c)
            out.writeFloat (audio.getSample ((int)c, (int)i));

    writeOutput (path.toStdString(), out.getData(), out.getDataSize());
}

// Once data has gone to the standard output, std::cout is pointed at stderr's buffer for the rest
// of the process. Later lines such as "saved N bytes" then cannot mix into the written bytes. The
// flush first sends text already buffered to the real stdout.
void writeOutput (const std::string& path, const void* data, size_t size)
{
    try
    {
        // Data written to the standard output would be followed there by the summary the
        // command prints: that goes to stderr instead.
        if (output::writeFile (path, data, size).toStandardOutput)
        {
            std::cout.flush();
            std::cout.rdbuf (std::cerr.rdbuf());
        }
    }
    catch (const std::runtime_error& e)
    {
        // Rethrown as the tool's own error type so main reports it like any other failure of the
        // command.
        throw ToolError (e.what());
    }
}

// Wraps the shared check in the same way, turning its runtime error into a ToolError.
void refuseInputAsOutput (const std::string& path, const std::string& input)
{
    try
    {
        output::refuseInputAsOutput (path, input);
    }
    catch (const std::runtime_error& e)
    {
        throw ToolError (e.what());
    }
}
} // namespace host

namespace
{
// Printed only by the full help. A per-command help starts with a bare "usage:".
const char* const header = "selvane-host: a headless VST3 host\n\nusage:\n";

// Each command's part of the usage, printed alone by `selvane-host COMMAND --help`.
const std::pair<const char*, const char*> commandUsage[] = {
    {"info", R"(  selvane-host info BUNDLE [--json] [--ids ID,ID,...]
      Name, vendor, version, buses, accepted layouts, latency, tail, programs and every
      parameter in host order (index, ID, name, range, default, steps, flags).
)"},
    {"render", R"(  selvane-host render BUNDLE IN.wav OUT.wav [options]
  selvane-host render BUNDLE OUT.wav (--impulse | --noise SECONDS | --sine HZ,SECONDS) [options]
      Processes the input block by block and writes a 32-bit float WAV of the plug-in's
      output (stereo). IN.wav is a mono or stereo WAV of integer PCM (8, 16, 24 or 32 bits)
      or float (32 or 64 bits) at 8 to 384 kHz, up to 2^27 frames (a streamed file, whose
      data size reads 0xFFFFFFFF, is read to its end); it may be a pipe, or - for the
      standard input. A mono input (a mono file, or --channels 1) is fed to both channels
      of the plug-in's stereo input, as a mono track meets a stereo reverb in a DAW.
      --rate R             sample rate, 8000 to 384000 (default: the file's, or 48000)
                           (a file is not resampled: its samples are played at R)
      --block N[,N...]     block size(s), 1 to 65536, cycled through (default 512)
      --algorithm NAME|N   load an algorithm, by name or index (see `info`): the plug-in
                           always loads the named row, even the one a new instance shows
                           (another entry is chosen first, as a host's list would)
      --set ID=VALUE       set a parameter before rendering, after --algorithm (repeatable,
                           in order; the algorithm parameter loads its row as --algorithm does)
      --set-at T:ID=VALUE  set a parameter at the first block that starts at or after T
                           seconds (repeatable; a T after the last block's start is an error)
      --tail SECONDS       silence appended after the input, 0 to 600 (default 0)
      --channels 1|2       channels of a generated input (default 2)
      --seed N             noise seed (default 1)
      --json               print the summary as JSON
)"},
    {"state", R"(  selvane-host state save BUNDLE FILE [--algorithm X] [--set ID=VALUE ...] [--format host|component]
  selvane-host state load BUNDLE FILE [--format host|component] [--save OUT] [--json]
      The state bytes a host stores: "host" is JUCE's VST3 host state (component and
      controller chunks), "component" the plug-in's IComponent chunk alone. `save` applies
      --algorithm (always loading the named row, as for render) then --set. `load` refuses
      bytes that are not the plug-in's state, prints the parameters after loading; --save
      writes the state again after loading. The FILE loaded may be a pipe, or - for the
      standard input.
)"},
    {"editor", R"(  selvane-host editor BUNDLE [--page N] [--algorithm X] [--set ID=VALUE ...] [--json] [--png FILE]
      Opens the plug-in's editor through the VST3 boundary, reports its size and closes it.
      --page, --algorithm and --set set the page (0 or 1) and values it opens on.
      --png puts it on screen and saves a picture of its window (needs an X display, e.g.
      xvfb-run -a -s "-screen 0 1280x1024x24" selvane-host editor ... --png out.png).
)"},
    {"conform", R"(  selvane-host conform BUNDLE [--check NAME,...] [--rate R,...] [--block N|0..N,...]
                       [--seconds S] [--seed N] [--json] | conform --list
      Host-conformance checks at every rate and block size given (blocks "0..N" vary
      randomly from 0 to N): open/close cycles, re-preparation, the editor while audio
      runs, random automation, every algorithm, state round trips, state and parameter
      changes from other threads, silence, zero-length blocks, bus layouts. Exit code 1 when
      any check fails.
)"},
};

// Appended to every usage text, the full one and each command's alone.
const char* const notes = R"(
BUNDLE is a VST3 bundle folder; a symbolic link to one, or its name with a trailing slash,
is taken too. A copy keeps the bundle's folder name (Selvane.vst3): the module inside is found
by it. `selvane-host COMMAND --help` prints that command's part of this text.
Parameter IDs: a plug-in's string ID (matched by its VST3 hash), the numeric VST3 ID, or the
display name. Values are plain values within the parameter's range (e.g. decay=4; a value outside
it is an error); list parameters also take a name or index (verbAlgo="Palace L").
Outputs: - is the standard output; a symbolic link is followed and its target written (not one
another user owns in a sticky world-writable folder such as /tmp); a device or FIFO is written in
place; /dev/stdout and /dev/fd/N write the open file (a pipe, a socket), and the command's own
text then goes to stderr; a regular file is replaced only once the new one is complete, keeping
its mode and group (one with other hard links or another owner is written in place). The input
file is never an output.
--ids gives candidate string IDs for `info` to show instead of numeric VST3 IDs; IDs found in
the plug-in's own state are resolved without it.
Exit codes: 0 success; 1 an error while running (one line on stderr): an input file, the
plug-in, or a parameter value it refuses; 2 a bad command line (one line on stderr): an unknown
command or option, a missing argument, or an option value out of the tool's range.
)";

// With no command this gives the header plus every command's part. With a command it gives only
// the matching part. A HelpRequest is thrown only inside a known command's run function, so the
// name given here always matches an entry.
std::string usageText (const std::string& command = {})
{
    std::string text = command.empty() ? header : "usage:\n";
    for (const auto& [name, usage] : commandUsage)
        if (command.empty() || command == name)
            text += usage;
    return text + notes;
}
} // namespace

int main (int argc, char** argv)
{
    // The command words, without the program name.
    std::vector<std::string> args (argv + 1, argv + argc);
    // Must come before the JUCE initialiser below opens any display. Any word starting with
    // "--png" counts, so both "--png out.png" and "--png=out.png" enable the grab.
    host::prepareX11 (!args.empty() && args[0] == "editor" &&
                      std::find_if (args.begin(), args.end(),
                                    [] (const std::string& a) { return a.rfind ("--png", 0) == 0; }) != args.end());

    // Lives until main returns and covers every command, including error paths.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (args.empty())
    {
        // A bad command line, as any other: one line.
        std::fputs ("selvane-host: usage: selvane-host info|render|state|editor|conform BUNDLE ... (--help for more)\n",
                    stderr);
        // Exit code 2, as for any bad command line.
        return 2;
    }
    // "help" is accepted only as the first word. After a command only "--help" or "-h" work.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::fputs (usageText().c_str(), stdout);
        return 0;
    }

    // Kept outside the try block so the HelpRequest handler can print this command's usage.
    const auto command = args[0];
    const std::vector<std::string> rest (args.begin() + 1, args.end());

    try
    {
        if (command == "info")
            return host::runInfo (rest);
        if (command == "render")
            return host::runRender (rest);
        if (command == "state")
            return host::runState (rest);
        if (command == "editor")
            return host::runEditor (rest);
        if (command == "conform")
            return host::runConform (rest);

        // An unknown command fails before any argument is parsed, so "foo --help" reports the
        // unknown command and prints no help.
        throw host::UsageError ("unknown command '" + command + "' (try --help)");
    }
    catch (const host::HelpRequest&)
    {
        // The help goes to stdout and exits 0, as a requested help is not an error.
        std::fputs (usageText (command).c_str(), stdout);
        return 0;
    }
    catch (const host::UsageError& e)
    {
        // A bad command line: one line on stderr and exit code 2.
        std::fprintf (stderr, "selvane-host: %s\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        // Every other failure carries the "error:" prefix and exit code 1, which tells it apart
        // from a usage error.
        std::fprintf (stderr, "selvane-host: error: %s\n", e.what());
        return 1;
    }
}
