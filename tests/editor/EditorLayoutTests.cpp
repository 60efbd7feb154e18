// Layout, page groups and page switching of the editor window.

#include "EditorTestSupport.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <thread>

using editortest::openEditor;
using editortest::setValue;
using editortest::value;

namespace
{
// The window bounds of the 41 laid-out components, in layout order, as the design table gives
// them (its halved, ties-to-even column).
const juce::Rectangle<int> expectedBounds[] = {
    {100, 147, 53, 53},  {100, 241, 53, 53},  {251, 241, 53, 53},  {328, 149, 145, 145}, {495, 241, 53, 53},
    {646, 147, 53, 53},  {646, 241, 53, 53},  {77, 206, 100, 16},  {77, 300, 100, 16},   {228, 300, 100, 16},
    {350, 300, 100, 16}, {472, 300, 100, 16}, {623, 206, 100, 16}, {623, 300, 100, 16},  {95, 354, 145, 15},
    {326, 354, 145, 15}, {558, 354, 145, 15}, {139, 373, 59, 16},  {371, 373, 59, 16},   {602, 373, 59, 16},
    {275, 94, 250, 40},  {101, 134, 53, 53},  {101, 241, 53, 53},  {237, 134, 53, 53},   {237, 241, 53, 53},
    {373, 134, 53, 53},  {373, 241, 53, 53},  {510, 134, 53, 53},  {510, 241, 53, 53},   {646, 134, 53, 53},
    {646, 241, 53, 53},  {78, 193, 100, 16},  {78, 300, 100, 16},  {214, 193, 100, 16},  {214, 300, 100, 16},
    {350, 193, 100, 16}, {350, 300, 100, 16}, {486, 193, 100, 16}, {486, 300, 100, 16},  {622, 193, 100, 16},
    {622, 300, 100, 16},
};

// The page button sits top right on the main page and top left on the advanced page.
const juce::Rectangle<int> pageButtonMain{655, 13, 136, 29};
const juce::Rectangle<int> pageButtonAdvanced{10, 13, 144, 29};

// Checks rows by index against expectedBounds; the first test separately checks that there are 41
// rows.
void expectLayout (SelvaneAudioProcessorEditor& editor)
{
    const auto components = EditorTestAccess::layout (editor);
    for (size_t i = 0; i < components.size(); ++i)
        EXPECT_EQ (components[i]->getBounds(), expectedBounds[i]) << "layout row " << (i + 1);
}

// The page groups: the first 21 components on page 0, the other 20 on every other page.
void expectPageShown (SelvaneAudioProcessorEditor& editor, bool mainPage)
{
    // (i < 21) == mainPage: the first 21 rows are visible only on page 0, and the other 20 only on
    // any other page.
    const auto components = EditorTestAccess::layout (editor);
    for (size_t i = 0; i < components.size(); ++i)
        EXPECT_EQ (components[i]->isVisible(), (i < 21) == mainPage) << "layout row " << (i + 1);

    auto& pageNav = EditorTestAccess::pageNav (editor);
    EXPECT_TRUE (pageNav.isVisible());
    EXPECT_EQ (pageNav.getBounds(), mainPage ? pageButtonMain : pageButtonAdvanced);

    const auto expectedSkin = mainPage ? juce::ImageCache::getFromMemory (BinaryData::Selvane_Skin_Page_1_png,
                                                                          BinaryData::Selvane_Skin_Page_1_pngSize)
                                       : juce::ImageCache::getFromMemory (BinaryData::Selvane_Skin_Page_2_png,
                                                                          BinaryData::Selvane_Skin_Page_2_pngSize);
    // This comparison passes only if the editor took the skin image from the same cache entry as
    // the test.
    EXPECT_TRUE (EditorTestAccess::background (editor) == expectedSkin) << "the page's skin, shared through the cache";
}

} // namespace

TEST (EditorLayout, PlacesAllComponentsAndThePageButtonFromTheDesignTable)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);

    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
    // controlsInitialised is checked before the layout, since the layout test reads the controls'
    // bounds.
    EXPECT_TRUE (EditorTestAccess::controlsInitialised (*editor));
    EXPECT_EQ (editorlayout::numRows, 41);
    expectLayout (*editor);
    EXPECT_EQ (EditorTestAccess::pageNav (*editor).getBounds(), pageButtonMain);

    // The hidden page is laid out too: switching pages moves nothing but the page button.
    editor->showPage (1);
    expectLayout (*editor);
    EXPECT_EQ (EditorTestAccess::pageNav (*editor).getBounds(), pageButtonAdvanced);
}

TEST (EditorLayout, KeepsEveryControlAtItsBoundsWhenTheWindowIsResized)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    editor->showPage (1);

    // One size larger and one smaller than 800 × 400. Since nothing moves, the layout uses fixed
    // positions and does not scale with the window.
    for (auto size : {juce::Point<int> (1000, 500), juce::Point<int> (400, 200)})
    {
        editor->setSize (size.x, size.y);
        expectLayout (*editor);
        EXPECT_EQ (EditorTestAccess::pageNav (*editor).getBounds(), pageButtonAdvanced);
    }
}

TEST (EditorPages, ShowPageSwitchesGroupsSkinAndPageButton)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    expectPageShown (*editor, true);

    // Any page other than 0 is the advanced page; showing the page already shown runs again.
    for (int page : {1, 0, 0, 7, -1, 0})
    {
        editor->showPage (page);
        EXPECT_EQ (EditorTestAccess::currentPage (*editor), page);
        expectPageShown (*editor, page == 0);
    }
}

