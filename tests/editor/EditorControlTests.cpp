// The editor's controls: set-up and binding, the algorithm box, value labels while dragging,
// typed values, double-click defaults and tear-down.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::HeadlessWindow;
using editortest::openEditor;
using editortest::ParameterRecorder;
using editortest::pumpMessages;
using editortest::setValue;
using editortest::value;

namespace
{
// horizontal expects a LinearHorizontal slider; both knob looks expect RotaryVerticalDrag and
// differ only in their look-and-feel.
enum class Look
{
    dotKnob,
    largeKnob,
    horizontal
};

// id names both the slider and its parameter. caption is the label's resting text, and suffix
// follows the value in the slider's text. page is the editor page, 0 or 1, that must be shown
// before the control can be clicked.
struct ControlRow
{
    const char* id;
    const char* caption;
    const char* suffix;
    Look look;
    int page;
};

// Twenty rows, matching the twenty sliders counted in the tear-down test. Ids must be unique,
// because row() returns the first match.
const ControlRow controlTable[] = {
    {"focusStrength", "Strength", " %", Look::dotKnob, 0},
    {"focusRecovery", "Recovery", " ms", Look::dotKnob, 0},
    {"preDelay", "PreDelay", " ms", Look::dotKnob, 0},
    {"decay", "Decay", " s", Look::largeKnob, 0},
    {"diffusion", "Diffuse", " %", Look::dotKnob, 0},
    {"colorAir", "Air", " %", Look::dotKnob, 0},
    {"colorWarmth", "Warmth", " %", Look::dotKnob, 0},
    {"roomSize", "Space Size", " %", Look::dotKnob, 1},
    {"width", "Space Width", " %", Look::dotKnob, 1},
    {"dampingHiFreq", "Freq", " Hz", Look::dotKnob, 1},
    {"dampingHiMult", "Mult", " x", Look::dotKnob, 1},
    {"dampingLoFreq", "Freq", " Hz", Look::dotKnob, 1},
    {"dampingLoMult", "Mult", " x", Look::dotKnob, 1},
    {"modRate", "Rate", " Hz", Look::dotKnob, 1},
    {"modDepth", "Depth", " %", Look::dotKnob, 1},
    {"eqHiCut", "HiCut", " Hz", Look::dotKnob, 1},
    {"eqLoCut", "LoCut", " Hz", Look::dotKnob, 1},
    {"inputGain", "IN", " dB", Look::horizontal, 0},
    {"mix", "MIX", " %", Look::horizontal, 0},
    {"outputGain", "OUT", " dB", Look::horizontal, 0},
};

// A linear search by id. An unknown id throws, so a mistyped id fails the test loudly instead of
// reading some other row.
const ControlRow& row (const juce::String& id)
{
    for (const auto& r : controlTable)
        if (id == r.id)
            return r;
    throw std::runtime_error ("no control " + id.toStdString());
}

// Members are built in order (processor, editor on it, window around the editor) and destroyed in
// reverse. The window therefore always goes before the editor, and the editor before the
// processor.
struct EditorInWindow : ::testing::Test
{
    SelvaneAudioProcessor processor;
    editortest::EditorPtr editor = openEditor (processor);
    std::unique_ptr<HeadlessWindow> window = std::make_unique<HeadlessWindow> (*editor);

