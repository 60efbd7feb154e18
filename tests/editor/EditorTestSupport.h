#pragma once

// Shared support for the editor tests: access to the editor's controls, a headless desktop
// window through which real mouse and keyboard-focus events reach the editor without a display,
// and small helpers for parameters and the message loop.

#include "editor/EditorLayout.h"
#include "editor/SelvaneAudioProcessorEditor.h"
#include "processor/SelvaneAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// Friend of the editor: reaches its private controls.
struct EditorTestAccess
{
    using Editor = SelvaneAudioProcessorEditor;

    struct Control
    {
        juce::Slider* slider;
        juce::Label* label;
    };

    static std::map<juce::String, Control> controls (Editor& e)
    {
        return {
            {"focusStrength", {&e.focusStrengthSlider, &e.focusStrengthLabel}},
            {"focusRecovery", {&e.focusRecoverySlider, &e.focusRecoveryLabel}},
            {"preDelay", {&e.preDelaySlider, &e.preDelayLabel}},
            {"decay", {&e.decaySlider, &e.decayLabel}},
            {"diffusion", {&e.diffusionSlider, &e.diffusionLabel}},
            {"colorAir", {&e.colorAirSlider, &e.colorAirLabel}},
            {"colorWarmth", {&e.colorWarmthSlider, &e.colorWarmthLabel}},
            {"inputGain", {&e.inputGainSlider, &e.inputGainLabel}},
            {"mix", {&e.mixSlider, &e.mixLabel}},
            {"outputGain", {&e.outputGainSlider, &e.outputGainLabel}},
            {"roomSize", {&e.roomSizeSlider, &e.roomSizeLabel}},
            {"width", {&e.widthSlider, &e.widthLabel}},
            {"dampingHiFreq", {&e.dampingHiFreqSlider, &e.dampingHiFreqLabel}},
            {"dampingHiMult", {&e.dampingHiMultSlider, &e.dampingHiMultLabel}},
            {"dampingLoFreq", {&e.dampingLoFreqSlider, &e.dampingLoFreqLabel}},
            {"dampingLoMult", {&e.dampingLoMultSlider, &e.dampingLoMultLabel}},
            {"modRate", {&e.modRateSlider, &e.modRateLabel}},
            {"modDepth", {&e.modDepthSlider, &e.modDepthLabel}},
            {"eqHiCut", {&e.eqHiCutSlider, &e.eqHiCutLabel}},
            {"eqLoCut", {&e.eqLoCutSlider, &e.eqLoCutLabel}},
        };
    }

    static juce::Slider& slider (Editor& e, const juce::String& id) { return *controls (e).at (id).slider; }
    static juce::Label& label (Editor& e, const juce::String& id) { return *controls (e).at (id).label; }
    static std::array<juce::Component*, 41> layout (Editor& e) { return e.layoutComponents(); }
    static juce::Button& pageNav (Editor& e) { return e.pageNav; }
    static juce::ComboBox& algorithmBox (Editor& e) { return e.algorithmBox; }
    static int currentPage (const Editor& e) { return e.currentPage; }
    static const juce::Image& background (const Editor& e) { return e.backgroundImage; }
    static const juce::Font& labelFont (const Editor& e) { return e.labelFont; }
    static bool controlsInitialised (const Editor& e) { return e.controlsInitialised; }
    static void detachLookAndFeels (Editor& e) { e.detachLookAndFeels(); }

    static std::vector<juce::LookAndFeel*> ownLookAndFeels (Editor& e)
    {
        return {&e.horizontalSliderLAF, &e.dotKnobLAF, &e.largeKnobLAF, &e.whiteComboLAF};
    }
    static juce::LookAndFeel& dotKnobLAF (Editor& e) { return e.dotKnobLAF; }
    static juce::LookAndFeel& largeKnobLAF (Editor& e) { return e.largeKnobLAF; }
    static juce::LookAndFeel& horizontalSliderLAF (Editor& e) { return e.horizontalSliderLAF; }
    static juce::LookAndFeel& whiteComboLAF (Editor& e) { return e.whiteComboLAF; }
};