TEST (EditorPages, OpensOnThePageThatPageNumHolds)
{
    for (int page : {0, 1})
    {
        SelvaneAudioProcessor processor;
        setValue (processor, "pageNum", (float)page);
        auto editor = openEditor (processor);

        EXPECT_EQ (EditorTestAccess::currentPage (*editor), page);
        expectPageShown (*editor, page == 0);
        EXPECT_EQ (value (processor, "pageNum"), (float)page) << "opening the editor sets no parameter";
    }
}

TEST (EditorPages, PageButtonClickTogglesPageNumInOneGestureAndShowsThePageDuringTheClick)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);
    editortest::HeadlessWindow window (*editor);
    // Given the editor as well, the recorder also notes which page was shown at each gesture end.
    editortest::ParameterRecorder recorder (editortest::parameter (processor, "pageNum"), editor.get());

    EXPECT_EQ (EditorTestAccess::pageNav (*editor).getMouseCursor(),
               juce::MouseCursor (juce::MouseCursor::PointingHandCursor));

    window.click (pageButtonMain.getCentre().toFloat());
    // One click makes exactly one gesture, with one write of 1.
    EXPECT_EQ (recorder.events, (std::vector<juce::String>{"begin", "value 1", "end"}));
    EXPECT_EQ (recorder.pagesAtGestureEnd, std::vector<int>{1}) << "the page is shown inside the click";
    EXPECT_EQ (value (processor, "pageNum"), 1.0f);
    expectPageShown (*editor, false);

    // The button has moved to the advanced page's link; a click there goes back.
    window.click (pageButtonAdvanced.getCentre().toFloat());
    EXPECT_EQ (recorder.events, (std::vector<juce::String>{"begin", "value 1", "end", "begin", "value 0", "end"}));
    EXPECT_EQ (recorder.pagesAtGestureEnd, (std::vector<int>{1, 0}));
    expectPageShown (*editor, true);
}

TEST (EditorPages, HostChangesOfPageNumSwitchThePage)
{
    SelvaneAudioProcessor processor;
    auto editor = openEditor (processor);

    // On the message thread the page follows at once.
    setValue (processor, "pageNum", 1.0f);
    expectPageShown (*editor, false);

    // From a host thread it follows once the message thread has run.
    std::thread host ([&] { setValue (processor, "pageNum", 0.0f); });
    // Joining first makes sure the change is queued before messages are pumped.
    host.join();
    editortest::pumpMessages();
    expectPageShown (*editor, true);
}

TEST (EditorPages, ReopenedEditorShowsThePageAndValuesTheParametersHold)
{
    SelvaneAudioProcessor processor;
    {
        auto editor = openEditor (processor);
        editortest::HeadlessWindow window (*editor);
        window.click (pageButtonMain.getCentre().toFloat());
        setValue (processor, "roomSize", 80.0f);
    }

    auto editor = openEditor (processor);
    expectPageShown (*editor, false);
    EXPECT_FLOAT_EQ ((float)EditorTestAccess::slider (*editor, "roomSize").getValue(), 80.0f);
}

namespace
{
// A parameter state of its own, holding "decay" only: no "pageNum" and no other control's
// parameter.
struct BareProcessor : juce::AudioProcessor
{
    // The only parameter is "decay", ranging from 0.1 to 20 with a default of 2.5.
    juce::AudioProcessorValueTreeState state{*this, nullptr, "PARAMETERS", makeLayout()};

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{"decay", 1}, "Decay",
                                                                 juce::NormalisableRange<float> (0.1f, 20.0f), 2.5f));
        return layout;
    }

    const juce::String getName() const override { return "bare"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // There is no editor of its own; the struct serves only as a source of parameter state.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

TEST (EditorPages, WithoutAPageParameterThePageButtonStillSwitchesPages)
{
    SelvaneAudioProcessor processor;
    BareProcessor bare;
    // The editor takes the real processor but the bare state, so only decay finds a parameter to
    // attach to, and there is no pageNum to write.
    SelvaneAudioProcessorEditor editor (processor, bare.state);
    editortest::HeadlessWindow window (editor);

    expectPageShown (editor, true);
    window.click (pageButtonMain.getCentre().toFloat());
    expectPageShown (editor, false);
    window.click (pageButtonAdvanced.getCentre().toFloat());
    expectPageShown (editor, true);

    // The control whose parameter exists is bound; the others are plain sliders.
    editortest::setValue (processor, "mix", 20.0f);
    EXPECT_EQ (EditorTestAccess::slider (editor, "mix").getValue(), 0.0) << "unbound: keeps its set-up range";
    // setValueNotifyingHost takes a normalised value, hence the convertTo0to1 of 7.
    bare.state.getParameter ("decay")->setValueNotifyingHost (bare.state.getParameter ("decay")->convertTo0to1 (7.0f));
    EXPECT_FLOAT_EQ ((float)EditorTestAccess::slider (editor, "decay").getValue(), 7.0f);

    // A typed value still moves an unbound slider, and the caption comes back.
    window.click (EditorTestAccess::label (editor, "mix").getBounds().getCentre().toFloat());
    window.pressKey (juce::KeyPress (juce::KeyPress::backspaceKey));
    window.type ("40");
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    editortest::pumpMessages();
    EXPECT_EQ (EditorTestAccess::slider (editor, "mix").getValue(), 40.0);
    EXPECT_EQ (EditorTestAccess::label (editor, "mix").getText(), "MIX");
}
