// The look-and-feel's drawing, into a juce::Image: what a user sees of each operation.
#include "LookDefaults.h"

#include "mixer/ColourIds.h"
#include "look/PELMLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using look_test::LookDefaults;

// Calls the look-and-feel's drawing methods directly on small images and reads single pixels back,
// so no window has to appear. The Drawing fixture owns the settings and the look, installs the
// look as JUCE's default for the length of a test, and offers helpers that make an image, compare
// colours and find a drawn row. RotaryDrawing adds a probe for the arc of a rotary slider. Most
// tests draw on a transparent image, where a pixel's alpha shows whether it was painted; the
// button test draws on white and works back to the opacity. Tab shapes and tooltip sizes are
// checked as plain geometry.
class Drawing : public testing::Test
{
protected:
    // Components find the scheme's colours through the default look-and-feel, as in the program.
    Drawing() { juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel); }
    // The default pointer is cleared before the members are destroyed, so JUCE isn't left pointing
    // at a look that no longer exists.
    ~Drawing() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // The default background is fully transparent, so an alpha above 0 means that something was
    // drawn there.
    static juce::Image blank(int w, int h, juce::Colour background = juce::Colours::transparentBlack)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics(image).fillAll(background);
        return image;
    }

    // Compares the alpha as well, so a transparent and an opaque pixel of the same colour count as
    // different.
    static bool same(juce::Colour a, juce::Colour b, int tolerance = 2)
    {
        return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance
            && std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
    }

    // The topmost row inside (x0..x1, y0..y1) holding a pixel unlike reference.
    static int firstRowUnlike(const juce::Image& image, juce::Colour reference, int x0, int x1, int y0, int y1)
    {
        // Rows are scanned from the top, so the first hit gives the upper edge. The wide tolerance
        // of 40 per channel passes over faint smoothed edges, and -1 means that nothing stood out.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (!same(image.getPixelAt(x, y), reference, 40))
                    return y;
        return -1;
    }

    // Draws a box of 24 by 24 at x = 5. The button's name selects the style of the box, and y and
    // the image height let a test move the box without cutting it off.
    juce::Image tickBox(const juce::String& name, bool ticked, float y = 5.0f, int height = 40)
    {
        juce::ToggleButton button(name);
        button.setName(name);
        auto image = blank(40, height);
        juce::Graphics g(image);
        // The last three flags mean enabled, not highlighted and not pressed, so only the ticked
        // state varies between the images.
        lookAndFeel.drawTickBox(g, button, 5.0f, y, 24.0f, 24.0f, ticked, true, false, false);
        return image;
    }

    LookDefaults defaults;
    PELMLookAndFeel lookAndFeel;
};

TEST_F(Drawing, MuteAndSoloBoxesFillWithTheirColoursWhenOn)
{
    // The box spans x 4..26 and y 6..28; (7, 10) lies inside it, clear of the centred letter.
    EXPECT_EQ(tickBox("~M", true).getPixelAt(7, 10).getARGB(), 0xFF3CB371u);
    EXPECT_EQ(tickBox("~S", true).getPixelAt(7, 10).getARGB(), 0xFF4682B4u);
    const auto shaded = tickBox("~M", false).getPixelAt(7, 10);
    // A name that starts with "~" but is neither "~M" nor "~S" has no colour of its own, so
    // ticking it leaves the fill as it is when off.
    EXPECT_EQ(tickBox("~X", true).getPixelAt(7, 10).getARGB(), shaded.getARGB()); // fills like one that is off
    EXPECT_NE(shaded.getARGB(), 0xFF3CB371u);
}

TEST_F(Drawing, MuteLetterSitsOnePixelLowerWhenOff)
{
    const auto on = tickBox("~M", true);
    const auto off = tickBox("~M", false);
    // The search area lies within the box and clear of its outline, and the reference is the box's
    // own fill, so the first differing row is the top of the letter.
    const int onTop = firstRowUnlike(on, on.getPixelAt(7, 10), 8, 22, 9, 25);
    const int offTop = firstRowUnlike(off, off.getPixelAt(7, 10), 8, 22, 9, 25);
    // Stops if no letter was found; the comparison below means nothing with -1.
    ASSERT_GE(onTop, 0);
    EXPECT_EQ(offTop, onTop + 1);
}

