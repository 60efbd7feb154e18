/*
 * Builds a two-page editor over a stretched skin image, with each control placed from
 * editorlayout's design table. The constructor colours the look-and-feels and loads the first
 * skin. It then calls initializeControls, which makes every slider, label, combo box and
 * attachment and then sets controlsInitialised. Only after that does it set the size, because
 * resized does nothing before that flag is set. Page changes go through the "pageNum" parameter:
 * the page button writes it, and its attachment calls showPage, which moves the button, swaps
 * visibility and the skin. Each label acts as a caption, a drag readout and a typed-entry field.
 */
#include "editor/SelvaneAudioProcessorEditor.h"

#include "editor/EditorLayout.h"
#include "processor/SelvaneAudioProcessor.h"

#include <BinaryData.h>

namespace
{
// The algorithm box's item IDs start at 3; its attachment works by item position.
constexpr int firstAlgorithmItemId = 3;

// Page 0 gets the first skin; any other page number gets the second.
juce::Image loadSkin (int page)
{
    if (page != 0)
        return juce::ImageCache::getFromMemory (BinaryData::Selvane_Skin_Page_2_png,
                                                BinaryData::Selvane_Skin_Page_2_pngSize);
    return juce::ImageCache::getFromMemory (BinaryData::Selvane_Skin_Page_1_png,
                                            BinaryData::Selvane_Skin_Page_1_pngSize);
}

// Halves a design coordinate of the 1600 x 800 artwork into window pixels: the halving is exact
// in single precision, and the rounding sends ties to the even integer.
int halve (float designValue) { return juce::roundToInt (designValue * 0.5f); }

// Example: a value of 12.5 with 2 decimals and " ms" gives "12.50 ms".
juce::String valueText (const juce::Slider& slider, int decimals, const juce::String& suffix)
{
    return juce::String (slider.getValue(), decimals) + suffix;
}
} // namespace

//==============================================================================
SelvaneAudioProcessorEditor::SelvaneAudioProcessorEditor (SelvaneAudioProcessor& p,
                                                          juce::AudioProcessorValueTreeState& vts)
    : AudioProcessorEditor (p), parameters (vts)
{
    // The linear sliders get a grey background track, a white value track and a white thumb disc.
    horizontalSliderLAF.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));
    horizontalSliderLAF.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff8a8a8a));
    horizontalSliderLAF.setColour (juce::Slider::trackColourId, juce::Colour (0xffffffff));

    // Both arcs of the knobs are fully transparent: the dot alone shows the value.
    for (juce::LookAndFeel* knob :
         {static_cast<juce::LookAndFeel*> (&dotKnobLAF), static_cast<juce::LookAndFeel*> (&largeKnobLAF)})
    {
        knob->setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));
        knob->setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0x00ffffff));
        knob->setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x00ffffff));
    }

    // These colours cover both the algorithm box and its drop-down list: white fields, black text
    // and a faint dark outline and highlight.
    whiteComboLAF.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xffffffff));
    whiteComboLAF.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x40000000));
    whiteComboLAF.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff000000));
    whiteComboLAF.setColour (juce::ComboBox::textColourId, juce::Colour (0xff000000));
    whiteComboLAF.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffffffff));
    whiteComboLAF.setColour (juce::PopupMenu::textColourId, juce::Colour (0xff000000));
    whiteComboLAF.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    whiteComboLAF.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x26000000));

    // This is only a starting image: the showPage call in initializeControls loads the skin for
    // the restored page.
    backgroundImage = loadSkin (0);

    initializeControls();

    // The first resize: controls are initialised, so this lays out everything.
    setSize (editorlayout::windowWidth, editorlayout::windowHeight);
}

SelvaneAudioProcessorEditor::~SelvaneAudioProcessorEditor()
{
    // The look-and-feel members are declared after the controls and so are destroyed first;
    // no control may still use one of them then.
    detachLookAndFeels();
}

