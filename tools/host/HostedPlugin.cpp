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

// Hosted parameters as the shared command-line parser sees them: `count` views from `first`.
// IDs are looked up by the plug-in they belong to, when one is given.
class ViewList final : public commandline::ParameterList
{
public:
    ViewList (const ParameterView* firstView, size_t numViews, HostedPlugin* owner = nullptr)
        : first (firstView), count (numViews), plugin (owner)
    {
    }

    size_t size() const override { return count; }
    std::optional<size_t> findById (const std::string& key) override
    {
        return plugin != nullptr ? plugin->indexById (juce::String (key)) : std::nullopt;
    }
    std::string name (size_t index) const override { return first[index].name().toStdString(); }
    std::string displayId (size_t index) const override { return first[index].idForDisplay().toStdString(); }
    int numSteps (size_t index) const override { return first[index].numSteps(); }
    std::string textFor (size_t index, float normalised) const override
    {
        return first[index].textFor (normalised).toStdString();
    }
    float valueForText (size_t index, const std::string& text) const override
    {
        return first[index].parameter->getValueForText (juce::String (text));
    }

private:
    const ParameterView* first;
    size_t count;
    HostedPlugin* plugin;
};

// What a list parameter accepts, for an error message: its names, or an index.
std::string choicesText (const ParameterView& p) { return commandline::choicesText (ViewList (&p, 1), 0); }
} // namespace

//==============================================================================
std::optional<double> ParameterView::numberInText (const juce::String& text)
{
    return commandline::numberInText (text.toStdString());
}

bool ParameterView::isList() const { return commandline::isList (ViewList (this, 1), 0); }

juce::StringArray ParameterView::listTexts() const
{
    juce::StringArray texts;
    for (const auto& text : commandline::listTexts (ViewList (this, 1), 0))
        texts.add (juce::String (text));
    return texts;
}

//==============================================================================
HostedPlugin::HostedPlugin (const juce::String& bundlePath, double sampleRate, int blockSize)
    : rate (sampleRate), block (blockSize)
{
    if (const auto problem = bundleProblem (bundlePath.toStdString()))
        throw ToolError (*problem);
    // A link to a bundle, or a name with a trailing slash, is loaded as the folder it names.
    const auto bundle = fileFromArgument (juce::String (bundleFolder (bundlePath.toStdString())));

    auto* format = new juce::VST3PluginFormat();
    formats.addFormat (format);

    juce::OwnedArray<juce::PluginDescription> types;
    if (format->fileMightContainThisPluginType (bundle.getFullPathName()))
        format->findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        throw ToolError (bundleLoadFailure (bundlePath.toStdString()));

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

std::optional<size_t> HostedPlugin::indexById (const juce::String& key)
{
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].resolvedId == key)
            return i;

    for (size_t i = 0; i < params.size(); ++i)
    {
        if (hostIdMatchesString (params[i].hostId, key))
        {
            params[i].resolvedId = key;
            return i;
        }
    }

    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].hostId == key)
            return i;
    return std::nullopt;
}

ParameterView& HostedPlugin::find (const juce::String& key)
{
    ViewList list (params.data(), params.size(), this);
    return params[commandline::findParameter (list, key.toStdString())];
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
    return commandline::normalisedValue (ViewList (&p, 1), 0, valueText.toStdString());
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
    const auto [key, value] = commandline::splitAssignment (assignment);
    auto& p = find (juce::String (key));
    const auto normalised = normalisedFor (p, juce::String (value));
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
