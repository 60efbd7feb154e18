// selvane-snapshot: draws the editor for a page and parameter values into a PNG file.
//
// usage: selvane-snapshot OUTPUT.png [--page 0|1] [--scale S] [ID=VALUE ...]
//
// Values are in the parameter's own units (decay=4.5, inputGain=-6, verbAlgo=23). The editor
// is created the way a host creates it and painted with createComponentSnapshot, which needs
// no window and no display. Exit codes: 0 success, 1 a bad value or a failure, 2 a malformed
// command line.

#include "processor/SelvaneAudioProcessor.h"
#include "tools/common/CommandLine.h"
#include "tools/common/OutputFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char* const usageText =
    R"(usage: selvane-snapshot OUTPUT.png [--page 0|1] [--scale S] [ID=VALUE ...]
  Draws the editor into OUTPUT.png without a window or a display.
  --page 0|1   the editor page (default 0)
  --scale S    the picture's scale, 0.25 to 4 (default 1)
  ID=VALUE     a parameter's value in its own units, within its range (decay=4.5,
               inputGain=-6, verbAlgo=23)
Outputs: a symbolic link is followed and its target written (not one another user owns in a
sticky world-writable folder such as /tmp); a device or FIFO is written in place; /dev/stdout
and /dev/fd/N write the open file (a pipe, a socket), and the line naming the picture then goes
to stderr; a regular file is replaced only once the new one is complete, keeping its mode and
group (one with other hard links or another owner is written in place).
)";

// A malformed command line (exit code 2) or a bad value or failure (exit code 1).
struct Failure
{
    int exitCode;
    std::string message;
};

[[noreturn]] void usageError (const std::string& message) { throw Failure{2, message + " (try --help)"}; }
[[noreturn]] void error (const std::string& message) { throw Failure{1, message}; }

using commandline::parseNumber;

juce::RangedAudioParameter& findParameter (juce::AudioProcessorValueTreeState& state, const std::string& id)
{
    auto* parameter = state.getParameter (juce::String (id));
    if (parameter == nullptr)
        error ("no parameter \"" + id + "\"");
    return *parameter;
}

// Sets a plain value through the parameter interface, as a host's edit would. A value outside
// the parameter's range is refused rather than limited.
void setParameter (juce::RangedAudioParameter& parameter, const std::string& id, const std::string& text)
{
    const auto value = parseNumber (text);
    if (!value.has_value())
        error ("value '" + text + "' for '" + id + "' is not a number");

    if (parameter.isDiscrete() && *value != std::floor (*value))
        error ("value " + text + " for '" + id + "' is not a whole number");

    const auto& range = parameter.getNormalisableRange();
    if (*value < range.start || *value > range.end)
        error ("value " + text + " for '" + id + "' is out of range (" + juce::String (range.start).toStdString() +
               " to " + juce::String (range.end).toStdString() + ")");

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float)*value));
    parameter.endChangeGesture();
}

int run (const std::vector<std::string>& args)
{
    std::optional<std::string> outputPath;
    std::optional<std::string> page;
    float scale = 1.0f;
    std::vector<std::pair<std::string, std::string>> assignments;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--help" || arg == "-h")
        {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--page" || arg == "--scale")
        {
            if (i + 1 == args.size())
                usageError ("option " + arg + " needs a value");
            const auto& value = args[++i];
            if (arg == "--page")
            {
                page = value;
                continue;
            }
            const auto number = parseNumber (value);
            if (!number.has_value())
                error ("scale '" + value + "' is not a number");
            if (*number < 0.25 || *number > 4.0)
                error ("scale " + value + " is out of range (0.25 to 4)");
            scale = (float)*number;
        }
        else if (arg.rfind ("-", 0) == 0)
        {
            usageError ("unknown option " + arg);
        }
        else if (const auto equals = arg.find ('='); equals != std::string::npos)
        {
            if (equals == 0)
                error ("expected ID=VALUE, got '" + arg + "'");
            assignments.emplace_back (arg.substr (0, equals), arg.substr (equals + 1));
        }
        else if (!outputPath.has_value())
        {
            outputPath = arg;
        }
        else
        {
            usageError ("more than one output file ('" + *outputPath + "', '" + arg + "')");
        }
    }

    if (!outputPath.has_value())
        usageError ("no output file given");
    if (page.has_value() && *page != "0" && *page != "1")
        error ("page '" + *page + "' is not a page of the editor (0 or 1)");

    juce::ScopedJuceInitialiser_GUI juceInit;
    SelvaneAudioProcessor processor;

    for (const auto& [id, value] : assignments)
        setParameter (findParameter (processor.parameters, id), id, value);
    if (page.has_value())
        setParameter (findParameter (processor.parameters, "pageNum"), "pageNum", *page);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        error ("the processor made no editor");

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    // As a plug-in wrapper does: the processor forgets its editor before the editor goes.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, encoded))
        error ("cannot encode the picture as PNG");
    bool toStandardOutput = false;
    try
    {
        toStandardOutput = output::writeFile (*outputPath, encoded.getData(), encoded.getDataSize()).toStandardOutput;
    }
    catch (const std::runtime_error& e)
    {
        error (e.what());
    }

    // A picture written to the standard output is not followed there by this line.
    (toStandardOutput ? std::cerr : std::cout)
        << juce::File::getCurrentWorkingDirectory().getChildFile (*outputPath).getFullPathName() << " ("
        << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const Failure& failure)
    {
        std::cerr << "selvane-snapshot: " << failure.message << "\n";
        return failure.exitCode;
    }
}