TEST_F(Drawing, OrdinaryTickCrossStaysInItsBox)
{
    // 0 tests the upper edge of the image, 10.5 a position between pixels, and 33 a box low in the
    // image, for which the image is 70 pixels high.
    for (const float y : {0.0f, 10.5f, 33.0f})
    {
        SCOPED_TRACE(y);
        const auto image = tickBox("Online", true, y, 70);
        // Box (x - 1, y + 1, w - 2, h - 2) with its 2-pixel outline.
        const int top = static_cast<int>(std::floor(y)) + 0;
        // One extra row allows for smoothing. For y = 10.5 the painted rows must lie within 10 and
        // 36.
        const int bottom = static_cast<int>(std::ceil(y + 24.0f)) + 1;
        for (int py = 0; py < image.getHeight(); ++py)
            for (int px = 0; px < image.getWidth(); ++px)
                if (image.getPixelAt(px, py).getAlpha() > 0)
                {
                    EXPECT_GE(py, top) << px;
                    EXPECT_LE(py, bottom) << px;
                    EXPECT_GE(px, 3);
                    EXPECT_LE(px, 28);
                }
        // The cross lines meet at (x + w / 2, y + 14), in the outline's dark colour.
        const auto middle = image.getPixelAt(17, static_cast<int>(y + 14.0f));
        // The second pixel lies in the box's plain fill, so the middle being darker shows that the
        // cross was drawn there.
        EXPECT_LT(middle.getBrightness(), image.getPixelAt(7, static_cast<int>(y) + 16).getBrightness());
    }
    // Unticked: no cross.
    const auto empty = tickBox("Online", false);
    // Both pixels are in the same row of the fill; without a cross they must be identical.
    EXPECT_EQ(empty.getPixelAt(17, 21).getARGB(), empty.getPixelAt(7, 21).getARGB());
}

class RotaryDrawing : public Drawing
{
protected:
    // Whether the arc covers the point at the given angle (clockwise from twelve o'clock) in the
    // middle of the ring between 0.7 R and R.
    bool arcAt(float position, float angle)
    {
        juce::Slider slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        // The angles come from JUCE's slider defaults, so the positions used in the test below
        // depend on that range.
        const auto rotary = slider.getRotaryParameters();
        auto image = blank(100, 100);
        juce::Graphics g(image);
        lookAndFeel.drawRotarySlider(g, 0, 0, 100, 100, position, rotary.startAngleRadians, rotary.endAngleRadians,
                                     slider);
        // The middle of the ring from 33.6 to 48 is 40.8, rounded to 41.
        const float r = 41.0f; // R = 48
        // Angles start at twelve o'clock, so x uses the sine and y the cosine, subtracted because
        // y grows downwards. At 0.08 pi the point is about (60, 10).
        const auto pixel = image.getPixelAt(static_cast<int>(50.0f + r * std::sin(angle)),
                                            static_cast<int>(50.0f - r * std::cos(angle)));
        // Half opacity as the limit keeps a lightly touched edge pixel from counting as covered.
        return pixel.getAlpha() > 128;
    }
};

TEST_F(RotaryDrawing, ArcGrowsFromTwelveOClockTowardsThePointer)
{
    // JUCE's default range: 0.5 points to twelve o'clock; 0.4 to 0.16 pi left of it.
    EXPECT_FALSE(arcAt(0.5f, -0.08f * juce::MathConstants<float>::pi));
    EXPECT_FALSE(arcAt(0.5f, 0.08f * juce::MathConstants<float>::pi));
    // The probe at 0.08 pi is half way to the pointer at 0.16 pi, well inside the arc. The
    // mirrored point must stay empty, which shows that the arc starts at the top and not at the
    // lower end of the range.
    EXPECT_TRUE(arcAt(0.4f, -0.08f * juce::MathConstants<float>::pi));
    EXPECT_FALSE(arcAt(0.4f, 0.08f * juce::MathConstants<float>::pi));
    EXPECT_TRUE(arcAt(0.6f, 0.08f * juce::MathConstants<float>::pi));
    EXPECT_FALSE(arcAt(0.6f, -0.08f * juce::MathConstants<float>::pi));
}

