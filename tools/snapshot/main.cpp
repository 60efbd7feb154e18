// selvane-snapshot: draws the editor for a page and parameter values into a PNG file.
//
// usage: selvane-snapshot OUTPUT.png [--page 0|1] [--scale S] [ID=VALUE ...]
//
// Parameters are named and their values read as selvane-host reads them (ParameterArguments.h):
// by ID or display name, plain values within the range, names or indices of a list. The editor
// is created the way a host creates it and painted with createComponentSnapshot, which needs
// no window and no display. Exit codes: 0 success, 1 a value the plug-in refuses or a failure,
// 2 a malformed command line.

#include "processor/SelvaneAudioProcessor.h"
#include "tools/common/CommandLine.h"
#include "tools/common/OutputFile.h"
#include "tools/common/ParameterArguments.h"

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
  ID=VALUE     a parameter, by ID or display name, and its value in its own units within
               its range; a list also takes a name or an index (decay=4.5, Decay=4.5,
               inputGain=-6, verbAlgo="Palace L", verbAlgo=23)
Outputs: - is the standard output; a symbolic link is followed and its target written (not one
another user owns in a sticky world-writable folder such as /tmp); a device or FIFO is written in
place; /dev/stdout and /dev/fd/N write the open file (a pipe, a socket), and the line naming the
picture then goes to stderr; a regular file is replaced only once the new one is complete,
keeping its mode and group (one with other hard links or another owner is written in place).
Exit codes: 0 success; 1 an error (one line on stderr): a value the plug-in refuses, or the
picture cannot be written; 2 a bad command line (one line on stderr).
)";

using commandline::Error;
using commandline::UsageError;

// The processor's own parameters as the shared parser sees them.
class ProcessorParameters final : public commandline::ParameterList
{
public:
    explicit ProcessorParameters (juce::AudioProcessor& processor) : all (processor.getParameters()) {}

    size_t size() const override { return (size_t)all.size(); }
    std::optional<size_t> findById (const std::string& key) override
    {
        for (int i = 0; i < all.size(); ++i)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (all[i]))
                if (withId->getParameterID() == juce::String (key))
                    return (size_t)i;
        return std::nullopt;
    }
    std::string name (size_t index) const override { return at (index).getName (1024).toStdString(); }
    std::string displayId (size_t index) const override
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&at (index));
        return withId != nullptr ? withId->getParameterID().toStdString() : std::to_string (index);
    }
    int numSteps (size_t index) const override { return at (index).getNumSteps(); }
    std::string textFor (size_t index, float normalised) const override
    {
        return at (index).getText (normalised, 1024).toStdString();
    }
    float valueForText (size_t index, const std::string& text) const override
    {
        return at (index).getValueForText (juce::String (text));
    }

    // Sets a value through the parameter interface, as a host's edit would.
    void set (size_t index, float normalised)
    {
        auto& parameter = at (index);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalised);
        parameter.endChangeGesture();
    }

private:
    const juce::Array<juce::AudioProcessorParameter*>& all;

    juce::AudioProcessorParameter& at (size_t index) const { return *all[(int)index]; }
};

int run (const std::vector<std::string>& args)
{
    std::optional<std::string> outputPath;
    std::optional<std::string> page;
    float scale = 1.0f;
    std::vector<commandline::Assignment> assignments;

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
                throw UsageError ("option " + arg + " needs a value");
            const auto& value = args[++i];
            if (arg == "--page")
            {
                if (value != "0" && value != "1")
                    throw UsageError ("page '" + value + "' is not a page of the editor (0 or 1)");
                page = value;
                continue;
            }
            const auto number = commandline::requireNumber (value, "scale");
            if (number < 0.25 || number > 4.0)
                throw UsageError ("scale " + value + " is out of range (0.25 to 4)");
            scale = (float)number;
        }
        else if (arg.rfind ("-", 0) == 0 && arg != "-")
        {
            throw UsageError ("unknown option " + arg);
        }
        // The output is the first argument that is neither an option nor an assignment; after it
        // every argument is an assignment (so "decay" alone is a malformed one).
        else if (outputPath.has_value() || arg.find ('=') != std::string::npos)
        {
            assignments.push_back (commandline::splitAssignment (arg));
        }
        else
        {
            outputPath = arg;
        }
    }

    if (!outputPath.has_value())
        throw UsageError ("no output file given");

    juce::ScopedJuceInitialiser_GUI juceInit;
    SelvaneAudioProcessor processor;
    ProcessorParameters parameters (processor);

    for (const auto& [key, value] : assignments)
    {
        const auto index = commandline::findParameter (parameters, key);
        parameters.set (index, commandline::normalisedValue (parameters, index, value));
    }
    if (page.has_value())
    {
        const auto index = commandline::findParameter (parameters, "pageNum");
        parameters.set (index, commandline::normalisedValue (parameters, index, *page));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
        throw Error ("the processor made no editor");

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    // As a plug-in wrapper does: the processor forgets its editor before the editor goes.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream (image, encoded))
        throw Error ("cannot encode the picture as PNG");
    bool toStandardOutput = false;
    try
    {
        toStandardOutput = output::writeFile (*outputPath, encoded.getData(), encoded.getDataSize()).toStandardOutput;
    }
    catch (const std::runtime_error& e)
    {
        throw Error (e.what());
    }

    // A picture written to the standard output is not followed there by this line.
    const auto shown = *outputPath == "-"
                           ? juce::String ("-")
                           : juce::File::getCurrentWorkingDirectory().getChildFile (*outputPath).getFullPathName();
    (toStandardOutput ? std::cerr : std::cout)
        << shown << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        return run (std::vector<std::string> (argv + 1, argv + argc));
    }
    catch (const UsageError& e)
    {
        std::cerr << "selvane-snapshot: " << e.what() << " (try --help)\n";
        return 2;
    }
    catch (const std::exception& e)
    {
        std::cerr << "selvane-snapshot: " << e.what() << "\n";
        return 1;
    }
}