    juce::Slider& slider (const juce::String& id) { return EditorTestAccess::slider (*editor, id); }
    juce::Label& label (const juce::String& id) { return EditorTestAccess::label (*editor, id); }
    // Uses getBounds, i.e. coordinates in the parent, which the window's mouse calls take as they
    // are.
    juce::Point<float> centreOf (juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    // Opens the label's text field with a click, as a user does, on the control's page.
    juce::TextEditor& openLabelEditor (const juce::String& id)
    {
        // Switching to the control's page first matters: on the hidden page the label would be
        // invisible and would get no click.
        editor->showPage (row (id).page);
        window->click (centreOf (label (id)));
        auto* textEditor = label (id).getCurrentTextEditor();
        // Throwing turns a missing field into a test failure with a message, instead of a null
        // dereference.
        if (textEditor == nullptr)
            throw std::runtime_error ("the label opened no text field");
        return *textEditor;
    }

    // Return in the label's text field, delivered at once: the posted caption restore has not
    // run when this returns.
    void confirm (const juce::String& id)
    {
        // A Return key press posts this command to the text field (JUCE's TextEditor uses
        // 0x10003002 for it); handling it here runs what the posted message would run.
        constexpr int returnKeyMessageId = 0x10003002;
        // This dereferences the field without a check, so a text field must already be open, as
        // openLabelEditor leaves it.
        static_cast<juce::Component&> (*label (id).getCurrentTextEditor()).handleCommandMessage (returnKeyMessageId);
    }

    void typeAndConfirm (const juce::String& id, const juce::String& text)
    {
        // Unlike confirm, this goes through real key events and then pumps messages. Both the
        // posted Return and the caption restore therefore run before it returns.
        openLabelEditor (id);
        window->pressKey (juce::KeyPress (juce::KeyPress::backspaceKey)); // clears the selected value text
        window->type (text);
        window->pressKey (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();
    }
};
} // namespace

TEST_F (EditorInWindow, ControlsAreSetUpAndBoundFromTheControlTable)
{
    for (const auto& r : controlTable)
    {
        // Tags every failure in this loop with the control's id.
        SCOPED_TRACE (r.id);
        auto& s = slider (r.id);
        auto& l = label (r.id);
        auto& parameter = editortest::parameter (processor, r.id);
        const auto range = parameter.getNormalisableRange();

        EXPECT_EQ (s.getName(), r.id);
        EXPECT_EQ (s.getTextValueSuffix(), r.suffix);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (s.getSliderStyle(),
                   r.look == Look::horizontal ? juce::Slider::LinearHorizontal : juce::Slider::RotaryVerticalDrag);
        // Comparing addresses checks that the slider uses the editor's own look-and-feel object,
        // not merely one that looks alike.
        auto& expectedLook = r.look == Look::largeKnob    ? EditorTestAccess::largeKnobLAF (*editor)
                             : r.look == Look::horizontal ? EditorTestAccess::horizontalSliderLAF (*editor)
                                                          : EditorTestAccess::dotKnobLAF (*editor);
        EXPECT_EQ (&s.getLookAndFeel(), &expectedLook);

        // The attachment gives the slider exactly the parameter's range, continuous.
        EXPECT_EQ (s.getMinimum(), (double)range.start);
        EXPECT_EQ (s.getMaximum(), (double)range.end);
        EXPECT_EQ (s.getInterval(), 0.0);
        EXPECT_FLOAT_EQ ((float)s.getValue(), value (processor, r.id));

        EXPECT_EQ (l.getText(), r.caption);
        EXPECT_TRUE (l.isEditableOnSingleClick());
        EXPECT_TRUE (l.isEditableOnDoubleClick());
        EXPECT_FALSE (l.doesLossOfFocusDiscardChanges());
        EXPECT_EQ (l.getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_TRUE (l.getFont() == EditorTestAccess::labelFont (*editor));

        // Bound both ways: a host change moves the slider (and leaves the caption), a slider
        // change moves the parameter.
        const auto hostValue = range.start + 0.3f * (range.end - range.start);
        setValue (processor, r.id, hostValue);
        EXPECT_NEAR (s.getValue(), hostValue, 1.0e-4 * (range.end - range.start));
        EXPECT_EQ (l.getText(), r.caption);

        const auto sliderValue = range.start + 0.8f * (range.end - range.start);
        // A synchronous notification makes the attachment write the parameter before the next line
        // reads it.
        s.setValue (sliderValue, juce::sendNotificationSync);
        EXPECT_NEAR (value (processor, r.id), sliderValue, 1.0e-4 * (range.end - range.start));
        EXPECT_EQ (l.getText(), r.caption) << "a change without the mouse shows no value";
    }
}

TEST_F (EditorInWindow, LabelFontIsDmSansRegularAtHeight18WithExtraKerning)
{
    const auto& font = EditorTestAccess::labelFont (*editor);
    EXPECT_EQ (font.getTypefaceName(), "DM Sans");
    EXPECT_EQ (font.getTypefaceStyle(), "Regular");
    EXPECT_FLOAT_EQ (font.getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.1f);
}

TEST_F (EditorInWindow, AlgorithmBoxListsTheHallsByIdAndFollowsVerbAlgoByPosition)
{
    auto& box = EditorTestAccess::algorithmBox (*editor);
    // Item IDs run from 3, so item i has ID i + 3 and the text of choice i. Choice 7 is thus ID
    // 10, and the last item, index 23, is ID 26.
    ASSERT_EQ (box.getNumItems(), 24);
    auto& choice = dynamic_cast<juce::AudioParameterChoice&> (editortest::parameter (processor, "verbAlgo"));
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 3);
        EXPECT_EQ (box.getItemText (i), choice.choices[i]);
    }
    EXPECT_EQ (&box.getLookAndFeel(), &EditorTestAccess::whiteComboLAF (*editor));
    EXPECT_EQ (box.getJustificationType(), juce::Justification (juce::Justification::centred));

