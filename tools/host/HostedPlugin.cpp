#include "HostTool.h"
#include "StateXml.h"
#include "InputFile.h"

#include <cmath>
#include <cstdlib>
#include <set>

namespace host
{
namespace
{
// JUCE's VST3 wrapper publishes each parameter under a ParamID that is the 32-bit hash of the
// parameter's string ID, with the top bit cleared when built for Studio One compatibility (the
// default). Either form identifies the parameter.
bool hostIdMatchesString (const juce::String& hostId, const juce::String& candidate)
{
    const auto hash = (juce::uint32)candidate.hashCode();
    return hostId == juce::String (hash) || hostId == juce::String (hash & 0x7fffffffu);
}

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// What a list parameter accepts, for an error message: its names, or an index.
std::string choicesText (const ParameterView& p)
{
    const auto texts = p.listTexts();
    return "one of: " + texts.joinIntoString (", ").toStdString() + "; or an index from 0 to " +
           std::to_string (texts.size() - 1);
}
} // namespace

//==============================================================================
std::optional<double> ParameterView::numberInText (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    if (trimmed.empty())
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (trimmed.c_str(), &end);
    if (end == trimmed.c_str() || !std::isfinite (value))
        return std::nullopt;

    // What follows the number may be a unit ("dB", "%", "Hz"), but no further digits: "2 of 3"
    // or "Hall 2" are names, not numbers.
    for (const char* c = end; *c != '\0'; ++c)
        if (*c >= '0' && *c <= '9')
            return std::nullopt;

    return value;
}

bool ParameterView::isList() const
{
    // A stepped parameter whose end points read as names (a choice list, an on/off switch).
    if (!isStepped() || numSteps() < 2 || numSteps() > 4096)
        return false;

    return !numberInText (textFor (0.0f)).has_value() || !numberInText (textFor (1.0f)).has_value();
}

juce::StringArray ParameterView::listTexts() const
{
    juce::StringArray texts;
    const auto steps = numSteps();
    for (int i = 0; i < steps; ++i)
        texts.add (textFor ((float)i / (float)(steps - 1)));
    return texts;
}

//==============================================================================
HostedPlugin::HostedPlugin (const juce::String& bundlePath, double sampleRate, int blockSize)
    : rate (sampleRate), block (blockSize)
{
    if (const auto problem = bundleProblem (bundlePath.toStdString()))
        throw ToolError (*problem);
    const auto bundle = fileFromArgument (bundlePath);

    auto* format = new juce::VST3PluginFormat();
    formats.addFormat (format);

    juce::OwnedArray<juce::PluginDescription> types;
    if (format->fileMightContainThisPluginType (bundle.getFullPathName()))
        format->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        throw ToolError ("not a VST3 plug-in bundle: " + bundlePath.toStdString());

    desc = *types.getFirst();

    juce::String error;
    plugin = formats.createPluginInstance (desc, sampleRate, blockSize, error);
    if (plugin == nullptr)
        throw ToolError ("cannot instantiate the plug-in in " + bundlePath.toStdString() + ": " +
                         (error.isNotEmpty() ? error.toStdString() : std::string ("unknown reason")));

    pumpMessages (20);

    const auto& all = plugin->getParameters();
    for (int i = 0; i < all.size(); ++i)
    {
        ParameterView view;
        view.index = i;
        view.parameter = all[i];
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (all[i]))
            view.hostId = hosted->getParameterID();
        else
            view.hostId = juce::String (i);
        view.isBypass = all[i] == plugin->getBypassParameter();
        params.push_back (view);
    }
}

HostedPlugin::~HostedPlugin()
{
    if (plugin != nullptr)
    {
        // Let queued parameter updates and asynchronous notifications finish before unloading.
        pumpMessages (10);
        plugin.reset();
    }
}

void HostedPlugin::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

//==============================================================================
void HostedPlugin::resolveIds (const juce::StringArray& candidates)
{
    for (auto& p : params)
    {
        if (p.resolvedId.isNotEmpty())
            continue;

        for (const auto& candidate : candidates)
        {
            if (candidate.isNotEmpty() && hostIdMatchesString (p.hostId, candidate))
            {
                p.resolvedId = candidate;
                break;
            }
        }
    }
}

