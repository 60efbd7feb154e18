/*
 * Draws the editor's custom controls: two rotary knob styles, a linear slider style and a button
 * with no face. Both knob styles follow the same path. They fill a disc over the component, then
 * get a centre, radius and value angle from knobGeometry. strokeArcs draws a background arc and a
 * value arc, fillDot puts a thumb-coloured dot at the value angle, and a white rim goes on last.
 * Every arc and dot colour comes from the slider's colour lookup, so the colours set on each
 * look-and-feel decide what is visible.
 */
#include "editor/LookAndFeels.h"

namespace
{
// JUCE's angles run clockwise from 12 o'clock; this is the quarter turn to the x axis.
constexpr float halfPi = 1.5707964f;

// Subtracting halfPi turns a JUCE angle into a standard one: angle 0 gives (cx, cy - distance),
// straight up, and halfPi gives (cx + distance, cy).
juce::Point<float> pointAtAngle (float cx, float cy, float distance, float angle)
{
    return {cx + distance * std::cos (angle - halfPi), cy + distance * std::sin (angle - halfPi)};
}

// The geometry both knob styles share; they differ in the radius divisor, the arc radius and
// the dot.
struct KnobGeometry
{
    float cx, cy, radius, toAngle, lineW;
};

// Example: a 100 x 60 area at (0, 0) gives an inner area of 80 x 40 and a centre of (50, 30). With
// divisor 2.5 the radius is 16 and the line width is min(8, 8) = 8. Sides of 20 or less clamp to
// zero, which gives a radius and line width of 0.
KnobGeometry knobGeometry (int x, int y, int width, int height, float value, float startAngle, float endAngle,
                           float radiusDivisor)
{
    // The slider area reduced by 10 on every side.
    const auto innerW = juce::jmax (0.0f, (float)width - 20.0f);
    const auto innerH = juce::jmax (0.0f, (float)height - 20.0f);

    KnobGeometry k;
    k.cx = (float)x + 10.0f + innerW * 0.5f;
    k.cy = (float)y + 10.0f + innerH * 0.5f;
    k.radius = juce::jmin (innerW, innerH) / radiusDivisor;
    k.toAngle = startAngle + value * (endAngle - startAngle);
    k.lineW = juce::jmin (k.radius * 0.5f, 8.0f);
    return k;
}

// The full background arc is stroked first in the outline colour. The value arc from startAngle to
// toAngle then goes over it in the fill colour, with the same width and rounded ends.
void strokeArcs (juce::Graphics& g, juce::Slider& slider, const KnobGeometry& k, float arcRadius, float startAngle,
                 float endAngle)
{
    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const juce::PathStrokeType stroke (k.lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (k.cx, k.cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (outline);
    g.strokePath (backgroundArc, stroke);

    // A disabled knob (or one in a disabled parent) shows no value arc.
    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (k.cx, k.cy, arcRadius, arcRadius, 0.0f, startAngle, k.toAngle, true);
        g.setColour (fill);
        g.strokePath (valueArc, stroke);
    }
}

// The outline JUCE 8's look-and-feel draws around bar sliders (JUCE 7.0.5 has no such method):
// a one-pixel frame in the text-box outline colour around the whole slider when it has no
// text box.
void drawLinearSliderOutline (juce::Graphics& g, juce::Slider& slider)
{
    // Only sliders without a text box get the frame.
    if (slider.getTextBoxPosition() == juce::Slider::NoTextBox)
    {
        g.setColour (slider.findColour (juce::Slider::textBoxOutlineColourId));
        g.drawRect (0, 0, slider.getWidth(), slider.getHeight(), 1);
    }
}

void fillDot (juce::Graphics& g, juce::Slider& slider, juce::Point<float> centre, float diameter)
{
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
}
} // namespace

//==============================================================================
void DotKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float value,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    // The disc is centred at (width/2, height/2), but the arcs and dot are centred at (x +
    // width/2, y + height/2), so they line up when x and y are 0.
    const auto w = (float)width;
    const auto h = (float)height;
    // The body is placed in the slider's own coordinates, not offset by the slider area.
    const juce::Rectangle<float> body (1.0f, 1.0f, w - 2.0f, h - 2.0f);

    g.setColour (knobColour);
    g.fillEllipse (body);

    // For a 53-pixel knob: the inner side is 33, so the radius is 13.2. The arc radius is 13.2 -
    // 5.3 = 7.9, and the dot, 10.6 across, is centred at distance 14.2.
    const auto k = knobGeometry (x, y, width, height, value, startAngle, endAngle, 2.5f);
    const auto arcRadius = k.radius - w * arcInsetFactor;
    strokeArcs (g, slider, k, arcRadius, startAngle, endAngle);