TEST_F(Drawing, VerticalFaderMarkSitsAtAQuarterOfItsHeight)
{
    juce::Slider slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    slider.setSize(30, 200);
    // The slider's own background is made transparent so that it can't be mistaken for the mark in
    // column 4.
    slider.setColour(juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
    // Two distant positions must give the same result: the mark belongs to the scale and doesn't
    // follow the slider's value.
    for (const float position : {20.0f, 150.0f})
    {
        auto image = blank(30, 200);
        juce::Graphics g(image);
        lookAndFeel.drawLinearSlider(g, 0, 0, 30, 200, position, 0.0f, 200.0f, juce::Slider::LinearVertical, slider);
        int markRows = 0;
        int markSum = 0;
        for (int y = 0; y < 200; ++y)
            if (image.getPixelAt(4, y).getAlpha() > 0)
            {
                ++markRows;
                markSum += y;
            }
        ASSERT_GT(markRows, 0) << position;
        // The average of the painted rows is the middle of the mark, which lies just below 200 / 4
        // = 50.
        EXPECT_NEAR(static_cast<double>(markSum) / markRows, 51.5, 1.0) << position;
        // Row 40 must be empty, so the column holds a separate mark and not a line running down
        // the fader.
        EXPECT_EQ(image.getPixelAt(4, 40).getAlpha(), 0) << position;
    }
}

TEST_F(Drawing, DisabledButtonIsFaintWithAThinnerOutline)
{
    // A black button colour on white: each layer's opacity is read from how far it darkens.
    juce::TextButton button("Scan now");
    button.setSize(30, 100);
    button.setEnabled(false);
    // The colour comes from the button's own TextButton id. The red passed to the draw call must
    // be ignored: red over white leaves the red channel at 1, so using it would make the measured
    // opacity 0.
    button.setColour(::ColourIds::TextButton, juce::Colours::black);
    auto image = blank(30, 100, juce::Colours::white);
    {
        juce::Graphics g(image);
        lookAndFeel.drawButtonBackground(g, button, juce::Colours::red, false, false);
    }
    // Taken well away from the outline and the rounded corners. With an opacity of 1/8, black over
    // white leaves 0.875.
    const float fill = image.getPixelAt(10, 50).getFloatRed();
    const float column1 = image.getPixelAt(1, 50).getFloatRed();
    // Each of the three disabled steps halves the opacity: 1/8 of black over white.
    const float alpha = 1.0f - fill;
    EXPECT_NEAR(alpha, 0.125f, 0.01f);
    // The outline covers x 0..t; column 1 holds the part beyond 1, over the fill.
    const float coverage = (1.0f - column1 / fill) / alpha;
    EXPECT_NEAR(1.0f + coverage, 1.4f, 0.1f);
}

TEST_F(Drawing, TitleBarsTakeTheMainOrThePopupColour)
{
    // Two made-up colours, so the result can't match by way of the scheme's own values.
    lookAndFeel.setColour(::ColourIds::TitleBar, juce::Colour(0xFF102030));
    lookAndFeel.setColour(::ColourIds::PopupTitleBar, juce::Colour(0xFFA0B0C0));
    struct Case
    {
        const char* title;
        juce::uint32 colour;
    };
    // The main colour goes only to the exact main title. The third case adds one trailing blank
    // and gets the popup colour, so the comparison must neither trim nor test just the beginning.
    for (const auto& [title, colour] : {Case{"Olbin Firewire IO", 0xFF102030}, Case{"Event Log", 0xFFA0B0C0},
                                        Case{"Olbin Firewire IO ", 0xFFA0B0C0}})
    {
        juce::DocumentWindow window(title, juce::Colours::white, 0, false);
        // Set on the window for the call and taken off again at the end of the round, since JUCE
        // doesn't own a look passed this way.
        window.setLookAndFeel(&lookAndFeel);
        auto image = blank(300, 24);
        {
            juce::Graphics g(image);
            lookAndFeel.drawDocumentWindowTitleBar(window, g, 300, 24, 0, 300, nullptr, false);
        }
        // Opposite corners have the same colour, so the bar is filled evenly from end to end.
        EXPECT_EQ(image.getPixelAt(2, 2).getARGB(), colour) << title;
        EXPECT_EQ(image.getPixelAt(297, 21).getARGB(), colour) << title;
        // The title in the contrasting colour, centred.
        bool text = false;
        // Looks only at the middle third of the bar, so a title drawn at the left edge would not
        // be found. The search ends at the first pixel that differs.
        for (int x = 100; x < 200 && !text; ++x)
            for (int y = 4; y < 20 && !text; ++y)
                text = image.getPixelAt(x, y).getARGB() != colour;
        EXPECT_TRUE(text) << title;
        window.setLookAndFeel(nullptr);
    }
}

TEST_F(Drawing, TabsOverlapByMinusSixAndAreRoundedBoxes)
{
    // A negative overlap sets neighbouring tabs 6 pixels apart. The shape leaves the same 6 out of
    // the width, 80 - 6 = 74, and 9 out of the height, 35 - 9 = 26.
    EXPECT_EQ(lookAndFeel.getTabButtonOverlap(35), -6);
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtTop);
    bar.addTab("Bus", juce::Colours::grey, -1);
    auto* button = bar.getTabButton(0);
    button->setSize(80, 35);
    juce::Path shape;
    lookAndFeel.createTabButtonShape(*button, shape, false, false);
    EXPECT_EQ(shape.getBounds(), juce::Rectangle<float>(0.0f, 0.0f, 74.0f, 26.0f));

    // Tabs at the side get no shape at all: the path passed in stays empty.
    juce::TabbedButtonBar side(juce::TabbedButtonBar::TabsAtLeft);
    side.addTab("Bus", juce::Colours::grey, -1);
    juce::Path none;
    lookAndFeel.createTabButtonShape(*side.getTabButton(0), none, false, false);
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(Drawing, TooltipIsItsLayoutPlusMargins)
{
    const juce::String tip = "Examines the 1394 OHCI controllers in your system and shows driver compatibility "
                             "information.";
    // The same layout function serves for measuring here and for the expected size, so the test
    // holds whichever font the platform supplies.
    const auto layout = PELMLookAndFeel::layoutTooltip(tip, juce::Colours::black);
    const juce::Rectangle<int> screen(0, 0, 1280, 1024);
    const auto bounds = lookAndFeel.getTooltipBounds(tip, {100, 100}, screen);
    // 14 pixels are added to the width and 6 to the height before the fraction is cut off, so the
    // cast must enclose the whole sum.
    EXPECT_EQ(bounds.getWidth(), static_cast<int>(layout.getWidth() + 14.0f));
    EXPECT_EQ(bounds.getHeight(), static_cast<int>(layout.getHeight() + 6.0f));
    EXPECT_EQ(bounds.getPosition(), juce::Point<int>(124, 106)); // right of and below the mouse
    // Near the lower right corner the tip moves above the mouse, its lower edge 6 pixels higher,
    // so that it stays on the screen.
    EXPECT_EQ(lookAndFeel.getTooltipBounds(tip, {1200, 1000}, screen).getBottom(), 1000 - 6);

    // One line up to 1000 pixels: this tip, in bold 14, fits.
    EXPECT_EQ(layout.getNumLines(), 1);
    EXPECT_NEAR(layout.getHeight(), juce::Font(14.0f, juce::Font::bold).getHeight(), 1.0f);
    juce::String longTip;
    // 60 words of 13 letters and a blank make 840 characters, too many for one line of 1000 pixels
    // in this font.
    for (int i = 0; i < 60; ++i)
        longTip << "compatibility ";
    const auto wrapped = PELMLookAndFeel::layoutTooltip(longTip, juce::Colours::black);
    EXPECT_GT(wrapped.getNumLines(), 1);
    EXPECT_LE(wrapped.getWidth(), 1000.0f);
}

TEST_F(Drawing, TooltipFillsItsBackgroundWithoutAnOutline)
{
    lookAndFeel.setColour(juce::TooltipWindow::backgroundColourId, juce::Colour(0xFFCECECE));
    // Red would show in the corner pixels if an outline were drawn, so the colour must be set even
    // though it isn't expected to appear.
    lookAndFeel.setColour(juce::TooltipWindow::outlineColourId, juce::Colours::red);
    auto image = blank(120, 24);
    {
        juce::Graphics g(image);
        lookAndFeel.drawTooltip(g, "Tip", 120, 24);
    }
    EXPECT_EQ(image.getPixelAt(0, 0).getARGB(), 0xFFCECECEu);
    EXPECT_EQ(image.getPixelAt(119, 23).getARGB(), 0xFFCECECEu);
}
} // namespace
