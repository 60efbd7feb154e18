#pragma once

// Fixed geometry of the editor, shared by the editor and by the tool that draws the page
// artwork, so that frames and captions in the artwork stay where the controls expect them.
// Plain constants only: no JUCE, no binary data.

namespace editorlayout
{
// A rectangle in the coordinates of the 1600 x 800 page artwork.
struct DesignRect
{
    float x, y, w, h;
};

// A rectangle in window pixels (the artwork halved).
struct PixelRect
{
    int x, y, w, h;
};

inline constexpr int windowWidth = 800;
inline constexpr int windowHeight = 400;
inline constexpr int artworkWidth = 1600;
inline constexpr int artworkHeight = 800;

// Rows of the layout: the main page's 21 components, then the advanced page's 20.
enum Row
{
    focusStrengthSlider,
    focusRecoverySlider,
    preDelaySlider,
    decaySlider,
    diffusionSlider,
    colorAirSlider,
    colorWarmthSlider,
    focusStrengthLabel,
    focusRecoveryLabel,
    preDelayLabel,
    decayLabel,
    diffusionLabel,
    colorAirLabel,
    colorWarmthLabel,
    inputGainSlider,
    mixSlider,
    outputGainSlider,
    inputGainLabel,
    mixLabel,
    outputGainLabel,
    algorithmBox,
    roomSizeSlider,
    widthSlider,
    dampingHiFreqSlider,
    dampingHiMultSlider,
    dampingLoFreqSlider,
    dampingLoMultSlider,
    modRateSlider,
    modDepthSlider,
    eqHiCutSlider,
    eqLoCutSlider,
    roomSizeLabel,
    widthLabel,
    dampingHiFreqLabel,
    dampingHiMultLabel,
    dampingLoFreqLabel,
    dampingLoMultLabel,
    modRateLabel,
    modDepthLabel,
    eqHiCutLabel,
    eqLoCutLabel,
    numRows
};

inline constexpr int numMainPageRows = 21;

// Design coordinates on the artwork, in the order of Row; the window bounds are these halved.
inline constexpr DesignRect design[numRows] = {
    {200.8f, 294.5f, 106.8f, 106.8f},  {200.8f, 481.4f, 106.8f, 106.8f},  {502.4f, 481.4f, 106.8f, 106.8f},
    {655.0f, 298.3f, 289.9f, 289.9f},  {990.8f, 481.4f, 106.8f, 106.8f},  {1291.8f, 294.5f, 106.8f, 106.8f},
    {1291.8f, 481.4f, 106.8f, 106.8f}, {154.1f, 412.2f, 200.0f, 33.0f},   {154.1f, 599.2f, 200.0f, 33.0f},
    {455.8f, 599.2f, 200.0f, 33.0f},   {700.0f, 599.2f, 200.0f, 33.0f},   {944.2f, 599.2f, 200.0f, 33.0f},
    {1245.2f, 412.2f, 200.0f, 33.0f},  {1245.2f, 599.2f, 200.0f, 33.0f},  {189.4f, 707.0f, 290.0f, 30.0f},
    {652.7f, 707.0f, 290.0f, 30.0f},   {1116.1f, 707.0f, 290.0f, 30.0f},  {277.9f, 745.4f, 117.5f, 33.0f},
    {741.2f, 745.4f, 117.5f, 33.0f},   {1204.6f, 745.4f, 117.5f, 33.0f},  {550.0f, 187.8f, 500.0f, 80.0f},
    {201.4f, 267.8f, 106.8f, 106.8f},  {201.4f, 481.4f, 106.8f, 106.8f},  {473.8f, 267.8f, 106.8f, 106.8f},
    {473.8f, 481.4f, 106.8f, 106.8f},  {746.6f, 267.8f, 106.8f, 106.8f},  {746.6f, 481.4f, 106.8f, 106.8f},
    {1019.2f, 267.8f, 106.8f, 106.8f}, {1019.2f, 481.4f, 106.8f, 106.8f}, {1291.8f, 267.8f, 106.8f, 106.8f},
    {1291.8f, 481.4f, 106.8f, 106.8f}, {155.1f, 385.8f, 200.0f, 33.0f},   {155.1f, 599.2f, 200.0f, 33.0f},
    {427.6f, 385.8f, 200.0f, 33.0f},   {427.6f, 599.2f, 200.0f, 33.0f},   {700.0f, 385.8f, 200.0f, 33.0f},
    {700.0f, 599.2f, 200.0f, 33.0f},   {972.4f, 385.8f, 200.0f, 33.0f},   {972.4f, 599.2f, 200.0f, 33.0f},
    {1244.9f, 385.8f, 200.0f, 33.0f},  {1244.9f, 599.2f, 200.0f, 33.0f},
};

// The page button sits over the page-switch link of each page's artwork (window pixels).
inline constexpr PixelRect pageButtonOnMainPage{655, 13, 136, 29};
inline constexpr PixelRect pageButtonOnAdvancedPage{10, 13, 144, 29};
} // namespace editorlayout
