// selvane-skins: draws the two 1600 x 800 page backgrounds of the editor and writes them as
// PNG files. The artwork carries every static element of a page (panels, group titles, scales,
// the page-switch links); the controls are laid over it at the positions of EditorLayout.h,
// which this tool reads too, so the frames follow the controls.
//
// usage: selvane-skins OUTPUT-DIR [DM-SANS-REGULAR.ttf]   (--help prints the usage)
//
// The PNGs are committed to resources/; run this tool again after changing the artwork.

#include "editor/EditorLayout.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <string>

namespace
{
namespace el = editorlayout;

// Palette: a calm, nearly black violet, with the knobs' purple as the accent.
const juce::Colour backgroundTop{0xff1a1622};
// Bottom colour of the full-window vertical gradient in paintBackground. backgroundTop is its top.
const juce::Colour backgroundBottom{0xff0b0a0f};
// Used only for the radial glows, at low alpha.
const juce::Colour knobPurple{0xff4b0387};
// Drawn for the header underline, the link chevrons and the short bars under group titles.
const juce::Colour accent{0xff8e5bd8};
// Colour of the group titles and of the page-link text.
const juce::Colour titleColour{0xffbfb2dc};
// Colour of secondary text: the subtitle, the algorithm caption and the slider-end captions.
const juce::Colour mutedText{0xff857d98};
// Colour of the large wordmark in the header only.
const juce::Colour wordmarkColour{0xffefeaf7};

constexpr float pi = juce::MathConstants<float>::pi;
// The default rotary range of a JUCE slider, which the editor's knobs keep.
constexpr float rotaryStart = pi * 1.2f;
// The sweep is 2.8π − 1.2π = 1.6π (288°). Since pointOnCircle puts angle 0 at the top and turns
// clockwise, 1.2π lands just left of the bottom and 2.8π (the same as 0.8π) just right of it,
// leaving a 72° gap centred at the bottom.
constexpr float rotaryEnd = pi * 2.8f;

// The layout's design rectangles are at artwork scale, twice the window's. Each value is halved
// and rounded to a whole window pixel, e.g. x = 400 becomes 200.
juce::Rectangle<float> windowBounds (el::Row row)
{
    const auto& d = el::design[row];
    return {(float)juce::roundToInt (d.x * 0.5f), (float)juce::roundToInt (d.y * 0.5f),
            (float)juce::roundToInt (d.w * 0.5f), (float)juce::roundToInt (d.h * 0.5f)};
}

// Unlike windowBounds, this does no halving, so these rectangles are drawn at their own
// coordinates under the 2× transform.
juce::Rectangle<float> toFloat (const el::PixelRect& r) { return {(float)r.x, (float)r.y, (float)r.w, (float)r.h}; }

// Angle 0 points straight up and angles grow clockwise on screen (y grows downwards). For example
// π/2 gives the point radius pixels to the right of the centre.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    return {centre.x + radius * std::cos (angle - pi * 0.5f), centre.y + radius * std::sin (angle - pi * 0.5f)};
}

// Holds only the typeface. Each page call builds a fresh image and paints in layers: background,
// glow, header, link, frames, scales, then grain. Each layer covers the ones before it, and the
// grain must act on the finished pixels.
class SkinPainter
{
public:
    explicit SkinPainter (juce::Typeface::Ptr typefaceToUse) : typeface (std::move (typefaceToUse)) {}