    // The default choice, index 2, is the item with ID 5.
    EXPECT_EQ (box.getSelectedId(), 5);
    EXPECT_EQ (box.getText(), "Concert Hall L");

    setValue (processor, "verbAlgo", 7.0f);
    EXPECT_EQ (box.getSelectedId(), 10);

    // A pick sets the choice at the item's position, as one complete gesture.
    ParameterRecorder recorder (choice);
    box.setSelectedItemIndex (23, juce::sendNotificationSync);
    EXPECT_EQ (choice.getIndex(), 23);
    EXPECT_EQ (choice.getCurrentChoiceName(), "Palace L");
    ASSERT_FALSE (recorder.events.empty());
    EXPECT_EQ (recorder.events.front(), "begin");
    EXPECT_EQ (recorder.events.back(), "end");
}

TEST_F (EditorInWindow, LabelShowsTheValueWhileItsSliderIsDraggedAndTheCaptionAfterwards)
{
    // decay is a rotary knob dragged 40 px up; mix is a horizontal slider dragged 30 px left. Both
    // moves should leave the default value.
    for (const juce::String id : {"decay", "mix"})
    {
        SCOPED_TRACE (id);
        auto& s = slider (id);
        const auto centre = centreOf (s);
        const auto dragTo = id == "decay" ? centre.translated (0.0f, -40.0f) : centre.translated (-30.0f, 0.0f);

        window->pressAndDrag (centre, dragTo);
        EXPECT_NE (s.getValue(), (double)editortest::parameter (processor, id).getDefaultValue());
        // While dragging, the label shows the slider value with two decimals plus the suffix, such
        // as "3.14 s".
        EXPECT_EQ (label (id).getText(), juce::String (s.getValue(), 2) + row (id).suffix);
        EXPECT_NEAR (value (processor, id), s.getValue(), 1.0e-4);

        // A further move in the same drag must update the text again, not just the first move.
        window->move (dragTo.translated (0.0f, -5.0f));
        EXPECT_EQ (label (id).getText(), juce::String (s.getValue(), 2) + row (id).suffix) << "follows the drag";

        window->release (dragTo);
        EXPECT_EQ (label (id).getText(), row (id).caption);
    }
}

TEST_F (EditorInWindow, PressWithoutMovementWheelAndHostChangesLeaveTheCaption)
{
    auto& s = slider ("decay");
    const auto centre = centreOf (s);

    // A press with no movement turns no value display on.
    window->press (centre);
    window->release (centre);
    EXPECT_EQ (label ("decay").getText(), "Decay");

    const auto before = s.getValue();
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    // Sent through the window's peer, so the wheel reaches whatever component lies under centre,
    // as a real window event would.
    window->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, centre,
                                         juce::Time::currentTimeMillis() + 10000, wheel);
    EXPECT_NE (s.getValue(), before) << "the wheel turned the knob";
    EXPECT_EQ (label ("decay").getText(), "Decay");

    setValue (processor, "decay", 9.0f);
    EXPECT_EQ (label ("decay").getText(), "Decay");
}