void HostedPlugin::resolveIdsFromState()
{
    // Plug-ins usually store their parameters under their string IDs (JUCE's parameter state
    // writes them as XML attributes), so every identifier-like word in the component's state is a
    // candidate. A word that is not an ID simply matches nothing.
    const auto chunk = componentChunkOf (saveHostState());
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto size = chunk.getSize();

    std::set<std::string> words;
    auto isWordStart = [] (char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    auto isWordChar = [&] (char c) { return isWordStart (c) || (c >= '0' && c <= '9'); };

    for (size_t i = 0; i < size;)
    {
        if (!isWordStart (bytes[i]))
        {
            ++i;
            continue;
        }
        auto end = i;
        while (end < size && isWordChar (bytes[end]))
            ++end;
        if (end - i <= 128)
            words.emplace (bytes + i, end - i);
        i = end;
    }

    juce::StringArray candidates;
    for (const auto& word : words)
        candidates.add (word);
    resolveIds (candidates);
}

ParameterView& HostedPlugin::find (const juce::String& key)
{
    for (auto& p : params)
        if (p.resolvedId == key)
            return p;

    for (auto& p : params)
    {
        if (hostIdMatchesString (p.hostId, key))
        {
            p.resolvedId = key;
            return p;
        }
    }

    for (auto& p : params)
        if (p.hostId == key)
            return p;

    ParameterView* byName = nullptr;
    for (auto& p : params)
    {
        if (p.name() == key)
        {
            if (byName != nullptr)
                throw ToolError ("parameter name '" + key.toStdString() + "' is ambiguous; use its ID");
            byName = &p;
        }
    }
    if (byName != nullptr)
        return *byName;

    throw ToolError ("unknown parameter ID '" + key.toStdString() + "'");
}

ParameterView& HostedPlugin::findByName (const juce::String& displayName)
{
    for (auto& p : params)
        if (p.name().equalsIgnoreCase (displayName))
            return p;

    throw ToolError ("the plug-in has no parameter named '" + displayName.toStdString() + "'");
}

float HostedPlugin::normalisedFor (const ParameterView& p, const juce::String& valueText)
{
    const auto key = p.idForDisplay().toStdString();
    const auto number = parseNumber (valueText.toStdString());

    if (p.isList())
    {
        // A list parameter takes one of its names or the index of one.
        const auto texts = p.listTexts();
        const auto last = texts.size() - 1;
        if (number.has_value())
        {
            if (*number != std::floor (*number) || *number < 0 || *number > last)
                throw ToolError ("value " + valueText.toStdString() + " for '" + key +
                                 "' is out of range: an index from 0 to " + std::to_string (last) +
                                 " or one of its names");
            return (float)(*number / last);
        }

        const auto index = texts.indexOf (valueText);
        if (index < 0)
            throw ToolError ("unknown value '" + valueText.toStdString() + "' for '" + key + "' (" + choicesText (p) +
                             ")");
        return (float)index / (float)last;
    }

    if (!number.has_value())
        throw ToolError ("value '" + valueText.toStdString() + "' for '" + key + "' is not a number");

    // Through VST3 a host sees normalised values only. The plug-in's own text-to-value conversion
    // (IEditController::getParamValueByString) maps a plain value the way the plug-in's range
    // does, skew included. Its result is checked against the texts the plug-in gives for the
    // value and for the two ends of the range; if it disagrees (a plug-in without that
    // conversion), the value is placed linearly between the ends instead. A value outside the
    // range is refused: the plug-in would limit it, and the render would quietly not be the one
    // asked for.
    auto normalised = juce::jlimit (0.0f, 1.0f, p.parameter->getValueForText (valueText));
    const auto low = ParameterView::numberInText (p.textFor (0.0f));
    const auto high = ParameterView::numberInText (p.textFor (1.0f));

    if (low.has_value() && high.has_value() && *low != *high)
    {
        const auto lowest = std::min (*low, *high);
        const auto highest = std::max (*low, *high);
        // The ends are read back from texts with a limited number of decimals.
        const auto slack = 1.0e-6 * (highest - lowest);
        if (*number < lowest - slack || *number > highest + slack)
            throw ToolError ("value " + valueText.toStdString() + " for '" + key + "' is out of range (" +
                             juce::String (lowest).toStdString() + " to " + juce::String (highest).toStdString() + ")");

        const auto target = juce::jlimit (lowest, highest, *number);
        const auto back = ParameterView::numberInText (p.textFor (normalised));
        const auto tolerance = 1.0e-4 * (highest - lowest);

        if (!back.has_value() || std::abs (*back - target) > tolerance)
            normalised = (float)juce::jlimit (0.0, 1.0, (target - *low) / (*high - *low));
    }

    return normalised;
}

void HostedPlugin::setNormalised (ParameterView& p, float normalised)
{
    // A host-side edit: the wrapper forwards it to the plug-in's controller at once (on the
    // message thread) and to its processor with the next block.
    p.parameter->beginChangeGesture();
    p.parameter->setValueNotifyingHost (normalised);
    p.parameter->endChangeGesture();
}

void HostedPlugin::applySetting (const std::string& assignment)
{
    const auto equals = assignment.find ('=');
    if (equals == std::string::npos || equals == 0)
        throw ToolError ("expected ID=VALUE, got '" + assignment + "'");

    auto& p = find (juce::String (assignment.substr (0, equals)));
    const auto normalised = normalisedFor (p, juce::String (assignment.substr (equals + 1)));
    if (p.isList() && p.name().equalsIgnoreCase ("Algorithm"))
        chooseAlgorithm (p, normalised);
    else
        setNormalised (p, normalised);
}

//==============================================================================
juce::MemoryBlock HostedPlugin::saveHostState()
{
    juce::MemoryBlock bytes;
    plugin->getStateInformation (bytes);
    return bytes;
}

void HostedPlugin::loadHostState (const juce::MemoryBlock& bytes)
{
    const auto xml = xmlOfStateBytes (bytes);
    if (xml == nullptr || !xml->hasTagName ("VST3PluginState"))
        throw ToolError ("not a VST3 host state file (use --format component for a raw component chunk)");

    plugin->setStateInformation (bytes.getData(), (int)bytes.getSize());
    pumpMessages (20);
}

juce::MemoryBlock HostedPlugin::componentChunkOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock chunk;
    if (const auto xml = xmlOfStateBytes (hostState))
        if (auto* component = xml->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

juce::MemoryBlock HostedPlugin::hostStateWithComponentChunk (const juce::MemoryBlock& componentChunk)
{
    // A controller without its own chunk is brought in line through setComponentState, as a host
    // that stores only the component state does it.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentChunk.toBase64Encoding());
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (state, bytes);
    return bytes;
}

//==============================================================================
juce::var parameterToVar (const ParameterView& p)
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    auto numberOrText = [] (const juce::String& text)
    {
        const auto number = ParameterView::numberInText (text);
        return number.has_value() ? juce::var (*number) : juce::var (text);
    };

    const auto minText = p.textFor (0.0f);
    const auto maxText = p.textFor (1.0f);
    const auto defaultNormalised = p.parameter->getDefaultValue();
    const auto defaultText = p.textFor (defaultNormalised);
    const auto value = p.parameter->getValue();

    object->setProperty ("index", p.index);
    object->setProperty ("id", p.idForDisplay());
    object->setProperty ("hostId", p.hostId);
    object->setProperty ("idResolved", p.resolvedId.isNotEmpty());
    object->setProperty ("name", p.name());
    object->setProperty ("label", p.parameter->getLabel());
    object->setProperty ("min", numberOrText (minText));
    object->setProperty ("max", numberOrText (maxText));
    object->setProperty ("minText", minText);
    object->setProperty ("maxText", maxText);
    object->setProperty ("default", p.isList() ? juce::var (defaultText) : numberOrText (defaultText));
    object->setProperty ("defaultNormalised", (double)defaultNormalised);
    object->setProperty ("defaultText", defaultText);
    object->setProperty ("value", p.isList() ? juce::var (p.textFor (value)) : numberOrText (p.textFor (value)));
    object->setProperty ("valueNormalised", (double)value);
    object->setProperty ("valueText", p.textFor (value));
    object->setProperty ("steps", p.isStepped() ? juce::var (p.numSteps()) : juce::var());
    object->setProperty ("discrete", p.parameter->isDiscrete());
    object->setProperty ("automatable", p.parameter->isAutomatable());
    object->setProperty ("meta", p.parameter->isMetaParameter());
    object->setProperty ("bypass", p.isBypass);

    if (p.isList())
    {
        juce::Array<juce::var> names;
        for (const auto& text : p.listTexts())
            names.add (text);
        object->setProperty ("values", names);
    }

    return result;
}

juce::String parameterLine (const ParameterView& p)
{
    const auto defaultNormalised = p.parameter->getDefaultValue();
    const auto value = p.parameter->getValue();
    juce::StringArray fields{juce::String (p.index),
                             p.idForDisplay(),
                             p.name(),
                             p.textFor (0.0f),
                             p.textFor (1.0f),
                             p.textFor (defaultNormalised),
                             juce::String (defaultNormalised, 7),
                             p.textFor (value),
                             juce::String (value, 7),
                             p.isStepped() ? juce::String (p.numSteps()) : juce::String ("-"),
                             p.parameter->isAutomatable() ? "yes" : "no",
                             p.parameter->isMetaParameter() ? "yes" : "no",
                             p.isBypass ? "yes" : "no"};
    return fields.joinIntoString ("\t");
}

void HostedPlugin::chooseAlgorithm (ParameterView& p, float normalised)
{
    // The plug-in reports the values an algorithm wrote at the start of its next processing call.
    // A zero-length call on this thread (the message thread, where the host hands the call's
    // output parameter changes to the plug-in's controller at once) has that done before the next
    // setting is applied, so no report can arrive after a --set value and overwrite it.
    auto deliverReports = [this]
    {
        juce::AudioBuffer<float> empty (
            std::max (1, std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels())), 0);
        juce::MidiBuffer midi;
        plugin->processBlock (empty, midi);
    };

    // The plug-in loads an algorithm's settings when the choice changes, so naming the entry it
    // already shows (a new instance shows one) would load nothing. As a user picking an entry in a
    // host's list, another entry is chosen first and then the named one: the named row is always
    // loaded.
    if (p.isList())
    {
        const auto last = p.numSteps() - 1;
        const auto index = juce::roundToInt (normalised * (float)last);
        setNormalised (p, (float)(index == 0 ? 1 : 0) / (float)last);
        deliverReports();
    }
    setNormalised (p, normalised);
    deliverReports();
}

void HostedPlugin::applyAlgorithmAndSettings (const Arguments& a)
{
    const auto algorithm = a.value ("--algorithm");
    const auto settings = a.values ("--set");
    if (!algorithm.has_value() && settings.empty())
        return;

    // Prepared, the plug-in reports an algorithm's values in the processing calls that
    // chooseAlgorithm makes; a prepared plug-in leaves reporting from its own message thread to
    // hosts that stopped processing.
    plugin->prepareToPlay (rate, block);
    const struct Release
    {
        juce::AudioPluginInstance& plugin;
        ~Release() { plugin.releaseResources(); }
    } release{*plugin};

    if (algorithm.has_value())
    {
        auto& p = findByName ("Algorithm");
        float normalised = 0.0f;
        try
        {
            normalised = normalisedFor (p, juce::String (*algorithm));
        }
        catch (const ToolError&)
        {
            throw ToolError ("unknown algorithm '" + *algorithm + "' (" + choicesText (p) + ")");
        }
        chooseAlgorithm (p, normalised);
    }
    for (const auto& assignment : settings)
        applySetting (assignment);
}
} // namespace host
