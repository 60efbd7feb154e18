// selvane-snapshot: draws the editor for a page and parameter values into a PNG file.
//
// usage: selvane-snapshot <output.png> [--page 0|1] [--scale s] [parameterID=value ...]
//
// Values are in the parameter's own units (decay=4.5, inputGain=-6, verbAlgo=23). The editor
// is created the way a host creates it and painted with createComponentSnapshot, which needs
// no window and no display.

#include "processor/SelvaneAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: selvane-snapshot <output.png> [--page 0|1] [--scale s] [parameterID=value ...]\n";
    return 2;
}

bool setParameter (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
{
    auto* parameter = state.getParameter (id);
    if (parameter == nullptr)
        return false;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    juce::ScopedJuceInitialiser_GUI juceInit;

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    float scale = 1.0f;

    SelvaneAudioProcessor processor;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if ((arg == "--page" || arg == "--scale") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (arg == "--page")
                setParameter (processor.parameters, "pageNum", (float)value.getIntValue());
            else
                scale = juce::jlimit (0.25f, 4.0f, value.getFloatValue());
        }
        else if (arg.contains ("="))
        {
            const auto id = arg.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = arg.fromFirstOccurrenceOf ("=", false, false).trim().getFloatValue();
            if (!setParameter (processor.parameters, id, value))
            {
                std::cerr << "selvane-snapshot: no parameter \"" << id << "\"\n";
                return 1;
            }
        }
        else
        {
            return usage();
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::cerr << "selvane-snapshot: the processor made no editor\n";
        return 1;
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    // As a plug-in wrapper does: the processor forgets its editor before the editor goes.
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream (image, stream))
    {
        std::cerr << "selvane-snapshot: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