TEST_F (EditorInWindow, LabelEditOpensOnTheValueAndReturnWritesItInOneGesture)
{
    auto& textEditor = openLabelEditor ("decay");
    // The default 2.5 is shown as "2.50 s", six characters, so the range 0 to 6 is the whole text.
    EXPECT_EQ (textEditor.getText(), "2.50 s");
    EXPECT_EQ (textEditor.getHighlightedRegion(), juce::Range<int> (0, 6)) << "all selected";

    ParameterRecorder recorder (editortest::parameter (processor, "decay"));
    window->type ("3.2"); // replaces the selection
    confirm ("decay");

    // Exactly one value write, wrapped in begin and end.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events[0], "begin");
    EXPECT_EQ (recorder.events[2], "end");
    EXPECT_FLOAT_EQ (value (processor, "decay"), 3.2f);
    EXPECT_FLOAT_EQ ((float)slider ("decay").getValue(), 3.2f);

    // The confirmed text stays until the posted restore runs.
    EXPECT_EQ (label ("decay").getText(), "3.2");
    pumpMessages();
    EXPECT_EQ (label ("decay").getText(), "Decay");
}

TEST_F (EditorInWindow, TypedTextsAreFilteredToTheLeadingNumberAndLimited)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected;
    };
    // Each case starts from mid-range, types the text and expects the limited result. For example,
    // "2,5" loses its comma and reads as 25, which decay's entry limit brings down to 20. "abc"
    // reads as 0 and rises to the 0.1 minimum.
    const Case cases[] = {
        // What the filter and the number reading make of a text.
        {"decay", "3.2", 3.2f},
        {"decay", "2,5", 20.0f}, // 25, above the entry range
        {"decay", "1e3", 13.0f},
        {"inputGain", "-3 dB", -3.0f},
        {"inputGain", "+6", 6.0f},
        {"decay", "5-3", 5.0f},
        {"decay", "1.2.3", 1.2f},
        {"decay", "abc", 0.1f}, // 0, limited to the entry minimum
        {"decay", "", 0.1f},
        // Limits per control: entry range first, then the parameter's own range.
        {"decay", "25", 20.0f},
        {"focusRecovery", "", 10.0f},
        {"dampingHiFreq", "abc", 1000.0f},
        {"modRate", "", 0.02f},
        {"mix", "", 0.0f},
        {"inputGain", "", 0.0f},
        {"roomSize", "150", 100.0f},
        {"dampingHiMult", "0.1", 0.2f},
        {"dampingLoMult", "0.1", 0.2f},
        {"inputGain", "-30", -24.0f},
        {"outputGain", "30", 24.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- \"" + c.typed + "\"");
        // Resetting to the normalised midpoint makes each case independent of the one before.
        setValue (processor, c.id, editortest::parameter (processor, c.id).convertFrom0to1 (0.5f));
        typeAndConfirm (c.id, c.typed);
        EXPECT_FLOAT_EQ (value (processor, c.id), c.expected);
        EXPECT_FLOAT_EQ ((float)slider (c.id).getValue(), c.expected);
        // typeAndConfirm pumps messages, so the posted restore has already brought the caption
        // back.
        EXPECT_EQ (label (c.id).getText(), row (c.id).caption);
    }
}

TEST_F (EditorInWindow, ConfirmingThePrefilledValueSetsItRoundedToTwoDecimals)
{
    // The field shows 2.5034 as "2.50 s". Confirming that text unchanged writes the shown 2.5, not
    // the stored value.
    setValue (processor, "decay", 2.5034f);
    openLabelEditor ("decay");
    confirm ("decay");
    EXPECT_FLOAT_EQ (value (processor, "decay"), 2.5f);
}

