/*
 * Runs the `info` subcommand: it loads the bundle through HostedPlugin, resolves parameter string
 * IDs from every --ids list and then from the plug-in's own saved state, and probes which main-bus
 * layouts the plug-in accepts. It then prepares the plug-in briefly to read latency and tail, and
 * collects buses, programs and parameters into one object. With --json that object is printed as
 * it is. Otherwise the same object feeds a text report that ends with a header and one
 * tab-separated row per parameter from parameterLine.
 */
#include "HostTool.h"

#include <iostream>

namespace host
{
namespace
{
// Mono and stereo get short fixed names. Every other enabled set falls back to JUCE's own
// description, so a 5.1 set prints as whatever that description says.
juce::String layoutName (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    return set.getDescription();
}

// Returns an array with one object per bus on the chosen side, in bus order. The pointer from
// getBus comes from an index below getBusCount.
juce::var busesToVar (juce::AudioPluginInstance& plugin, bool isInput)
{
    juce::Array<juce::var> buses;
    for (int i = 0; i < plugin.getBusCount (isInput); ++i)
    {
        auto* bus = plugin.getBus (isInput, i);
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", bus->getName());
        object->setProperty ("layout", layoutName (bus->getCurrentLayout()));
        object->setProperty ("defaultLayout", layoutName (bus->getDefaultLayout()));
        object->setProperty ("channels", bus->getNumberOfChannels());
        object->setProperty ("enabledByDefault", bus->isEnabledByDefault());
        buses.add (juce::var (object));
    }
    return buses;
}

// Main-bus layouts a host commonly offers; each is put to the plug-in (through VST3's
// setBusArrangements) and the previous layout restored.
juce::var acceptedLayouts (juce::AudioPluginInstance& plugin)
{
    using Set = juce::AudioChannelSet;
    // Each input set is paired with each output set. A plug-in with an input bus is therefore
    // asked about 6 x 5 = 30 layouts, and one without an input bus about 5.
    const std::vector<Set> inputs{Set::disabled(),  Set::mono(),         Set::stereo(),
                                  Set::createLCR(), Set::quadraphonic(), Set::create5point1()};
    const std::vector<Set> outputs{Set::mono(), Set::stereo(), Set::createLCR(), Set::quadraphonic(),
                                   Set::create5point1()};

    juce::Array<juce::var> accepted;
    const auto current = plugin.getBusesLayout();
    // A plug-in without an output bus gets an empty list, since only output bus 0 is varied below.
    if (current.outputBuses.isEmpty())
        return accepted;

    const auto hasInput = !current.inputBuses.isEmpty();
    // Without an input bus the outer loop runs once with a placeholder set. The input side is left
    // untouched and reported as "none".
    for (const auto& in : hasInput ? inputs : std::vector<Set>{Set::disabled()})
    {
        for (const auto& out : outputs)
        {
            // Only bus 0 of each side changes; any further buses keep their current layout in
            // every probe.
            auto layout = current;
            if (hasInput)
                layout.inputBuses.getReference (0) = in;
            layout.outputBuses.getReference (0) = out;

            if (plugin.checkBusesLayoutSupported (layout))
            {
                auto* object = new juce::DynamicObject();
                object->setProperty ("input", hasInput ? layoutName (in) : juce::String ("none"));
                object->setProperty ("output", layoutName (out));
                accepted.add (juce::var (object));
            }
        }
    }
    return accepted;
}
} // namespace

int runInfo (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--ids"}, {"--json"});
    a.expectPositionals (1, "info BUNDLE [--json] [--ids ID,ID,...]");

    HostedPlugin hosted (a.positional()[0]);
    auto& plugin = hosted.instance();
    const auto& desc = hosted.description();

    // The --ids candidates are tried before the harvested words. resolveIds skips parameters that
    // already have a resolvedId, so an ID named on the command line is kept even when a word from
    // the state hashes to the same ParamID.
    for (const auto& list : a.values ("--ids"))
        hosted.resolveIds (juce::StringArray::fromTokens (juce::String (list), ",", ""));
    hosted.resolveIdsFromState();

    const auto layouts = acceptedLayouts (plugin);

    // Latency is only meaningful once prepared; the plug-in may report it asynchronously.
    plugin.prepareToPlay (48000.0, 512);
    // Gives a latency change that the plug-in reports asynchronously time to arrive before it is
    // read.
    HostedPlugin::pumpMessages (100);
    const auto latency = plugin.getLatencySamples();
    const auto tail = plugin.getTailLengthSeconds();
    plugin.releaseResources();

    juce::Array<juce::var> programs;
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        programs.add (plugin.getProgramName (i));

    juce::Array<juce::var> parameters;
    for (const auto& p : hosted.parameters())
        parameters.add (parameterToVar (p));

    // The object is built once for both outputs. The text report reads the inputs and outputs back
    // from it rather than querying the plug-in again.
    auto* object = new juce::DynamicObject();
    juce::var info (object);
    object->setProperty ("name", desc.name);
    object->setProperty ("vendor", desc.manufacturerName);
    object->setProperty ("version", desc.version);
    object->setProperty ("format", desc.pluginFormatName);
    object->setProperty ("category", desc.category);
    object->setProperty ("identifier", desc.createIdentifierString());
    object->setProperty ("isInstrument", desc.isInstrument);
    object->setProperty ("acceptsMidi", plugin.acceptsMidi());
    object->setProperty ("producesMidi", plugin.producesMidi());
    object->setProperty ("hasEditor", plugin.hasEditor());
    object->setProperty ("latencySamples", latency);
    object->setProperty ("tailSeconds", tail);
    object->setProperty ("inputs", busesToVar (plugin, true));
    object->setProperty ("outputs", busesToVar (plugin, false));
    object->setProperty ("acceptedLayouts", layouts);
    object->setProperty ("programs", programs);
    object->setProperty ("parameters", parameters);

    if (a.has ("--json"))
    {
        printJson (info);
        return 0;
    }

    auto busesLine = [] (const juce::var& buses)
    {
        juce::StringArray parts;
        // busesToVar always returns an array, possibly empty, so getArray is not null here.
        for (const auto& bus : *buses.getArray())
            parts.add (bus["name"].toString() + " (" + bus["defaultLayout"].toString() +
                       ((bool)bus["enabledByDefault"] ? ", enabled)" : ", disabled)"));
        // A side with no buses prints "none" rather than an empty field.
        return parts.isEmpty() ? juce::String ("none") : parts.joinIntoString (", ");
    };

    juce::StringArray layoutTexts;
    for (const auto& l : *layouts.getArray())
        layoutTexts.add (l["input"].toString() + " -> " + l["output"].toString());

    juce::StringArray programNames;
    // Program names are quoted so that an empty name, or one containing a comma, stays distinct in
    // the comma-joined list.
    for (const auto& p : programs)
        programNames.add ("\"" + p.toString() + "\"");

    std::cout << "name: " << desc.name << "\n"
              << "vendor: " << desc.manufacturerName << "\n"
              << "version: " << desc.version << "\n"
              << "format: " << desc.pluginFormatName << " (" << desc.category << ")\n"
              << "identifier: " << desc.createIdentifierString() << "\n"
              << "inputs: " << busesLine (info["inputs"]) << "\n"
              << "outputs: " << busesLine (info["outputs"]) << "\n"
              << "accepted layouts: " << layoutTexts.joinIntoString (", ") << "\n"
              << "latency: " << latency << " samples\n"
              << "tail: " << tail << " s\n"
              << "midi in: " << (plugin.acceptsMidi() ? "yes" : "no")
              << ", midi out: " << (plugin.producesMidi() ? "yes" : "no") << "\n"
              << "editor: " << (plugin.hasEditor() ? "yes" : "no") << "\n"
              << "programs: " << (programNames.isEmpty() ? juce::String ("none") : programNames.joinIntoString (", "))
              << "\n"
              << "parameters: " << hosted.parameters().size() << "\n"
              << "index\tid\tname\tmin\tmax\tdefault\tdefault (normalised)\tvalue\tvalue (normalised)\tsteps"
                 "\tautomatable\tmeta\tbypass\n";
    // Each row's fields follow the header columns printed just above, in the same order.
    for (const auto& p : hosted.parameters())
        std::cout << parameterLine (p) << "\n";
    std::cout << std::flush;
    return 0;
}
} // namespace host
