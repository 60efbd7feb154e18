// Drawing geometry and colours of the knob, slider, combo-box and page-button classes. The
// drawing is recorded through a graphics context that keeps every filled path with its colour,
// so positions and sizes are checked exactly rather than through anti-aliased pixels.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Stored as float so the angle arithmetic below matches the float angles the look-and-feel
// receives.
constexpr float pi = juce::MathConstants<float>::pi;
// 1.2π is 216° clockwise from 12 o'clock, towards the lower left. 2.8π is 0.8π past a full turn,
// at 144° towards the lower right, so the sweep is 1.6π (288°).
constexpr float startAngle = pi * 1.2f; // JUCE's default rotary range, which the knobs keep
constexpr float endAngle = pi * 2.8f;

// One fill call as the context saw it: the colour in effect and the path already mapped to
// top-level coordinates, so bounds() can be compared directly with expected rectangles.
struct RecordedFill
{
    juce::Colour colour;
    juce::Path path;
    juce::Rectangle<float> bounds() const { return path.getBounds(); }
};

// A graphics context that draws nothing and records each path fill in top-level coordinates.
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    // Kept in call order; the tests index into it by position, so the order in which a
    // look-and-feel draws is part of what they check.
    std::vector<RecordedFill> fills;

    bool isVectorDevice() const override { return true; }
    // The offset is composed inside the current transform, so an origin set within an already
    // translated component stacks on top of it rather than replacing it.
    void setOrigin (juce::Point<int> o) override
    {
        state.transform = juce::AffineTransform::translation ((float)o.x, (float)o.y).followedBy (state.transform);
    }
    void addTransform (const juce::AffineTransform& t) override { state.transform = t.followedBy (state.transform); }
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    // Clipping is ignored and every clip query reports a non-empty region, so Graphics never skips
    // a draw because it seems to be clipped away.
    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    // Spans -10000..10000 on both axes, far beyond any control drawn here.
    juce::Rectangle<int> getClipBounds() const override { return {-10000, -10000, 20000, 20000}; }
    bool isClipEmpty() const override { return false; }
    // Saves both transform and colour so a nested save/restore in the drawing code returns to the
    // right origin and fill.
    void saveState() override { stack.push_back (state); }
    // Pops the state pushed by the matching saveState.
    void restoreState() override
    {
        state = stack.back();
        stack.pop_back();
    }
    void beginTransparencyLayer (float) override {}
    void endTransparencyLayer() override {}
    // Only the solid colour is kept, and setOpacity below is a no-op. A fill with alpha 0, such as
    // 0x00ffffff, is therefore still recorded rather than vanishing.
    void setFill (const juce::FillType& f) override { state.colour = f.colour; }
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    // Integer rectangles go to the float overload, which records them as paths with no extra
    // transform, so rectangles and paths end up in the same list.
    void fillRect (const juce::Rectangle<int>& r, bool) override { fillRect (r.toFloat()); }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        juce::Path p;
        p.addRectangle (r);
        fillPath (p, {});
    }
    // Each rectangle of the list becomes its own entry.
    void fillRectList (const juce::RectangleList<float>& list) override
    {
        for (auto& r : list)
            fillRect (r);
    }
    // The path's own transform is applied first and the context's transform after it, giving
    // top-level coordinates.
    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        auto copy = p;
        copy.applyTransform (t.followedBy (state.transform));
        fills.push_back ({state.colour, copy});
    }
    // Images, lines reaching this override and glyphs record nothing, so text and images add no
    // entries to the fill counts.
    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>&) override {}
    // Kept only so getFont has a font to hand back.
    void setFont (const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }
    void drawGlyph (int, const juce::AffineTransform&) override {}

private:
    struct State
    {
        juce::AffineTransform transform;
        juce::Colour colour;
    };
    State state;
    std::vector<State> stack;
    juce::Font font;
};

// Builds the expected outline the way a stroked arc is drawn: a clockwise arc from `from` to `to`,
// stroked with rounded caps. Its bounds therefore include the half-thickness the caps add past
// each end.
juce::Rectangle<float> strokedArcBounds (float cx, float cy, float radius, float from, float to, float thickness)
{
    juce::Path arc, stroked;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath (stroked, arc);
    return stroked.getBounds();
}

// Converts JUCE's clockwise-from-12-o'clock angle to a point by subtracting π/2. Angle 0 at
// distance 10 from (26.5, 26.5) gives (26.5, 16.5), straight up.
juce::Point<float> atAngle (float cx, float cy, float distance, float angle)
{
    return {cx + distance * std::cos (angle - pi * 0.5f), cy + distance * std::sin (angle - pi * 0.5f)};
}

