#include "HostTool.h"

#include <iostream>

namespace host
{
int runEditor (const std::vector<std::string>& args)
{
    const Arguments a (args, {"--png"}, {"--json"});
    a.expectPositionals (1, "editor BUNDLE [--json] [--png FILE]");

    const auto png = a.value ("--png");
    if (png.has_value() && !x11DisplayAvailable())
        throw ToolError ("--png needs an X display (run under xvfb-run)");

    HostedPlugin hosted (a.positional()[0]);
    auto& plugin = hosted.instance();
    if (!plugin.hasEditor())
        throw ToolError ("the plug-in has no editor");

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
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (*png));
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat format;
        if (!stream.openedOk() || !format.writeImageToStream (picture, stream))
            throw ToolError ("cannot write " + *png);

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
