#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small rotary knob: a purple disc with a white value dot and a thin white rim.
class DotKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    juce::Colour knobColour{0xff4b0387};
    float rimThickness = 1.0f;
    // The arc radius is the knob radius minus the component width times this factor.
    float arcInsetFactor = 0.1f;
    // The dot's diameter is the component width times this factor.
    float dotSizeFactor = 0.2f;
};

// The one large knob (decay): like the small knob, with the dot riding on the value arc.
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
};

// Horizontal level sliders: thin grey track, white value track, white disc as thumb.
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
};

// Carries the algorithm box's colours; all drawing is the base class's.
class WhiteComboLAF : public juce::LookAndFeel_V4
{
};

// A button that draws nothing: it lies over the page-switch link of the page artwork, so a
// click on that part of the picture switches pages.
class TransparentButton : public juce::Button
{
public:
    explicit TransparentButton (const juce::String& buttonName) : juce::Button (buttonName) {}

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
