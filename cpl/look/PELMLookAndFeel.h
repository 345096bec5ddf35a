// The control panel's one look-and-feel: its colour schemes, fonts and flat drawing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Installed as JUCE's default at start-up, after the built-in defaults exist, so that every
    window draws with it. The colours live in the look-and-feel's colour table under ColourIds
    and the JUCE identifiers they are copied onto. Created on first use and never re-created;
    JUCE deletes it after shutdown. Message thread only.

    The colour schemes are in ColourSchemes.cpp; the drawing operations in DrawButtons.cpp,
    DrawSliders.cpp, DrawBars.cpp and DrawWindows.cpp. */
class PELMLookAndFeel : public juce::LookAndFeel_V2, public juce::DeletedAtShutdown
{
public:
    PELMLookAndFeel();
    ~PELMLookAndFeel() override;

    /** Computes every colour anew from the defaults (construction and the F5 refresh): the
        blended scheme when "UseBlendedColours" is true, else the generated one when
        "UseGeneratedColourShades" is true, else the explicit one; then copies them onto JUCE's
        identifiers. */
    void loadColours();

    /** Writes the current colours to the event log as "VALUE" lines of the defaults file
        format, after a heading line: 32 lines. */
    void dumpColours();

    /** The dump's line for one colour: <VALUE name="KEY" val="RRGGBB"/>. */
    static juce::String dumpLine(const juce::String& key, juce::Colour colour);

    /** The working colour and mode the last generated or blended scheme left. */
    juce::Colour getBaseColour() const noexcept { return baseColour; }
    bool usesGreyShades() const noexcept { return greyShades; }

    // ^juce::LookAndFeel_V2
    void drawScrollbarButton(juce::Graphics&, juce::ScrollBar&, int width, int height, int buttonDirection,
                             bool isScrollbarVertical, bool isMouseOverButton, bool isButtonDown) override;
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    juce::ImageEffectFilter* getScrollbarEffect() override;
    /** Every text is drawn in DejaVu Sans, in the size and style the caller asked for. */
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool isMouseOverButton, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOverButton, bool isButtonDown) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    /** The size of the tip's layout plus 14 x 6, placed beside the mouse as JUCE places it. */
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawCornerResizer(juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                       int titleBarH, juce::Button* minimiseButton, juce::Button* maximiseButton,
                                       juce::Button* closeButton, bool positionTitleBarButtonsOnLeft) override;
    int getTabButtonOverlap(int tabDepth) override;
    void drawTabButtonText(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int w, int h) override;
    void createTabButtonShape(juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton&, juce::Graphics&, const juce::Path&, bool isMouseOver,
                            bool isMouseDown) override;

    /** The tooltip text as it is drawn: centred, bold 14, balanced lines at most 1000 wide. */
    static juce::TextLayout layoutTooltip(const juce::String& text, juce::Colour colour);

    JUCE_DECLARE_SINGLETON(PELMLookAndFeel, true)

private:
    void applyExplicitScheme();
    void applyBlendedScheme();
    void applyGeneratedScheme();
    void shiftBaseColour(int n);
    void copyOntoJuceColours();
    juce::Colour readColour(const juce::String& key) const;

    bool greyShades = true;
    juce::Colour baseColour;
};