// Each of x, y, width and height is checked on its own, and both rectangles are printed on
// failure.
void expectRectNear (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 1.0e-3f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance) << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance)
        << actual.toString() << " vs " << expected.toString();
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance)
        << actual.toString() << " vs " << expected.toString();
}

// The knobs of a real editor: the look-and-feel objects carry the colours the editor gives them.
struct EditorFixture : ::testing::Test
{
    // Declared before the editor, so it is constructed first and destroyed last; the editor's
    // deleter calls back into it.
    SelvaneAudioProcessor processor;
    editortest::EditorPtr editor = editortest::openEditor (processor);
};

// `value` is the slider proportion 0..1 passed as sliderPos, and `size` is both width and height.
// `large` picks the look-and-feel.
struct KnobCase
{
    const char* name;
    bool large;
    int size;
    float value;
    bool enabled;
    // Expected geometry.
    float centre, radius, lineW, arcRadius, dotDiameter, dotDistance;
};

// Knob sizes of the editor (53 and 145) and knobs too small for any arc (their inner area
// collapses to the point (10, 10)).
const KnobCase knobCases[] = {
    {"small_at_start", false, 53, 0.0f, true, 26.5f, 13.2f, 6.6f, 7.9f, 10.6f, 14.2f},
    {"small_mid", false, 53, 0.37f, true, 26.5f, 13.2f, 6.6f, 7.9f, 10.6f, 14.2f},
    {"small_at_end_disabled", false, 53, 1.0f, false, 26.5f, 13.2f, 6.6f, 7.9f, 10.6f, 14.2f},
    {"large_mid", true, 145, 0.5f, true, 72.5f, 56.818182f, 8.0f, 52.818182f, 16.0f, 52.818182f},
    {"large_at_end_disabled", true, 145, 1.0f, false, 72.5f, 56.818182f, 8.0f, 52.818182f, 16.0f, 52.818182f},
    {"small_tiny", false, 20, 0.5f, true, 10.0f, 0.0f, 0.0f, -2.0f, 4.0f, 1.0f},
    {"large_tiny", true, 18, 0.5f, true, 10.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
};

// How GoogleTest shows a case, in failure messages and in the test names ctest lists: by its
// name (by default it would dump the struct's bytes, a pointer among them).
void PrintTo (const KnobCase& c, std::ostream* os) { *os << c.name; }

// Each knob case gets its own fresh processor and editor through the fixture.
class KnobDrawing : public EditorFixture, public ::testing::WithParamInterface<KnobCase>
{
};
} // namespace

TEST_P (KnobDrawing, DrawsBodyArcsDotAndRimAtTheGivenGeometry)
{
    const auto& c = GetParam();
    // The look-and-feel objects belong to the editor, so they carry the colours the editor set on
    // them.
    auto& laf = c.large ? EditorTestAccess::largeKnobLAF (*editor) : EditorTestAccess::dotKnobLAF (*editor);

    juce::Component parent;
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    parent.addAndMakeVisible (slider);
    // Makes the slider's colour lookups resolve to this look-and-feel.
    slider.setLookAndFeel (&laf);
    parent.setEnabled (c.enabled); // a disabled parent disables the knob too

    RecordingContext context;
    juce::Graphics g (context);
    laf.getSliderLayout (slider); // must not throw or assert
    // Drawn directly at (0, 0) with the knob's size, so the recorded coordinates are knob-local.
    dynamic_cast<juce::Slider::LookAndFeelMethods&> (laf).drawRotarySlider (g, 0, 0, c.size, c.size, c.value,
                                                                            startAngle, endAngle, slider);
    slider.setLookAndFeel (nullptr);

    // Body, background arc, value arc (enabled only), dot, rim; an arc of thickness 0 (a knob
    // of 20 pixels or less) fills nothing.
    const size_t arcs = c.lineW > 0.0f ? (c.enabled ? 2u : 1u) : 0u;
    // An enabled 53-pixel knob gives 5 fills (body, two arcs, dot, rim), a disabled one 4, and a
    // tiny knob 3.
    ASSERT_EQ (context.fills.size(), 3u + arcs);
    // The dot follows however many arcs were drawn: index 3 for an enabled normal knob, 1 for a
    // tiny one.
    const auto& body = context.fills[0];
    const auto& dot = context.fills[1 + arcs];
    const auto& rim = context.fills[2 + arcs];

    const auto s = (float)c.size;
    EXPECT_EQ (body.colour, juce::Colour (0xff4b0387));
    // The body is inset one pixel: for 53 this is (1, 1, 51, 51).
    expectRectNear (body.bounds(), {1.0f, 1.0f, s - 2.0f, s - 2.0f});

    // Both arcs are there but fully transparent: the dot alone shows the value.
    if (arcs > 0)
    {
        // The background arc covers the whole range at arcRadius. The tolerance is wider because
        // stroking flattens the curve.
        EXPECT_EQ (context.fills[1].colour, juce::Colour (0x00ffffff));
        expectRectNear (context.fills[1].bounds(),
                        strokedArcBounds (c.centre, c.centre, c.arcRadius, startAngle, endAngle, c.lineW), 2.0e-3f);
    }
    if (arcs == 2)
    {
        // The value arc ends at the value's angle: 0.37 gives 1.2π + 0.37 × 1.6π = 1.792π.
        const auto toAngle = startAngle + c.value * (endAngle - startAngle);
        EXPECT_EQ (context.fills[2].colour, juce::Colour (0x00ffffff));
        expectRectNear (context.fills[2].bounds(),
                        strokedArcBounds (c.centre, c.centre, c.arcRadius, startAngle, toAngle, c.lineW), 2.0e-3f);
    }

    // For small_at_start the angle is 1.2π, and 14.2 from (26.5, 26.5) puts the dot centre near
    // (18.15, 37.99), lower left.
    const auto toAngle = startAngle + c.value * (endAngle - startAngle);
    const auto dotCentre = atAngle (c.centre, c.centre, c.dotDistance, toAngle);
    EXPECT_EQ (dot.colour, juce::Colour (0xffffffff));
    // A square of dotDiameter around that centre; for large_tiny the diameter is 0, a point.
    expectRectNear (dot.bounds(), juce::Rectangle<float> (c.dotDiameter, c.dotDiameter).withCentre (dotCentre),
                    2.0e-3f);

    // The rim: a one-pixel white outline of the body ellipse.
    EXPECT_EQ (rim.colour, juce::Colour (0xffffffff));
    // A one-pixel stroke around the body ellipse (1..52) reaches half a pixel out on each side:
    // (0.5, 0.5, 52, 52).
    expectRectNear (rim.bounds(), {0.5f, 0.5f, s - 1.0f, s - 1.0f});
}