    juce::Image paintMainPage() const
    {
        // Starts fully transparent, but paintBackground fills every pixel.
        juce::Image image (juce::Image::ARGB, el::artworkWidth, el::artworkHeight, true);
        juce::Graphics g (image);
        // Everything below is drawn in window pixels; the artwork is twice the window's size.
        g.addTransform (juce::AffineTransform::scale (2.0f));

        paintBackground (g);
        // Centred on the decay knob, with a radius of 210 window pixels and alpha 0.20.
        paintGlow (g, windowBounds (el::decaySlider).getCentre(), 210.0f, 0.20f);
        paintHeader (g);
        paintLink (g, toFloat (el::pageButtonOnMainPage), "ADVANCED", false);

        // The box spans 275 to 525, centred on x = 400, the same centre as the header's 250–550
        // boxes.
        paintCaption (g, "ALGORITHM", {275.0f, 76.0f, 250.0f, 14.0f}, 9.5f, mutedText);

        // Focus group at the left, colour group at the right.
        paintGroupFrame (g, columnFrame (el::focusStrengthSlider, 112.0f), "FOCUS");
        // Both main-page frames start at y = 112, below the header and the algorithm caption.
        paintGroupFrame (g, columnFrame (el::colorAirSlider, 112.0f), "COLOUR");

        // The decay area: a scale around the large knob, flanked by pre-delay and diffusion.
        paintLargeScale (g, windowBounds (el::decaySlider));
        // Only the six small knobs get dotted scales. The large decay knob has its own ticked
        // scale above.
        for (auto row : {el::focusStrengthSlider, el::focusRecoverySlider, el::preDelaySlider, el::diffusionSlider,
                         el::colorAirSlider, el::colorWarmthSlider})
            paintSmallScale (g, windowBounds (row));

        // Levels row: a divider and the scale ends of IN, MIX and OUT.
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        // A 1-pixel divider from x = 40 to 760 at y = 337, above the levels row.
        g.fillRect (juce::Rectangle<float> (40.0f, 337.0f, 720.0f, 1.0f));
        paintSliderEnds (g, windowBounds (el::inputGainSlider), "-24 dB", "+24 dB");
        paintSliderEnds (g, windowBounds (el::mixSlider), "DRY", "WET");
        paintSliderEnds (g, windowBounds (el::outputGainSlider), "-24 dB", "+24 dB");

        // Applied to the image after all drawing. Each page uses its own seed, so the two pages
        // get different grain.
        addGrain (image, 1);
        return image;
    }

    juce::Image paintAdvancedPage() const
    {
        juce::Image image (juce::Image::ARGB, el::artworkWidth, el::artworkHeight, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));

        paintBackground (g);
        // A fixed centre with a wider, fainter glow than the main page (radius 330, alpha 0.10).
        paintGlow (g, {400.0f, 215.0f}, 330.0f, 0.10f);
        paintHeader (g);
        paintLink (g, toFloat (el::pageButtonOnAdvancedPage), "MAIN", true);

        // Each entry names the top knob of a column. Its frame is centred on that knob and starts
        // at y = 96, higher than the main page's 112.
        const std::pair<el::Row, const char*> groups[] = {
            {el::roomSizeSlider, "SPACE"},
            {el::dampingHiFreqSlider, "HIGH DAMPING"},
            {el::dampingLoFreqSlider, "LOW DAMPING"},
            {el::modRateSlider, "MODULATION"},
            {el::eqHiCutSlider, "EQ"},
        };

        for (const auto& [row, title] : groups)
            paintGroupFrame (g, columnFrame (row, 96.0f), title);

        // Every row from roomSizeSlider to eqLoCutSlider inclusive gets a scale, so this page's
        // knob rows must sit together in el::Row's order.
        for (int row = el::roomSizeSlider; row <= el::eqLoCutSlider; ++row)
            paintSmallScale (g, windowBounds ((el::Row)row));

        g.setColour (juce::Colours::white.withAlpha (0.07f));
        // The divider sits at y = 346 here, against 337 on the main page.
        g.fillRect (juce::Rectangle<float> (40.0f, 346.0f, 720.0f, 1.0f));
        // The text is given as explicit UTF-8 bytes so the non-ASCII separator decodes correctly.
        paintCaption (g, juce::String (juce::CharPointer_UTF8 ("TARNWICK  \xc2\xb7  SELVANE 1.6")),
                      {200.0f, 362.0f, 400.0f, 14.0f}, 8.5f, mutedText.withAlpha (0.7f));

        addGrain (image, 2);
        return image;
    }

