#include "HostTool.h"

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
    throw ToolError ("unknown state format '" + text + "' (host or component)");
}

juce::File fileArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

void writeState (HostedPlugin& hosted, StateFormat format, const std::string& path)
{
    auto bytes = hosted.saveHostState();
    if (format == StateFormat::component)
        bytes = HostedPlugin::componentChunkOf (bytes);

    if (!fileArgument (path).replaceWithData (bytes.getData(), bytes.getSize()))
        throw ToolError ("cannot write " + path);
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
    writeState (hosted, format, a.positional()[1]);

    std::cout << "saved " << fileArgument (a.positional()[1]).getSize() << " bytes to " << a.positional()[1] << "\n";
    return 0;
}

int load (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--format", "--save", "--ids"}, {"--json"});
    a.expectPositionals (2, "state load BUNDLE FILE [--format host|component] [--save OUT] [--json]");
    const auto format = formatArgument (a);

    const auto file = fileArgument (a.positional()[1]);
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData (bytes))
        throw ToolError ("cannot read state file " + a.positional()[1]);

    HostedPlugin hosted (a.positional()[0]);
    hosted.loadHostState (format == StateFormat::component ? HostedPlugin::hostStateWithComponentChunk (bytes) : bytes);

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

    const std::vector<std::string> rest (args.begin() + 1, args.end());
    if (args[0] == "save")
        return save (rest);
    if (args[0] == "load")
        return load (rest);
    throw UsageError ("unknown state command '" + args[0] + "' (save or load)");
}
} // namespace host