// Names each instance after its case, such as
// Knobs/KnobDrawing.DrawsBodyArcsDotAndRimAtTheGivenGeometry/small_mid.
INSTANTIATE_TEST_SUITE_P (Knobs, KnobDrawing, ::testing::ValuesIn (knobCases),
                          [] (const auto& knob) { return std::string (knob.param.name); });

TEST_F (EditorFixture, HorizontalSliderGetsThinTracksAndAFifteenPixelThumbInsideTheThumbInset)
{
    auto& laf = EditorTestAccess::horizontalSliderLAF (*editor);
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&laf);
    // 6 on -24..24 lies at (6 + 24) / 48 = 0.625 of the range.
    slider.setRange (-24.0, 24.0);
    slider.setValue (6.0, juce::dontSendNotification);
    slider.setBounds (0, 0, 145, 15);

    // A radius of 15 insets the track by 15 at each end: 145 − 30 = 115.
    EXPECT_EQ (dynamic_cast<juce::Slider::LookAndFeelMethods&> (laf).getSliderThumbRadius (slider), 15);
    // The base layout insets the slider area by the thumb radius at both ends.
    EXPECT_EQ (laf.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (15, 0, 115, 15));

    RecordingContext context;
    juce::Graphics g (context);
    slider.paintEntireComponent (g, true);
    slider.setLookAndFeel (nullptr);

    // 15 + 115 × 0.625 = 86.875 pixels.
    const float sliderPos = 15.0f + 115.0f * 0.625f; // 6 dB on -24..24
    // Background track, value track and thumb, in that order.
    ASSERT_EQ (context.fills.size(), 3u);
    EXPECT_EQ (context.fills[0].colour, juce::Colour (0xff8a8a8a));
    expectRectNear (context.fills[0].bounds(), {14.0f, 6.5f, 117.0f, 2.0f}); // (15,7.5)-(130,7.5), 2 thick
    EXPECT_EQ (context.fills[1].colour, juce::Colour (0xffffffff));
    // From 15 to the thumb position, reaching one pixel past each end (half the 2-pixel
    // thickness): x = 14, width = 73.875.
    expectRectNear (context.fills[1].bounds(), {14.0f, 6.5f, sliderPos - 15.0f + 2.0f, 2.0f});
    EXPECT_EQ (context.fills[2].colour, juce::Colour (0xffffffff));
    // A 15-pixel circle centred on the track at the value position.
    expectRectNear (context.fills[2].bounds(), juce::Rectangle<float> (15.0f, 15.0f).withCentre ({sliderPos, 7.5f}));
}

