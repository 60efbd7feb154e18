#include "HostTool.h"
#include "StateXml.h"
#include "InputFile.h"

#include <iostream>

namespace host
{
namespace
{
enum class StateFormat
{
    host,
    component
};

StateFormat formatArgument (const Arguments& a)
{
    const auto text = a.value ("--format").value_or ("host");
    if (text == "host")
        return StateFormat::host;
    if (text == "component")
        return StateFormat::component;
    throw UsageError ("unknown state format '" + text + "' (host or component)");
}

// Returns the number of bytes written.
size_t writeState (HostedPlugin& hosted, StateFormat format, const std::string& path)
{
    auto bytes = hosted.saveHostState();
    if (format == StateFormat::component)
        bytes = HostedPlugin::componentChunkOf (bytes);

    writeOutput (path, bytes.getData(), bytes.getSize());
    return bytes.getSize();
}

// Whether a component chunk is a state of the kind the plug-in writes, judged against the chunk
// of the plug-in's own fresh instance. A JUCE-based plug-in's chunk starts with JUCE's binary XML
// (a magic number, a length, the text) under the root element it always writes; random bytes, a
// host-format file or another plug-in's state do not. A plug-in whose own state is in no form
// the tool can read gets the bytes unchecked. Checked before loading because a plug-in that
// cannot read a state usually ignores it without a word, leaving its defaults in place.
bool isStateOfThisPlugin (const juce::MemoryBlock& chunk, const juce::MemoryBlock& ownChunk)
{
    const auto own = xmlOfStateBytes (ownChunk);
    if (own == nullptr)
        return true;

    const auto given = xmlOfStateBytes (chunk);
    return given != nullptr && given->getTagName() == own->getTagName();
}

bool isHostState (const juce::MemoryBlock& bytes)
{
    const auto xml = xmlOfStateBytes (bytes);
    return xml != nullptr && xml->hasTagName ("VST3PluginState");
}

void applySettings (HostedPlugin& hosted, const Arguments& a)
{
    hosted.applyAlgorithmAndSettings (a);

    // Let the controller and the processor settle before the state is taken.
    HostedPlugin::pumpMessages (20);
}

int save (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--set", "--algorithm", "--format", "--ids"}, {});
    a.expectPositionals (2, "state save BUNDLE FILE [--set ID=VALUE ...] [--algorithm X] [--format host|component]");
    const auto format = formatArgument (a);

    HostedPlugin hosted (a.positional()[0]);
    for (const auto& list : a.values ("--ids"))
        hosted.resolveIds (juce::StringArray::fromTokens (juce::String (list), ",", ""));
    applySettings (hosted, a);
    const auto size = writeState (hosted, format, a.positional()[1]);

    std::cout << "saved " << size << " bytes to " << a.positional()[1] << "\n";
    return 0;
}

int load (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--format", "--save", "--ids"}, {"--json"});
    a.expectPositionals (2, "state load BUNDLE FILE [--format host|component] [--save OUT] [--json]");
    const auto format = formatArgument (a);

    if (const auto out = a.value ("--save"))
        refuseInputAsOutput (*out, a.positional()[1]);

    const auto& path = a.positional()[1];
    if (path != "-")
        if (const auto reason = unreadableReason (path))
            throw ToolError ("cannot read state file " + path + ": " + *reason);
    // Read whole, from a file, a pipe or the standard input alike. A state is a few kilobytes;
    // the limit keeps an endless stream from filling the memory.
    constexpr size_t maximumStateBytes = size_t (64) << 20;
    bool cut = false;
    const auto bytes = readWhole (path, "state file", maximumStateBytes, cut);
    if (cut)
        throw ToolError ("state file " + path + " is too large (more than " + std::to_string (maximumStateBytes) +
                         " bytes)");

    HostedPlugin hosted (a.positional()[0]);
    const auto pluginName = hosted.description().name.toStdString();
    if (format == StateFormat::component)
    {
        if (!isStateOfThisPlugin (bytes, HostedPlugin::componentChunkOf (hosted.saveHostState())))
            throw ToolError (
                a.positional()[1] + " is not a " + pluginName + " state" +
                (isHostState (bytes) ? " in the component format (it is a host state: use --format host)" : ""));
        hosted.loadHostState (HostedPlugin::hostStateWithComponentChunk (bytes));
    }
    else
    {
        if (!isHostState (bytes))
            throw ToolError ("not a VST3 host state file (use --format component for a raw component chunk)");
        if (!isStateOfThisPlugin (HostedPlugin::componentChunkOf (bytes),
                                  HostedPlugin::componentChunkOf (hosted.saveHostState())))
            throw ToolError (a.positional()[1] + " is a host state, but not a " + pluginName + " state");
        hosted.loadHostState (bytes);
    }

    if (const auto out = a.value ("--save"))
        writeState (hosted, format, *out);

    for (const auto& list : a.values ("--ids"))
        hosted.resolveIds (juce::StringArray::fromTokens (juce::String (list), ",", ""));
    hosted.resolveIdsFromState();

    if (a.has ("--json"))
    {
        juce::Array<juce::var> parameters;
        for (const auto& p : hosted.parameters())
            parameters.add (parameterToVar (p));
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        object->setProperty ("parameters", parameters);
        printJson (result);
    }
    else
    {
        std::cout << "index\tid\tname\tmin\tmax\tdefault\tdefault (normalised)\tvalue\tvalue (normalised)\tsteps"
                     "\tautomatable\tmeta\tbypass\n";
        for (const auto& p : hosted.parameters())
            std::cout << parameterLine (p) << "\n";
        std::cout << std::flush;
    }
    return 0;
}
} // namespace

int runState (const std::vector<std::string>& args)
{
    if (args.empty())
        throw UsageError ("usage: selvane-host state save|load BUNDLE FILE ...");
    if (args[0] == "--help" || args[0] == "-h")
        throw HelpRequest();

    const std::vector<std::string> rest (args.begin() + 1, args.end());
    if (args[0] == "save")
        return save (rest);
    if (args[0] == "load")
        return load (rest);
    throw UsageError ("unknown state command '" + args[0] + "' (save or load)");
}
} // namespace host