TEST_F (EditorInWindow, EscapeInLabelEditorDoesNotWriteTheCaptionAsZero)
{
    for (const juce::String id : {"decay", "mix", "inputGain"})
    {
        SCOPED_TRACE (id);
        const auto before = value (processor, id);
        ParameterRecorder recorder (editortest::parameter (processor, id));

        openLabelEditor (id);
        window->type ("7");
        // Escape after typing must close the field without a gesture. The label must not fall back
        // to reading its caption text as a number.
        window->pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        pumpMessages();

        EXPECT_EQ (label (id).getCurrentTextEditor(), nullptr) << "Escape closed the field";
        EXPECT_TRUE (recorder.events.empty()) << "no gesture, no change";
        EXPECT_EQ (value (processor, id), before);
        EXPECT_EQ (label (id).getText(), row (id).caption);
    }
}

TEST_F (EditorInWindow, ClickingElsewhereConfirmsTheEditLikeReturn)
{
    openLabelEditor ("decay");
    window->type ("4");
    // The labels keep changes when they lose focus, so clicking blank background writes the typed
    // 4 just as Return would.
    window->click ({20.0f, 390.0f}); // empty background
    pumpMessages();

    EXPECT_EQ (label ("decay").getCurrentTextEditor(), nullptr);
    EXPECT_FLOAT_EQ (value (processor, "decay"), 4.0f);
    EXPECT_EQ (label ("decay").getText(), "Decay");
}

TEST_F (EditorInWindow, DoubleClickReturnsAControlToItsDefault)
{
    struct Case
    {
        const char* id;
        float moved, defaultValue;
    };
    // Each case moves the control away from its default; dampingHiFreq also covers a control on
    // page 1.
    for (const auto& c : {Case{"decay", 7.0f, 2.5f}, Case{"mix", 30.0f, 100.0f}, Case{"roomSize", 10.0f, 60.0f},
                          Case{"dampingHiFreq", 15000.0f, 8000.0f}})
    {
        SCOPED_TRACE (c.id);
        editor->showPage (row (c.id).page);
        setValue (processor, c.id, c.moved);
        // The double-click lands at the slider's centre, on the page just shown.
        window->doubleClick (centreOf (slider (c.id)));
        EXPECT_FLOAT_EQ (value (processor, c.id), c.defaultValue);
        EXPECT_EQ (label (c.id).getText(), row (c.id).caption);
    }
}

TEST_F (EditorInWindow, CaptionRestorePostedBeforeTheEditorClosesTouchesNothing)
{
    openLabelEditor ("decay");
    window->type ("6");
    confirm ("decay"); // posts the caption restore
    // The window goes before the editor it wraps. The processor survives, so the value the confirm
    // wrote must still hold after the late restore runs.
    window.reset();
    editor.reset(); // the host closes the editor before the restore runs
    pumpMessages();
    EXPECT_FLOAT_EQ (value (processor, "decay"), 6.0f);
}

TEST (EditorTearDown, DetachesEveryControlFromTheEditorsLookAndFeels)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    const auto own = EditorTestAccess::ownLookAndFeels (*editor);
    auto usesOwnLook = [&own] (juce::Component& c)
    { return std::find (own.begin(), own.end(), &c.getLookAndFeel()) != own.end(); };

    int styled = 0;
    for (auto* child : editor->getChildren())
        styled += usesOwnLook (*child) ? 1 : 0;
    // The labels use no look-and-feel of the editor's, so only the twenty sliders and the combo
    // box count.
    EXPECT_EQ (styled, 21) << "twenty sliders and the algorithm box";

    // What the destructor does before any member goes: afterwards no component, down to the
    // combo box's inner label, is drawn by a look-and-feel that is about to be destroyed.
    EditorTestAccess::detachLookAndFeels (*editor);
    // Held in a std::function so that the lambda can call itself on every descendant, down to the
    // combo box's inner label.
    std::function<void (juce::Component&)> check = [&] (juce::Component& c)
    {
        EXPECT_FALSE (usesOwnLook (c)) << c.getName();
        for (auto* child : c.getChildren())
            check (*child);
    };
    check (*editor);
}

TEST (EditorTearDown, EditorsDestroyedRightAfterConstructionOnEitherPage)
{
    SelvaneAudioProcessor processor;
    // Opening on page 0, then 1, then 0 again, and destroying at once, must each time leave the
    // processor with no active editor.
    for (int page : {0, 1, 0})
    {
        setValue (processor, "pageNum", (float)page);
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr);
        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }
}