TEST_F (EditorFixture, TwoValueSliderGetsBothTracksButNoThumb)
{
    auto& laf = EditorTestAccess::horizontalSliderLAF (*editor);
    juce::Slider slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&laf);

    RecordingContext context;
    juce::Graphics g (context);
    // For a two-value slider, minSliderPos 30 and maxSliderPos 90 are pixel positions and
    // sliderPos is not drawn as a thumb.
    dynamic_cast<juce::Slider::LookAndFeelMethods&> (laf).drawLinearSlider (g, 15, 10, 115, 15, 50.0f, 30.0f, 90.0f,
                                                                            juce::Slider::TwoValueHorizontal, slider);
    slider.setLookAndFeel (nullptr);

    // Only the two tracks, so the absence of a thumb shows up as the count.
    ASSERT_EQ (context.fills.size(), 2u);
    // Drawn at y = 10 + 15 / 2 = 17.5, so the 2-pixel track spans 16.5..18.5.
    expectRectNear (context.fills[0].bounds(), {14.0f, 16.5f, 117.0f, 2.0f});
    // The value track's cross-axis position leaves out y, as in JUCE's own drawing.
    expectRectNear (context.fills[1].bounds(), {29.0f, 6.5f, 62.0f, 2.0f});
}

TEST_F (EditorFixture, LookAndFeelsCarryTheirColours)
{
    // argb keeps alpha in the top byte, so 0x00ffffff is fully transparent white.
    struct Row
    {
        juce::LookAndFeel* laf;
        int colourId;
        juce::uint32 argb;
    };
    auto& hs = EditorTestAccess::horizontalSliderLAF (*editor);
    auto& dot = EditorTestAccess::dotKnobLAF (*editor);
    auto& large = EditorTestAccess::largeKnobLAF (*editor);
    auto& combo = EditorTestAccess::whiteComboLAF (*editor);

    const Row rows[] = {
        {&hs, juce::Slider::thumbColourId, 0xffffffff},
        {&hs, juce::Slider::backgroundColourId, 0xff8a8a8a},
        {&hs, juce::Slider::trackColourId, 0xffffffff},
        {&dot, juce::Slider::thumbColourId, 0xffffffff},
        {&dot, juce::Slider::rotarySliderOutlineColourId, 0x00ffffff},
        {&dot, juce::Slider::rotarySliderFillColourId, 0x00ffffff},
        {&large, juce::Slider::thumbColourId, 0xffffffff},
        {&large, juce::Slider::rotarySliderOutlineColourId, 0x00ffffff},
        {&large, juce::Slider::rotarySliderFillColourId, 0x00ffffff},
        {&combo, juce::ComboBox::backgroundColourId, 0xffffffff},
        {&combo, juce::ComboBox::outlineColourId, 0x40000000},
        {&combo, juce::ComboBox::arrowColourId, 0xff000000},
        {&combo, juce::ComboBox::textColourId, 0xff000000},
        {&combo, juce::PopupMenu::backgroundColourId, 0xffffffff},
        {&combo, juce::PopupMenu::textColourId, 0xff000000},
        {&combo, juce::PopupMenu::highlightedTextColourId, 0xffffffff},
        {&combo, juce::PopupMenu::highlightedBackgroundColourId, 0x26000000},
    };

    // The colour id is printed in hex on failure, to tell which row failed.
    for (const auto& row : rows)
        EXPECT_EQ (row.laf->findColour (row.colourId).getARGB(), row.argb)
            << "colour id 0x" << std::hex << row.colourId;

    // No control overrides these colours itself, so the knobs find the look-and-feel's values.
    EXPECT_EQ (EditorTestAccess::slider (*editor, "decay").findColour (juce::Slider::thumbColourId).getARGB(),
               0xffffffffu);
    // The same holds for the algorithm box and the combo look-and-feel.
    EXPECT_EQ (EditorTestAccess::algorithmBox (*editor).findColour (juce::ComboBox::backgroundColourId).getARGB(),
               0xffffffffu);
}

TEST (TransparentButton, LeavesItsAreaUntouchedInEveryState)
{
    // The constructor's text becomes the component name.
    TransparentButton button ("pageNav");
    EXPECT_EQ (button.getName(), "pageNav");
    button.setBounds (0, 0, 40, 20);

    for (auto state : {juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown})
    {
        button.setState (state);
        // Cleared image, then filled red below, so any drawing by the button would change some
        // pixel.
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::red);
            button.paintEntireComponent (g, true);
        }
        // Stops at the first changed pixel and reports the state that changed it.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getARGB(), juce::Colours::red.getARGB()) << "state " << (int)state;
    }
}