// Clears the look-and-feel from every component that initializeControls gave one: the combo box
// and all 20 sliders. The labels never get one.
void SelvaneAudioProcessorEditor::detachLookAndFeels()
{
    algorithmBox.setLookAndFeel (nullptr);

    for (auto* slider :
         {&focusStrengthSlider, &focusRecoverySlider, &preDelaySlider,      &decaySlider,   &diffusionSlider,
          &colorAirSlider,      &colorWarmthSlider,   &roomSizeSlider,      &widthSlider,   &dampingHiFreqSlider,
          &dampingHiMultSlider, &dampingLoFreqSlider, &dampingLoMultSlider, &modRateSlider, &modDepthSlider,
          &eqHiCutSlider,       &eqLoCutSlider,       &inputGainSlider,     &mixSlider,     &outputGainSlider})
        slider->setLookAndFeel (nullptr);
}

//==============================================================================
void SelvaneAudioProcessorEditor::initializeControls()
{
    // Every label gets this font through setupControl: DM Sans from the binary data, 18 pixels
    // high, with wider letter spacing.
    auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::DMSansRegular_ttf,
                                                             (size_t)BinaryData::DMSansRegular_ttfSize);
    labelFont = juce::Font (typeface);
    labelFont.setHeight (18.0f);
    labelFont.setExtraKerningFactor (0.1f);

    // The set-up shared by knobs and horizontal sliders. The attachment made last replaces the
    // range set here by the parameter's; the entry range stays in use for typed values.
    auto setupControl = [this] (bool rotary, juce::Slider& slider, juce::Label& label,
                                std::unique_ptr<SliderAttachment>& attachment, const juce::String& parameterID,
                                const juce::String& caption, double minimum, double maximum, double interval,
                                const juce::String& suffix, int decimals)
    {
        // Each control starts with the small-knob or the linear look-and-feel; decay's is replaced
        // right after its set-up.
        slider.setLookAndFeel (rotary ? static_cast<juce::LookAndFeel*> (&dotKnobLAF)
                                      : static_cast<juce::LookAndFeel*> (&horizontalSliderLAF));
        slider.setSliderStyle (rotary ? juce::Slider::RotaryVerticalDrag : juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (minimum, maximum, interval);
        slider.setName (parameterID);
        slider.setTextValueSuffix (suffix);

        // Rotary knobs show no drag popup; the label shows the value instead.
        if (rotary)
            slider.setPopupDisplayEnabled (false, false, this);

        addAndMakeVisible (slider);

        label.setFont (labelFont);
        label.setJustificationType (juce::Justification::centred);
        // A single or double click opens the editor. Losing focus keeps the typed text, so
        // clicking away commits the entry.
        label.setEditable (true, true, false);
        label.setText (caption, juce::dontSendNotification);
        addAndMakeVisible (label);

        // showValueWhileDragging: only a mouse drag on the slider itself shows the value;
        // changes from the host, the wheel or a typed entry leave the caption.
        slider.onValueChange = [suffix, decimals, &slider, &label]
        {
            if (slider.isMouseButtonDown())
                label.setText (valueText (slider, decimals, suffix), juce::dontSendNotification);
        };

        // restoreLabelName
        slider.onDragEnd = [caption, &label] { label.setText (caption, juce::dontSendNotification); };

        // beginLabelEdit: the text field opens on the value, all selected, so typing replaces it.
        label.onEditorShow = [suffix, decimals, &slider, &label]
        {
            if (auto* editor = label.getCurrentTextEditor())
            {
                editor->setText (valueText (slider, decimals, suffix), false);
                editor->selectAll();
            }
        };

        // commitLabelEdit: by now the label holds the confirmed text.
        label.onEditorHide = [parameterID, minimum, maximum, caption, &label, this, &slider]
        {
            // Escape closes the editor without copying its text into the label, which then
            // still shows its caption: that is no entry, and must not write the caption read
            // as a number (0) into the parameter.
            if (label.getText() == caption)
                return;

            // Keeps only digits, dots and minus signs, so typed units are dropped: "120 ms" gives
            // 120 and "-3.5dB" gives -3.5. Text with no digits gives 0, which the range check then
            // clamps.
            auto value = (float)label.getText().retainCharacters ("0123456789.-").getDoubleValue();

            // Clamping uses the range given to setupControl. For decay, typing 50 gives 20 and
            // typing 0 gives 0.1.
            const auto low = (float)minimum;
            const auto high = (float)maximum;
            if (value < low)
                value = low;
            else if (value > high)
                value = high;

            // The write is one begin/set/end gesture, so the host sees a single edit.
            // convertTo0to1 maps the clamped value through the parameter's own range.
            if (auto* parameter = parameters.getParameter (parameterID))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
                parameter->endChangeGesture();
            }

            // The slider is set without notification, so its onValueChange does not run for this
            // change.
            slider.setValue ((double)value, juce::dontSendNotification);

            // The caption comes back once the label has finished closing its editor; the
            // editor may be gone by then.
            juce::Component::SafePointer<juce::Label> safeLabel (&label);
            // The SafePointer makes the deferred call do nothing if the label has been deleted
            // before it runs.
            juce::MessageManager::callAsync (
                [safeLabel, caption]
                {
                    if (auto* l = safeLabel.getComponent())
                        l->setText (caption, juce::dontSendNotification);
                });
        };

        attachment = std::make_unique<SliderAttachment> (parameters, parameterID, slider);
    };

    // These wrappers fix the rotary flag and take string literals, which become juce::String when
    // they are passed on.
    auto setupRotaryControl = [&setupControl] (juce::Slider& slider, juce::Label& label,
                                               std::unique_ptr<SliderAttachment>& attachment, const char* parameterID,
                                               const char* caption, double minimum, double maximum, double interval,
                                               const char* suffix, int decimals) {
        setupControl (true, slider, label, attachment, parameterID, caption, minimum, maximum, interval, suffix,
                      decimals);
    };

    auto setupLinearControl = [&setupControl] (juce::Slider& slider, juce::Label& label,
                                               std::unique_ptr<SliderAttachment>& attachment, const char* parameterID,
                                               const char* caption, double minimum, double maximum, double interval,
                                               const char* suffix, int decimals)
    {
        setupControl (false, slider, label, attachment, parameterID, caption, minimum, maximum, interval, suffix,
                      decimals);
    };

    setupRotaryControl (focusStrengthSlider, focusStrengthLabel, focusStrengthAttachment, "focusStrength", "Strength",
                        0.0, 100.0, 0.01, " %", 2);
    setupRotaryControl (focusRecoverySlider, focusRecoveryLabel, focusRecoveryAttachment, "focusRecovery", "Recovery",
                        10.0, 1200.0, 1.0, " ms", 2);
    setupRotaryControl (preDelaySlider, preDelayLabel, preDelayAttachment, "preDelay", "PreDelay", 0.0, 250.0, 0.1,
                        " ms", 2);
    setupRotaryControl (decaySlider, decayLabel, decayAttachment, "decay", "Decay", 0.1, 20.0, 0.01, " s", 2);
    // Decay is set up like the other knobs, then switched to the large-knob look-and-feel;
    // detachLookAndFeels clears it along with the rest.
    decaySlider.setLookAndFeel (&largeKnobLAF);
    setupRotaryControl (diffusionSlider, diffusionLabel, diffusionAttachment, "diffusion", "Diffuse", 0.0, 100.0, 0.01,
                        " %", 2);
    setupRotaryControl (colorAirSlider, colorAirLabel, colorAirAttachment, "colorAir", "Air", 0.0, 100.0, 0.01, " %",
                        2);
    setupRotaryControl (colorWarmthSlider, colorWarmthLabel, colorWarmthAttachment, "colorWarmth", "Warmth", 0.0, 100.0,
                        0.01, " %", 2);
    setupRotaryControl (roomSizeSlider, roomSizeLabel, roomSizeAttachment, "roomSize", "Space Size", 0.0, 200.0, 0.1,
                        " %", 2);
    setupRotaryControl (widthSlider, widthLabel, widthAttachment, "width", "Space Width", 0.0, 100.0, 0.1, " %", 2);
    setupRotaryControl (dampingHiFreqSlider, dampingHiFreqLabel, dampingHiFreqAttachment, "dampingHiFreq", "Freq",
                        1000.0, 20000.0, 1.0, " Hz", 2);
    setupRotaryControl (dampingHiMultSlider, dampingHiMultLabel, dampingHiMultAttachment, "dampingHiMult", "Mult", 0.0,
                        1.0, 0.01, " x", 2);
    setupRotaryControl (dampingLoFreqSlider, dampingLoFreqLabel, dampingLoFreqAttachment, "dampingLoFreq", "Freq", 20.0,
                        1000.0, 1.0, " Hz", 2);
    setupRotaryControl (dampingLoMultSlider, dampingLoMultLabel, dampingLoMultAttachment, "dampingLoMult", "Mult", 0.0,
                        1.0, 0.01, " x", 2);
    setupRotaryControl (modRateSlider, modRateLabel, modRateAttachment, "modRate", "Rate", 0.02, 10.0, 0.01, " Hz", 2);
    setupRotaryControl (modDepthSlider, modDepthLabel, modDepthAttachment, "modDepth", "Depth", 0.0, 100.0, 0.01, " %",
                        2);
    setupRotaryControl (eqHiCutSlider, eqHiCutLabel, eqHiCutAttachment, "eqHiCut", "HiCut", 1000.0, 20000.0, 1.0, " Hz",
                        2);
    setupRotaryControl (eqLoCutSlider, eqLoCutLabel, eqLoCutAttachment, "eqLoCut", "LoCut", 20.0, 1000.0, 1.0, " Hz",
                        2);

    // The three level sliders take the linear style and sit on the main page's bottom row.
    setupLinearControl (inputGainSlider, inputGainLabel, inputGainAttachment, "inputGain", "IN", -24.0, 24.0, 0.01,
                        " dB", 2);
    setupLinearControl (mixSlider, mixLabel, mixAttachment, "mix", "MIX", 0.0, 100.0, 0.01, " %", 2);
    setupLinearControl (outputGainSlider, outputGainLabel, outputGainAttachment, "outputGain", "OUT", -24.0, 24.0, 0.01,
                        " dB", 2);

    // The algorithm names are the choices of "verbAlgo", in its order.
    if (auto* algorithm = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("verbAlgo")))
        algorithmBox.addItemList (algorithm->choices, firstAlgorithmItemId);
    algorithmBox.setJustificationType (juce::Justification::centred);
    algorithmBox.setLookAndFeel (&whiteComboLAF);
    addAndMakeVisible (algorithmBox);
    // The attachment selects by item index. With IDs starting at 3, choice index 1 selects the
    // second item, ID 4. If "verbAlgo" is not a choice parameter, the box has no items.
    algorithmAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (parameters, "verbAlgo", algorithmBox);

    addAndMakeVisible (pageNav);
    pageNav.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // The page button is kept on top so it stays clickable over the controls and labels that
    // overlap its area.
    pageNav.setAlwaysOnTop (true);

    // This may be null; the set-up below and the click handler both handle that case.
    auto* pageParameter = parameters.getParameter ("pageNum");

    if (pageParameter != nullptr)
    {
        // onPageParameterChanged: the value arrives in the parameter's own range (0 or 1).
        pageAttachment = std::make_unique<juce::ParameterAttachment> (
            *pageParameter, [this] (float page) { showPage ((int)page); }, nullptr);

        // Reads the saved page before the first showPage. getValue is the normalised value, and
        // the int cast truncates it to 0 or 1.
        currentPage = (int)pageParameter->getValue();
    }

    // Without a page parameter this shows page 0. It sets the visibility and the button's position
    // before resized has placed anything else.
    showPage (currentPage);

    // togglePage: one change gesture; the attachment above then shows the new page, inside
    // the setValueNotifyingHost call when it runs on the message thread.
    pageNav.onClick = [this, pageParameter]
    {
        if (pageParameter == nullptr)
        {
            // Without a page parameter the button still switches pages, just unsaved.
            showPage (currentPage == 0 ? 1 : 0);
            return;
        }

        // The normalised value is rounded to 0 or 1 and flipped with XOR, so 0 becomes 1 and 1
        // becomes 0.
        const auto shown = (int)std::lround (pageParameter->getValue());
        pageParameter->beginChangeGesture();
        const auto newPage = shown ^ 1;
        pageParameter->setValueNotifyingHost (pageParameter->convertTo0to1 ((float)newPage));
        pageParameter->endChangeGesture();
    };

    // Set last, so that the constructor's setSize lays out an editor that is fully built.
    controlsInitialised = true;
}