namespace editortest
{
// Runs the message loop for a moment, so posted calls (async updates, caption restores,
// text-editor commands) are delivered.
inline void pumpMessages (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

inline juce::RangedAudioParameter& parameter (SelvaneAudioProcessor& p, const juce::String& id)
{
    auto* param = p.parameters.getParameter (id);
    if (param == nullptr)
        throw std::runtime_error ("no parameter " + id.toStdString());
    return *param;
}

inline float value (SelvaneAudioProcessor& p, const juce::String& id)
{
    auto& param = parameter (p, id);
    return param.convertFrom0to1 (param.getValue());
}

// Sets a parameter in its own units as a host would, as one gesture.
inline void setValue (SelvaneAudioProcessor& p, const juce::String& id, float newValue)
{
    auto& param = parameter (p, id);
    param.beginChangeGesture();
    param.setValueNotifyingHost (param.convertTo0to1 (newValue));
    param.endChangeGesture();
}

// The editor as a host makes it, owned by the test; like a plug-in wrapper, the deleter tells
// the processor before the editor goes.
struct EditorDeleter
{
    SelvaneAudioProcessor* processor = nullptr;

    void operator() (SelvaneAudioProcessorEditor* editor) const
    {
        if (processor != nullptr)
            processor->editorBeingDeleted (editor);
        delete editor;
    }
};

using EditorPtr = std::unique_ptr<SelvaneAudioProcessorEditor, EditorDeleter>;

inline EditorPtr openEditor (SelvaneAudioProcessor& p)
{
    return EditorPtr (dynamic_cast<SelvaneAudioProcessorEditor*> (p.createEditorIfNeeded()), EditorDeleter{&p});
}

// Records the gestures and values of one parameter, and the page the editor shows when each
// gesture ends.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    ParameterRecorder (juce::AudioProcessorParameter& p, SelvaneAudioProcessorEditor* e = nullptr)
        : parameter (p), editor (e)
    {
        parameter.addListener (this);
    }
    ~ParameterRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { events.push_back ("value " + juce::String (newValue)); }
    void parameterGestureChanged (int, bool starting) override
    {
        events.push_back (starting ? "begin" : "end");
        if (!starting && editor != nullptr)
            pagesAtGestureEnd.push_back (EditorTestAccess::currentPage (*editor));
    }

    juce::AudioProcessorParameter& parameter;
    SelvaneAudioProcessorEditor* editor;
    std::vector<juce::String> events;
    std::vector<int> pagesAtGestureEnd;
};

// A window peer that draws nowhere: enough for JUCE to route mouse events and keyboard focus
// to the components of a desktop window, with no display.
class HeadlessPeer : public juce::ComponentPeer
{
public:
    HeadlessPeer (juce::Component& c, int windowStyleFlags) : juce::ComponentPeer (c, windowStyleFlags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {"headless"}; }

private:
    juce::Rectangle<int> bounds;
};

// A top-level window holding one editor, on the desktop through a HeadlessPeer. Mouse events
// are fed in window coordinates and travel JUCE's whole mouse path (hit testing, drags,
// double-clicks, isMouseButtonDown).
class HeadlessWindow : public juce::Component
{
public:
    explicit HeadlessWindow (juce::Component& content)
    {
        setLookAndFeel (&look);
        setBounds (0, 0, content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~HeadlessWindow() override
    {
        // Release any button the tests left pressed, then leave the desktop.
        if (buttons != juce::ModifierKeys())
            send (lastPosition, {});
        removeFromDesktop();
        removeAllChildren();
        setLookAndFeel (nullptr);
    }

    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new HeadlessPeer (*this, styleFlags); }

    void move (juce::Point<float> position) { send (position, buttons); }
    void press (juce::Point<float> position) { send (position, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<float> position) { send (position, {}); }

    void click (juce::Point<float> position)
    {
        press (position);
        release (position);
        time += 1000; // far enough apart that the next click is not a double-click
    }

    void doubleClick (juce::Point<float> position)
    {
        press (position);
        release (position);
        press (position);
        release (position);
        time += 1000;
    }

    // A press at `from`, a drag through `steps` intermediate points to `to`; the button stays
    // down until release().
    void pressAndDrag (juce::Point<float> from, juce::Point<float> to, int steps = 10)
    {
        press (from);
        for (int i = 1; i <= steps; ++i)
            move (from + (to - from) * ((float)i / (float)steps));
    }

    // Key presses go to the component with the keyboard focus, as from a real keyboard.
    void pressKey (const juce::KeyPress& key)
    {
        if (auto* peer = getPeer())
            peer->handleKeyPress (key);
    }

    void type (const juce::String& text)
    {
        for (int i = 0; i < text.length(); ++i)
            pressKey (juce::KeyPress ((int)text[i], juce::ModifierKeys(), text[i]));
    }

private:
    void send (juce::Point<float> position, juce::ModifierKeys newButtons)
    {
        buttons = newButtons;
        lastPosition = position;
        time += 30;
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, newButtons,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    time);
    }

    // Every component under the mouse asks for the same (normal) cursor, so JUCE never sets a
    // cursor on the window: there is no native window behind this one, and under an X display
    // setting a cursor on it would be an X error.
    struct CursorNeutralLook : juce::LookAndFeel_V4
    {
        juce::MouseCursor getMouseCursorFor (juce::Component&) override { return juce::MouseCursor::NormalCursor; }
    };

    CursorNeutralLook look;
    juce::ModifierKeys buttons;
    juce::Point<float> lastPosition;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace editortest
