// The editor as drawn: both pages are rendered with createComponentSnapshot (no display needed)
// and kept as PNG artifacts in the build folder; the pixels are checked where the value is
// visible.

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using editortest::openEditor;
using editortest::setValue;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

juce::Image render (SelvaneAudioProcessorEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}

void keepAsArtifact (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (SELVANE_ARTIFACT_DIR);
    dir.createDirectory();
    const auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// The angle (JUCE's convention: clockwise from 12 o'clock, 0..2pi) of the centroid of the
// white pixels within `radius` of a knob's centre: the value dot is the only white there.
double dotAngle (const juce::Image& image, juce::Point<float> centre, float radius)
{
    double sx = 0.0, sy = 0.0, n = 0.0;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = (int)(centre.y - radius); y <= (int)(centre.y + radius); ++y)
    {
        for (int x = (int)(centre.x - radius); x <= (int)(centre.x + radius); ++x)
        {
            const auto dx = (double)x + 0.5 - centre.x;
            const auto dy = (double)y + 0.5 - centre.y;
            if (dx * dx + dy * dy > (double)radius * radius)
                continue;
            const auto c = pixels.getPixelColour (x, y);
            if (c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200)
            {
                sx += dx;
                sy += dy;
                n += 1.0;
            }
        }
    }
    if (n == 0.0)
        return -1.0;
    const auto angle = std::atan2 (sx, -sy);
    return angle < 0.0 ? angle + 2.0 * pi : angle;
}

double expectedAngle (double proportion)
{
    const auto angle = pi * 1.2 + proportion * pi * 1.6; // the knobs' rotary range
    return std::fmod (angle, 2.0 * pi);
}

double angularDistance (double a, double b)
{
    const auto d = std::fmod (std::abs (a - b), 2.0 * pi);
    return std::min (d, 2.0 * pi - d);
}

double differingPixelShare (const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) +
                    std::abs (p.getBlue() - q.getBlue()) >
                24)
                ++differing;
        }
    }
    return (double)differing / (double)(a.getWidth() * a.getHeight());
}
} // namespace

TEST (EditorSnapshot, BothPagesRenderAt800x400WithTheirOwnArtwork)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);

    const auto mainPage = render (*editor);
    editor->showPage (1);
    const auto advancedPage = render (*editor);
    keepAsArtifact (mainPage, "editor-page-1.png");
    keepAsArtifact (advancedPage, "editor-page-2.png");

    for (const auto* image : {&mainPage, &advancedPage})
    {
        EXPECT_EQ (image->getWidth(), 800);
        EXPECT_EQ (image->getHeight(), 400);
    }

    // Much of the window differs between the pages: the skins and the controls on them.
    EXPECT_GT (differingPixelShare (mainPage, advancedPage), 0.10);

    // The link areas under the page button are drawn by the artwork (the button paints
    // nothing) and differ between the pages.
    const juce::Rectangle<int> mainLink (655, 13, 136, 29), backLink (10, 13, 144, 29);
    EXPECT_GT (differingPixelShare (mainPage.getClippedImage (mainLink), advancedPage.getClippedImage (mainLink)),
               0.05);
    EXPECT_GT (differingPixelShare (mainPage.getClippedImage (backLink), advancedPage.getClippedImage (backLink)),
               0.05);
}

TEST (EditorSnapshot, KnobDotsSitAtTheAngleOfTheirValue)
{
    struct Case
    {
        const char* id;
        int page;
        float value, proportion;
        juce::Point<float> centre;
        float searchRadius; // inside the white rim
    };
    const Case cases[] = {
        {"focusStrength", 0, 0.0f, 0.0f, {126.5f, 173.5f}, 21.0f},
        {"focusStrength", 0, 30.0f, 0.3f, {126.5f, 173.5f}, 21.0f},
        {"focusStrength", 0, 100.0f, 1.0f, {126.5f, 173.5f}, 21.0f},
        {"colorWarmth", 0, 62.5f, 0.625f, {672.5f, 267.5f}, 21.0f},
        {"decay", 0, 0.1f, 0.0f, {400.5f, 221.5f}, 66.0f},
        {"decay", 0, 10.05f, 0.5f, {400.5f, 221.5f}, 66.0f},
        {"decay", 0, 20.0f, 1.0f, {400.5f, 221.5f}, 66.0f},
        {"roomSize", 1, 60.0f, 0.6f, {127.5f, 160.5f}, 21.0f},
        {"eqLoCut", 1, 1000.0f, 1.0f, {672.5f, 267.5f}, 21.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        SelvaneAudioProcessor processor;
        setValue (processor, "pageNum", (float)c.page);
        setValue (processor, c.id, c.value);
        auto editor = openEditor (processor);

        const auto angle = dotAngle (render (*editor), c.centre, c.searchRadius);
        ASSERT_GE (angle, 0.0) << "no dot found";
        EXPECT_LT (angularDistance (angle, expectedAngle (c.proportion)), 0.06)
            << "dot at " << angle << " rad, expected " << expectedAngle (c.proportion);
    }
}

TEST (EditorSnapshot, ArtworkIsStretchedOverAResizedWindow)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->setSize (1000, 500);
    const auto image = render (*editor);

    // paint fills black and then stretches the artwork over the whole window: no corner is left
    // black (the artwork's dark background is not pure black).
    for (auto corner :
         {juce::Point<int> (0, 0), juce::Point<int> (999, 0), juce::Point<int> (0, 499), juce::Point<int> (999, 499)})
    {
        const auto c = image.getPixelAt (corner.x, corner.y);
        EXPECT_GT (c.getRed() + c.getGreen() + c.getBlue(), 0) << corner.toString();
    }
}