//==============================================================================
std::array<juce::Component*, 41> SelvaneAudioProcessorEditor::layoutComponents()
{
    // The order must match editorlayout::Row exactly. resized reads design[i] by position, and
    // updatePageVisibility splits the list at numMainPageRows. The 41 entries equal numRows.
    return {&focusStrengthSlider,
            &focusRecoverySlider,
            &preDelaySlider,
            &decaySlider,
            &diffusionSlider,
            &colorAirSlider,
            &colorWarmthSlider,
            &focusStrengthLabel,
            &focusRecoveryLabel,
            &preDelayLabel,
            &decayLabel,
            &diffusionLabel,
            &colorAirLabel,
            &colorWarmthLabel,
            &inputGainSlider,
            &mixSlider,
            &outputGainSlider,
            &inputGainLabel,
            &mixLabel,
            &outputGainLabel,
            &algorithmBox,
            &roomSizeSlider,
            &widthSlider,
            &dampingHiFreqSlider,
            &dampingHiMultSlider,
            &dampingLoFreqSlider,
            &dampingLoMultSlider,
            &modRateSlider,
            &modDepthSlider,
            &eqHiCutSlider,
            &eqLoCutSlider,
            &roomSizeLabel,
            &widthLabel,
            &dampingHiFreqLabel,
            &dampingHiMultLabel,
            &dampingLoFreqLabel,
            &dampingLoMultLabel,
            &modRateLabel,
            &modDepthLabel,
            &eqHiCutLabel,
            &eqLoCutLabel};
}

