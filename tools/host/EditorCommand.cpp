#include "HostTool.h"

#include <iostream>

namespace host
{
int runEditor (const std::vector<std::string>& args)
{
    const Arguments a (args, {}, {"--json"});
    a.expectPositionals (1, "editor BUNDLE [--json]");

    HostedPlugin hosted (a.positional()[0]);
    auto& plugin = hosted.instance();
    if (!plugin.hasEditor())
        throw ToolError ("the plug-in has no editor");

    // The hosted editor is created through the VST3 boundary (IEditController::createView) but
    // never put on a desktop, which would need a display.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        throw ToolError ("the plug-in did not create its editor");

    HostedPlugin::pumpMessages (50);
    const auto width = editor->getWidth();
    const auto height = editor->getHeight();
    const auto resizable = editor->isResizable();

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