    fillDot (g, slider, pointAtAngle (k.cx, k.cy, k.radius + 1.0f, k.toAngle), w * dotSizeFactor);

    // The rim is drawn after the fill, so the fill does not cover the inner half of the stroke.
    g.setColour (juce::Colour (0xffffffff));
    g.drawEllipse (body, rimThickness);
}

juce::Slider::SliderLayout DotKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
void LargeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float value,
                                             float startAngle, float endAngle, juce::Slider& slider)
{
    const auto w = (float)width;
    const auto h = (float)height;
    const juce::Rectangle<float> body (1.0f, 1.0f, w - 2.0f, h - 2.0f);

    g.setColour (juce::Colour (0xff4b0387));
    g.fillEllipse (body);

    // The inset of half a line width keeps the arc's outer edge on the radius. For a 145-pixel
    // knob the radius is about 56.8 and the line width 8, which gives an arc radius of about 52.8.
    // The dot is 16 across and is centred on the arc.
    const auto k = knobGeometry (x, y, width, height, value, startAngle, endAngle, 2.2f);
    const auto arcRadius = k.radius - k.lineW * 0.5f;
    strokeArcs (g, slider, k, arcRadius, startAngle, endAngle);

    fillDot (g, slider, pointAtAngle (k.cx, k.cy, arcRadius, k.toAngle), 2.0f * k.lineW);

    g.setColour (juce::Colour (0xffffffff));
    g.drawEllipse (body, 1.0f);
}

juce::Slider::SliderLayout LargeKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto fx = (float)x;
    const auto fy = (float)y;
    const auto w = (float)width;
    const auto h = (float)height;
    const bool horizontal = slider.isHorizontal();

    // A horizontal bar fills from x to sliderPos. A vertical bar fills from sliderPos down to the
    // bottom. Either way the fill is half a pixel in from the long sides, and the function returns
    // before any track is drawn.
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (horizontal ? juce::Rectangle<float> (fx, fy + 0.5f, sliderPos - fx, h - 1.0f)
                               : juce::Rectangle<float> (fx + 0.5f, sliderPos, w - 1.0f, fy + h - sliderPos));
        drawLinearSliderOutline (g, slider);
        return;
    }

    const bool isTwoVal = style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical;
    const bool isThreeVal = style == juce::Slider::ThreeValueHorizontal || style == juce::Slider::ThreeValueVertical;
    // A fixed thin track, whatever the slider's size.
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    const juce::Point<float> startPoint =
        horizontal ? juce::Point<float> (fx, fy + h * 0.5f) : juce::Point<float> (fx + w * 0.5f, fy + h);
    const juce::Point<float> endPoint =
        horizontal ? juce::Point<float> (fx + w, fy + h * 0.5f) : juce::Point<float> (fx + w * 0.5f, fy);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, stroke);

    juce::Point<float> minPoint, maxPoint, thumbPoint;
    // Two- and three-value styles draw the value track between the min and max positions, and the
    // three-value style stops at the middle thumb. The single-value style runs from the track
    // start to sliderPos.
    if (isTwoVal || isThreeVal)
    {
        // As in JUCE's own drawing, the cross-axis coordinate here leaves out x and y.
        minPoint =
            horizontal ? juce::Point<float> (minSliderPos, h * 0.5f) : juce::Point<float> (w * 0.5f, minSliderPos);
        if (isThreeVal)
            thumbPoint =
                horizontal ? juce::Point<float> (sliderPos, h * 0.5f) : juce::Point<float> (w * 0.5f, sliderPos);
        maxPoint =
            horizontal ? juce::Point<float> (maxSliderPos, h * 0.5f) : juce::Point<float> (w * 0.5f, maxSliderPos);
    }
    else
    {
        minPoint = startPoint;
        maxPoint =
            horizontal ? juce::Point<float> (sliderPos, fy + h * 0.5f) : juce::Point<float> (fx + w * 0.5f, sliderPos);
    }

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, stroke);

    // Two-value sliders get no disc. Every other style gets a disc at the value end whose diameter
    // is the number getSliderThumbRadius returns.
    if (!isTwoVal)
    {
        const auto thumbWidth = (float)getSliderThumbRadius (slider);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (thumbWidth, thumbWidth).withCentre (isThreeVal ? thumbPoint : maxPoint));
    }
}

// The base class's slider layout also reads this value to inset the ends of a linear track.
int HorizontalSliderLookAndFeel::getSliderThumbRadius (juce::Slider&) { return 15; }

juce::Slider::SliderLayout HorizontalSliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
void TransparentButton::paintButton (juce::Graphics&, bool, bool)
{
    // Deliberately empty: the page artwork underneath is the button's face.
}