void SelvaneAudioProcessorEditor::showPage (int page)
{
    // currentPage must be set first, because placePageButton and updatePageVisibility both read
    // it.
    currentPage = page;
    placePageButton();
    updatePageVisibility();
    backgroundImage = loadSkin (page);
    repaint();
}

void SelvaneAudioProcessorEditor::placePageButton()
{
    const auto& r = currentPage == 0 ? editorlayout::pageButtonOnMainPage : editorlayout::pageButtonOnAdvancedPage;
    pageNav.setBounds (r.x, r.y, r.w, r.h);
}

void SelvaneAudioProcessorEditor::updatePageVisibility()
{
    const auto components = layoutComponents();
    // Indices 0 to 20 belong to the main page and 21 to 40 to the advanced page. Each component is
    // shown only while its page is current, so it is visible on exactly one page.
    for (int i = 0; i < (int)components.size(); ++i)
    {
        const bool onMainPage = i < editorlayout::numMainPageRows;
        components[(size_t)i]->setVisible (onMainPage == (currentPage == 0));
    }
}

void SelvaneAudioProcessorEditor::resized()
{
    // Resizes that come before the controls exist are ignored.
    if (!controlsInitialised)
        return;

    // Fixed positions at half the artwork's scale, whatever the editor's size.
    const auto components = layoutComponents();
    for (size_t i = 0; i < components.size(); ++i)
    {
        // Example: decay's design rect (655.0, 298.3, 289.9, 289.9) halves to (327.5, 149.15,
        // 144.95, 144.95). That rounds to bounds (328, 149, 145, 145), where 327.5 goes to the
        // even 328.
        const auto& d = editorlayout::design[i];
        components[i]->setBounds (halve (d.x), halve (d.y), halve (d.w), halve (d.h));
    }

    // The page button is not in layoutComponents, so it is placed again here.
    placePageButton();
}

void SelvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The black fill shows only where the skin is missing or transparent.
    g.fillAll (juce::Colour (0xff000000));

    // The skin is stretched over the whole editor; at 800 x 400 the 1600 x 800 artwork is drawn at
    // half scale.
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}