private:
    // Every font in both pages comes from this one typeface.
    juce::Typeface::Ptr typeface;

    // The extra kerning is a factor of the font height, so 0.42 at height 23 adds about 9.7 pixels
    // between letters.
    juce::Font font (float height, float kerning) const
    {
        juce::Font f (typeface);
        f.setHeight (height);
        f.setExtraKerningFactor (kerning);
        return f;
    }

    // A panel around one column of two knobs with their labels, starting at the given top.
    static juce::Rectangle<float> columnFrame (el::Row topKnob, float top)
    {
        // A 126-pixel-wide frame (63 each side) centred on the top knob, ending at y = 326
        // whatever its top. A top of 112 gives a height of 214, and a top of 96 gives 230.
        const auto centreX = windowBounds (topKnob).getCentreX();
        return {centreX - 63.0f, top, 126.0f, 326.0f - top};
    }

    // The gradient spans the whole window height from top to bottom colour.
    static void paintBackground (juce::Graphics& g)
    {
        g.setGradientFill (
            juce::ColourGradient::vertical (backgroundTop, 0.0f, backgroundBottom, (float)el::windowHeight));
        g.fillAll();

        // A faint sheen along the top edge.
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.035f), 0.0f,
                                                           juce::Colours::transparentWhite, 70.0f));
        // The sheen covers the top 70 pixels and fades from 3.5% white to transparent.
        g.fillRect (0.0f, 0.0f, (float)el::windowWidth, 70.0f);
    }

    // The gradient is radial: full alpha at the centre, fading to zero at radius. It is filled
    // over a 2r square ellipse, so nothing is drawn past the fade.
    static void paintGlow (juce::Graphics& g, juce::Point<float> centre, float radius, float alpha)
    {
        juce::ColourGradient glow (knobPurple.withAlpha (alpha), centre, knobPurple.withAlpha (0.0f),
                                   centre.translated (radius, 0.0f), true);
        g.setGradientFill (glow);
        g.fillEllipse (juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
    }

    void paintHeader (juce::Graphics& g) const
    {
        // The wordmark and subtitle boxes both span x = 250 to 550, centred on 400.
        g.setColour (wordmarkColour);
        g.setFont (font (23.0f, 0.42f));
        g.drawText ("SELVANE", juce::Rectangle<float> (250.0f, 12.0f, 300.0f, 26.0f), juce::Justification::centred,
                    false);

        g.setColour (mutedText);
        g.setFont (font (8.5f, 0.45f));
        g.drawText ("HALL REVERB", juce::Rectangle<float> (250.0f, 39.0f, 300.0f, 11.0f), juce::Justification::centred,
                    false);

        g.setColour (accent.withAlpha (0.8f));
        // A 16-pixel bar from x = 392, centred on x = 400 under the subtitle.
        g.fillRoundedRectangle (juce::Rectangle<float> (392.0f, 55.0f, 16.0f, 1.5f), 0.75f);
    }

    // The page-switch link: a pill with a chevron, exactly under the page button.
    void paintLink (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool pointsLeft) const
    {
        // Reduced by one pixel inside the button area. A corner radius of half the height gives
        // fully rounded ends.
        const auto pill = area.reduced (1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.04f));
        g.fillRoundedRectangle (pill, pill.getHeight() * 0.5f);
        g.setColour (juce::Colours::white.withAlpha (0.22f));
        g.drawRoundedRectangle (pill, pill.getHeight() * 0.5f, 1.0f);

        const auto f = font (11.5f, 0.3f);
        const auto textWidth = f.getStringWidthFloat (text);
        const float chevronSize = 4.0f, gap = 9.0f;
        // Text, gap and chevron are centred as one group. A text width of 60 gives a total of 73
        // and a left edge 36.5 pixels left of the pill's centre.
        const auto total = textWidth + gap + chevronSize;
        const auto left = pill.getCentreX() - total * 0.5f;
        const auto cy = pill.getCentreY();

        juce::Rectangle<float> textArea, chevronArea;
        // With pointsLeft the chevron comes before the text, otherwise after it. The chevron is 4
        // pixels wide and 8 tall, centred vertically.
        if (pointsLeft)
        {
            chevronArea = {left, cy - chevronSize, chevronSize, chevronSize * 2.0f};
            textArea = {left + chevronSize + gap, pill.getY(), textWidth + 2.0f, pill.getHeight()};
        }
        else
        {
            textArea = {left, pill.getY(), textWidth + 2.0f, pill.getHeight()};
            chevronArea = {left + textWidth + gap, cy - chevronSize, chevronSize, chevronSize * 2.0f};
        }

        g.setColour (titleColour);
        g.setFont (f);
        g.drawText (text, textArea, juce::Justification::centredLeft, false);

        juce::Path chevron;
        if (pointsLeft)
        {
            // The apex sits at the left middle, so the chevron points left. The other branch
            // mirrors it.
            chevron.startNewSubPath (chevronArea.getRight(), chevronArea.getY());
            chevron.lineTo (chevronArea.getX(), chevronArea.getCentreY());
            chevron.lineTo (chevronArea.getRight(), chevronArea.getBottom());
        }
        else
        {
            chevron.startNewSubPath (chevronArea.getX(), chevronArea.getY());
            chevron.lineTo (chevronArea.getRight(), chevronArea.getCentreY());
            chevron.lineTo (chevronArea.getX(), chevronArea.getBottom());
        }
        g.setColour (accent);
        g.strokePath (chevron,
                      juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // All captions share a kerning of 0.35, centred in their box without ellipsis.
    void paintCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                       juce::Colour colour) const
    {
        g.setColour (colour);
        g.setFont (font (height, 0.35f));
        g.drawText (text, area, juce::Justification::centred, false);
    }

    void paintGroupFrame (juce::Graphics& g, juce::Rectangle<float> frame, const juce::String& title) const
    {
        // A vertical gradient from 4.5% to 1.5% white, top to bottom of the frame.
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.045f), frame.getY(),
                                                           juce::Colours::white.withAlpha (0.015f), frame.getBottom()));
        g.fillRoundedRectangle (frame, 10.0f);
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        // Reduced by half a pixel so the 1-pixel outline stays inside the filled shape.
        g.drawRoundedRectangle (frame.reduced (0.5f), 10.0f, 1.0f);

        // The title sits 8 pixels below the frame's top. A 12-pixel accent bar follows 25 pixels
        // below the top.
        paintCaption (g, title, {frame.getX(), frame.getY() + 8.0f, frame.getWidth(), 13.0f}, 11.0f, titleColour);
        g.setColour (accent.withAlpha (0.7f));
        g.fillRoundedRectangle (
            juce::Rectangle<float> (12.0f, 1.5f).withCentre ({frame.getCentreX(), frame.getY() + 25.0f}), 0.75f);
    }

    // Eleven dots around a small knob, from the start to the end of its rotary range.
    static void paintSmallScale (juce::Graphics& g, juce::Rectangle<float> knob)
    {
        // The dots sit at a fixed radius of 31 whatever the knob's size. i runs 0 to 10, giving
        // eleven positions at tenths of the sweep.
        const auto centre = knob.getCentre();
        for (int i = 0; i <= 10; ++i)
        {
            const auto angle = rotaryStart + (float)i / 10.0f * (rotaryEnd - rotaryStart);
            // Only the two ends are larger (2.2 against 1.6) and brighter, marking the limits of
            // the range.
            const bool end = i == 0 || i == 10;
            g.setColour (juce::Colours::white.withAlpha (end ? 0.45f : 0.22f));
            const auto size = end ? 2.2f : 1.6f;
            g.fillEllipse (juce::Rectangle<float> (size, size).withCentre (pointOnCircle (centre, 31.0f, angle)));
        }
    }

    // Ticks and a thin arc around the large knob.
    static void paintLargeScale (juce::Graphics& g, juce::Rectangle<float> knob)
    {
        const auto centre = knob.getCentre();
        // The radius is taken from the knob's width, so the scale grows with the knob.
        const auto radius = knob.getWidth() * 0.5f;

        juce::Path arc;
        // The faint arc runs 4 pixels outside the knob over the same 1.2π to 2.8π sweep as the
        // dots.
        arc.addCentredArc (centre.x, centre.y, radius + 4.0f, radius + 4.0f, 0.0f, rotaryStart, rotaryEnd, true);
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        g.strokePath (arc, juce::PathStrokeType (1.0f));

        // There are 41 ticks at fortieths of the sweep. Those with i divisible by 10 (0, 10, 20,
        // 30, 40) are the five major ones.
        for (int i = 0; i <= 40; ++i)
        {
            const auto angle = rotaryStart + (float)i / 40.0f * (rotaryEnd - rotaryStart);
            const bool major = i % 10 == 0;
            // Every tick starts 6 pixels outside the knob. Major ticks reach 12 pixels out, minor
            // ones 9.
            const auto inner = radius + 6.0f;
            const auto outer = radius + (major ? 12.0f : 9.0f);
            juce::Path tick;
            tick.startNewSubPath (pointOnCircle (centre, inner, angle));
            tick.lineTo (pointOnCircle (centre, outer, angle));
            g.setColour (juce::Colours::white.withAlpha (major ? 0.5f : 0.2f));
            g.strokePath (tick, juce::PathStrokeType (major ? 1.4f : 1.0f, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
        }
    }

    // Small scale captions under both ends of a horizontal slider's track (the track is inset
    // by the thumb radius, 15 pixels, at each end).
    void paintSliderEnds (juce::Graphics& g, juce::Rectangle<float> slider, const juce::String& low,
                          const juce::String& high) const
    {
        // Both captions are 50 pixels wide, 6 pixels below the slider. The low one starts 10
        // pixels left of the slider, and the high one ends 10 pixels past its right edge (right −
        // 40 + 50).
        const auto y = slider.getBottom() + 6.0f;
        paintCaption (g, low, {slider.getX() - 10.0f, y, 50.0f, 11.0f}, 8.5f, mutedText);
        paintCaption (g, high, {slider.getRight() - 40.0f, y, 50.0f, 11.0f}, 8.5f, mutedText);
    }

    // A very light, fixed grain keeps the gradients free of banding.
    static void addGrain (juce::Image& image, int seed)
    {
        // A fixed seed gives the same grain on every run, so redrawn PNGs change only where the
        // artwork changes.
        juce::Random random (0x5e1a0e + seed);
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < pixels.height; ++y)
        {
            for (int x = 0; x < pixels.width; ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                // One delta from −2 to +2 (of 255) is added to all three channels, so the grain
                // shifts brightness without tinting.
                const auto delta = (float)(random.nextInt (5) - 2) / 255.0f;
                // Alpha is forced to 1, so every pixel of the written page is opaque.
                pixels.setPixelColour (
                    x, y,
                    juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, c.getFloatRed() + delta),
                                                 juce::jlimit (0.0f, 1.0f, c.getFloatGreen() + delta),
                                                 juce::jlimit (0.0f, 1.0f, c.getFloatBlue() + delta), 1.0f));
            }
        }
    }
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file. Deleting it first makes the PNG replace
    // the old one instead of following it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (!out.openedOk())
        return false;

    juce::PNGImageFormat png;
    // Returns the encoder's result, so a failed write reports false to the caller.
    return png.writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    const char* const usage = "usage: selvane-skins OUTPUT-DIR [DM-SANS-REGULAR.ttf]\n"
                              "  Draws the editor's two page backgrounds into OUTPUT-DIR as Selvane_Skin_Page_1.png\n"
                              "  and Selvane_Skin_Page_2.png (commit them to resources/). The font defaults to the\n"
                              "  one scripts/setup installs.\n";
    // An empty string when no argument is given, so the help check below is safe.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h")
    {
        std::cout << usage;
        return 0;
    }
    // A folder or font name never starts with '-' here: such an argument is a mistyped option.
    if (argc < 2 || argc > 3 || first.empty() || first[0] == '-' || (argc == 3 && argv[2][0] == '-'))
    {
        std::cerr << usage;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    // Resolved against the working directory. An absolute path is taken as is.
    const juce::File outputDir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // Without a second argument, the font path comes from a build-time define.
    const juce::File fontFile (argc > 2 ? juce::String (argv[2]) : juce::String (SELVANE_DEFAULT_FONT_FILE));

    juce::MemoryBlock fontData;
    // An empty file counts as unreadable, as no typeface could be made from it.
    if (!fontFile.loadFileAsData (fontData) || fontData.isEmpty())
    {
        std::cerr << "selvane-skins: cannot read the font " << fontFile.getFullPathName() << "\n";
        return 1;
    }

    // The typeface is created from the bytes in memory and is not installed on the system.
    auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    if (typeface == nullptr)
    {
        std::cerr << "selvane-skins: not a usable font: " << fontFile.getFullPathName() << "\n";
        return 1;
    }

    // The result is not checked. A folder that cannot be made shows up below as a "cannot write"
    // error.
    outputDir.createDirectory();
    SkinPainter painter (typeface);

    // Both pages are painted before any file is written.
    const std::pair<juce::Image, const char*> pages[] = {
        {painter.paintMainPage(), "Selvane_Skin_Page_1.png"},
        {painter.paintAdvancedPage(), "Selvane_Skin_Page_2.png"},
    };

    for (const auto& [image, name] : pages)
    {
        const auto file = outputDir.getChildFile (name);
        // Stops at the first page that fails, with exit code 1. An earlier page may already be
        // written.
        if (!writePng (image, file))
        {
            std::cerr << "selvane-skins: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
        // The size is read back from the file on disk after writing.
        std::cout << file.getFullPathName() << " (" << file.getSize() << " bytes)\n";
    }
    return 0;
}
