#include "HostTool.h"

#include <iostream>

namespace host
{
int runEditor (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--png", "--page", "--algorithm", "--set", "--ids"}, {"--json"});
    a.expectPositionals (1, "editor BUNDLE [--page N] [--algorithm X] [--set ID=VALUE ...] [--json] [--png FILE]");

    const auto png = a.value ("--png");
    if (png.has_value() && !x11DisplayAvailable())
        throw ToolError ("--png needs an X display (run under xvfb-run)");

    HostedPlugin hosted (a.positional()[0]);
    auto& plugin = hosted.instance();
    if (!plugin.hasEditor())
        throw ToolError ("the plug-in has no editor");

    // The editor opens on the values a host has set, as it would in a session: the algorithm, the
    // --set values, then the page (the plug-in keeps its page in the parameter "pageNum").
    for (const auto& list : a.values ("--ids"))
        hosted.resolveIds (juce::StringArray::fromTokens (juce::String (list), ",", ""));
    hosted.applyAlgorithmAndSettings (a);
    if (const auto page = a.value ("--page"))
    {
        auto& p = hosted.find ("pageNum");
        const auto last = ParameterView::numberInText (p.textFor (1.0f)).value_or (0.0);
        const auto number = requireInteger (*page, "page", 0, (int)last);
        hosted.setNormalised (p, hosted.normalisedFor (p, juce::String (number)));
    }
    HostedPlugin::pumpMessages (20);

    // The hosted editor is created through the VST3 boundary (IEditController::createView); it is
    // put on a desktop only for a picture, which needs a display.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw ToolError ("the plug-in did not create its editor");

    HostedPlugin::pumpMessages (50);
    const auto width = editor->getWidth();
    const auto height = editor->getHeight();
    const auto resizable = editor->isResizable();

    if (png.has_value())
    {
        if (width <= 0 || height <= 0)
            throw ToolError ("the editor has no size");

        // On screen the plug-in paints into its own window, embedded in the host's; give both
        // time to map and paint before reading the pixels back.
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        HostedPlugin::pumpMessages (1500);

        const auto picture = grabX11Window (editor->getWindowHandle(), width, height);
        juce::MemoryOutputStream encoded;
        juce::PNGImageFormat format;
        if (!format.writeImageToStream (picture, encoded))
            throw ToolError ("cannot encode the picture of the editor as PNG");
        writeOutput (*png, encoded.getData(), encoded.getDataSize());

        editor->removeFromDesktop();
    }

    editor.reset();
    HostedPlugin::pumpMessages (20);

    if (a.has ("--json"))
    {
        auto* object = new juce::DynamicObject();
        juce::var result (object);
        object->setProperty ("width", width);
        object->setProperty ("height", height);
        object->setProperty ("resizable", resizable);
        printJson (result);
    }
    else
    {
        std::cout << "editor: " << width << " x " << height << (resizable ? " (resizable)" : "") << "\n";
    }
    return 0;
}
} // namespace host
