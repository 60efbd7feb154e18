#pragma once

// selvane-host: a headless VST3 host for the command line. It loads a built VST3 bundle through
// JUCE's VST3 hosting, exactly as a DAW would, and lists, renders, saves/restores state and opens
// the editor. Everything crosses the VST3 boundary: the tool knows nothing about the plug-in's
// internals (parameter string IDs are resolved by hashing candidate strings, see HostedPlugin).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "tools/common/CommandLine.h"
#include "tools/common/ParameterArguments.h"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host
{
// A failure caused by an input file or by the plug-in (exit code 1): reported as one line on
// stderr, never as a crash.
using ToolError = commandline::Error;
// A malformed command line (exit code 2), option values the tool refuses included.
using UsageError = commandline::UsageError;

// `selvane-host COMMAND --help` (or -h) anywhere among a command's arguments: its usage is
// printed and the tool exits with 0.
struct HelpRequest
{
};

//==============================================================================
// Command line: positional arguments and options. Options that take a value may repeat (--set).
// --help and -h throw HelpRequest.
class Arguments
{
public:
    Arguments (const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
               const std::vector<std::string>& flagOptions);

    const std::vector<std::string>& positional() const { return positionals; }
    bool has (const std::string& option) const;
    std::optional<std::string> value (const std::string& option) const; // the last occurrence
    std::vector<std::string> values (const std::string& option) const;  // every occurrence, in order

    void expectPositionals (size_t count, const char* usage) const;

private:
    std::vector<std::string> positionals;
    std::vector<std::pair<std::string, std::string>> options;
};

// Strict number parsing: the whole text must be a finite number; an option's bad number is a
// UsageError.
using commandline::parseNumber;
using commandline::requireInteger;
using commandline::requireNumber;

//==============================================================================
// One hosted parameter as a VST3 host sees it.
struct ParameterView
{
    int index = 0;
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::String hostId;     // what the hosting layer reports (for VST3: the numeric ParamID)
    juce::String resolvedId; // the plug-in's string ID when a candidate string hashed to hostId
    bool isBypass = false;

    juce::String name() const { return parameter->getName (1024); }
    juce::String idForDisplay() const { return resolvedId.isNotEmpty() ? resolvedId : hostId; }
    int numSteps() const { return parameter->getNumSteps(); }
    bool isStepped() const { return numSteps() != juce::AudioProcessor::getDefaultNumParameterSteps(); }
    juce::String textFor (float normalised) const { return parameter->getText (normalised, 1024); }

    // The plain value a text stands for, when the text is a number (possibly followed by a unit).
    static std::optional<double> numberInText (const juce::String& text);

    // A parameter whose texts are names rather than numbers (a choice list).
    bool isList() const;
    juce::StringArray listTexts() const;
};

//==============================================================================
// A plug-in instance created from a bundle, with its parameters indexed for lookup.
class HostedPlugin
{
public:
    // Loads the first plug-in in the bundle. Throws ToolError when the path is missing, is not a
    // VST3 bundle, or the module cannot be instantiated.
    HostedPlugin (const juce::String& bundlePath, double sampleRate = 48000.0, int blockSize = 512);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return desc; }
    std::vector<ParameterView>& parameters() { return params; }

    // Tries each candidate string as a parameter's string ID (the plug-in's VST3 ParamIDs are
    // hashes of its string IDs); matches are remembered as resolvedId.
    void resolveIds (const juce::StringArray& candidates);
    // Harvests identifier-like words from the plug-in's own saved state as candidates.
    void resolveIdsFromState();

    // The parameter with this string ID (hash match) or host ID.
    std::optional<size_t> indexById (const juce::String& key);
    // Finds a parameter by string ID (hash match), host ID, or display name; throws ToolError.
    ParameterView& find (const juce::String& key);
    // The parameter a host would call "Algorithm" (by display name); throws ToolError.
    ParameterView& findByName (const juce::String& displayName);

    // Converts a value given on the command line into the parameter's normalised value (see
    // ParameterArguments.h); throws ToolError when the value is not a number within the range
    // (or, for list parameters, not one of its names or an index).
    float normalisedFor (const ParameterView& p, const juce::String& valueText);

    // Sets "ID=VALUE" (a malformed assignment is a UsageError) through the host's parameter interface (with a change
    // gesture, as a DAW's automation or a user's edit does). The "Algorithm" parameter is chosen as chooseAlgorithm
    // does; the plug-in must then be prepared (see applyAlgorithmAndSettings).
    void applySetting (const std::string& assignment);
    // --algorithm NAME|INDEX first (it may set other parameters), then every --set ID=VALUE in
    // order, which so override what the algorithm wrote. Leaves the plug-in released.
    void applyAlgorithmAndSettings (const Arguments& a);
    // Chooses an entry of the list parameter p so that the plug-in loads it even when it is the
    // entry shown, and has the plug-in report what the choice wrote before returning. The
    // plug-in must be prepared.
    void chooseAlgorithm (ParameterView& p, float normalised);
    void setNormalised (ParameterView& p, float normalised);

    // Lets the plug-in deliver what it reports asynchronously (latency, parameter echoes).
    static void pumpMessages (int milliseconds);

    // The state bytes a JUCE-based host stores ("VST3PluginState" XML with the component and
    // controller chunks) and the raw IComponent chunk inside it.
    juce::MemoryBlock saveHostState();
    void loadHostState (const juce::MemoryBlock& bytes);
    static juce::MemoryBlock componentChunkOf (const juce::MemoryBlock& hostState);
    static juce::MemoryBlock hostStateWithComponentChunk (const juce::MemoryBlock& componentChunk);

private:
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription desc;
    double rate;
    int block;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::vector<ParameterView> params;
};

// Parameter listing shared by `info` and `state load`.
juce::var parameterToVar (const ParameterView& p);
juce::String parameterLine (const ParameterView& p);

//==============================================================================
// Subcommands. Each returns the process exit code.
int runInfo (const std::vector<std::string>& args);
int runRender (const std::vector<std::string>& args);
int runState (const std::vector<std::string>& args);
int runEditor (const std::vector<std::string>& args);
int runConform (const std::vector<std::string>& args);

// Writes interleaved-free channel data as a 32-bit IEEE float WAV; throws ToolError on failure.
void writeFloatWav (const juce::String& path, const juce::AudioBuffer<float>& audio, double sampleRate);

// Writes an output file named on the command line (see OutputFile.h: links are followed, devices
// and FIFOs written in place, regular files replaced whole); throws ToolError with the reason.
// Once the data has gone to the standard output, what the command prints goes to stderr.
void writeOutput (const std::string& path, const void* data, size_t size);
// Throws ToolError when the output names the same file as the input (see OutputFile.h).
void refuseInputAsOutput (const std::string& path, const std::string& input);

void printJson (const juce::var& value);

// X11 support for `editor --png` (X11Grab.cpp).
void prepareX11 (bool willGrab);
bool x11DisplayAvailable();
juce::Image grabX11Window (void* windowHandle, int width, int height);
} // namespace host
