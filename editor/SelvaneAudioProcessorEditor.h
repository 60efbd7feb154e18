#pragma once

#include "editor/LookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

class SelvaneAudioProcessor;

// The plug-in's editor: 800 x 400 pixels, two pages of controls over full-window artwork.
// Every control reaches the processor only through the parameter state; the page shown is the
// parameter "pageNum" itself, so it is saved with the state.
class SelvaneAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    SelvaneAudioProcessorEditor (SelvaneAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~SelvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Makes the given page the page shown: 0 is the main page, any other value the advanced
    // page.
    void showPage (int page);
    // Gives the page button the bounds of the current page's link.
    void placePageButton();
    // Shows the current page's controls and hides the other page's.
    void updatePageVisibility();

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void initializeControls();
    // Resets the look-and-feel of every control that has one of ours; the destructor runs it
    // before any member goes.
    void detachLookAndFeels();
    // The 41 laid-out components in the order of the layout table (EditorLayout.h).
    std::array<juce::Component*, 41> layoutComponents();

    // Declaration order matters: attachments after their controls (so they go first), the
    // look-and-feels after every control, pageAttachment after pageNav and every control.
    juce::AudioProcessorValueTreeState& parameters;
    juce::Image backgroundImage;

    juce::Slider focusStrengthSlider, focusRecoverySlider, preDelaySlider, decaySlider, diffusionSlider, colorAirSlider,
        colorWarmthSlider;
    std::unique_ptr<SliderAttachment> focusStrengthAttachment, focusRecoveryAttachment, preDelayAttachment,
        decayAttachment, diffusionAttachment, colorAirAttachment, colorWarmthAttachment;
    juce::Label focusStrengthLabel, focusRecoveryLabel, preDelayLabel, decayLabel, diffusionLabel, colorAirLabel,
        colorWarmthLabel;

    juce::Slider inputGainSlider, mixSlider, outputGainSlider;
    std::unique_ptr<SliderAttachment> inputGainAttachment, mixAttachment, outputGainAttachment;
    juce::Label inputGainLabel, mixLabel, outputGainLabel;

    juce::ComboBox algorithmBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> algorithmAttachment;

    juce::Slider roomSizeSlider, widthSlider, dampingHiFreqSlider, dampingHiMultSlider, dampingLoFreqSlider,
        dampingLoMultSlider, modRateSlider, modDepthSlider, eqHiCutSlider, eqLoCutSlider;
    std::unique_ptr<SliderAttachment> roomSizeAttachment, widthAttachment, dampingHiFreqAttachment,
        dampingHiMultAttachment, dampingLoFreqAttachment, dampingLoMultAttachment, modRateAttachment,
        modDepthAttachment, eqHiCutAttachment, eqLoCutAttachment;
    juce::Label roomSizeLabel, widthLabel, dampingHiFreqLabel, dampingHiMultLabel, dampingLoFreqLabel,
        dampingLoMultLabel, modRateLabel, modDepthLabel, eqHiCutLabel, eqLoCutLabel;

    juce::Font labelFont;

    HorizontalSliderLookAndFeel horizontalSliderLAF;
    DotKnobLookAndFeel dotKnobLAF;
    LargeKnobLookAndFeel largeKnobLAF;

    TransparentButton pageNav{"pageNav"};
    std::unique_ptr<juce::ParameterAttachment> pageAttachment;
    int currentPage = 0;

    WhiteComboLAF whiteComboLAF;
    bool controlsInitialised = false;

    // In-process tests inspect the controls directly.
    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelvaneAudioProcessorEditor)
};
