// PELMLookAndFeel: title bars and their buttons, the corner resizer, tooltips and tabs.
#include "mixer/ColourIds.h"
#include "look/FlatShapes.h"
#include "look/PELMLookAndFeel.h"

namespace
{
// The main window's title; every other window gets the popup title bar colour.
constexpr const char* mainWindowTitle = "Olbin Firewire IO";
constexpr float tooltipFontHeight = 14.0f;
constexpr float tooltipMaxWidth = 1000.0f;
} // namespace

void PELMLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                 int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                 bool drawTitleTextOnLeft)
{
    // The main window is recognised by its exact name, so a changed title also needs a change to
    // mainWindowTitle or the bar takes the popup colour.
    const auto fill = window.findColour(window.getName() == mainWindowTitle ? ::ColourIds::TitleBar
                                                                              : ::ColourIds::PopupTitleBar);
    g.setColour(fill);
    g.fillRect(0, 0, w, h);

    const juce::Font font(static_cast<float>(h) * 0.65f, juce::Font::bold);
    g.setFont(font);
    int textW = font.getStringWidth(window.getName());
    int iconW = 0;
    int iconH = 0;
    // The height test also prevents a division by zero. The icon is scaled to the font's height,
    // plus 4 pixels of gap: a 32 by 16 icon at height 20 gives 32 x 20 / 16 + 4 = 44.
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = static_cast<int>(font.getHeight());
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }
    // From here textW includes the icon. The cap at titleSpaceW ensures that the pull to the left
    // below cannot pass titleSpaceX.
    textW = juce::jmin(titleSpaceW, textW + iconW);
    // Centring is over the whole bar, so the title may overrun its space and is then pulled back.
    // With w = 400, a space from 6 to 306 and textW = 250, it would run from 75 to 325 and is
    // moved to 56.
    int textX = drawTitleTextOnLeft ? titleSpaceX : juce::jmax(titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (icon != nullptr && iconW > 0)
    {
        g.setOpacity(window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred, false);
        textX += iconW;
        textW -= iconW;
    }
    // Setting the colour also replaces the icon's opacity, so the title of an inactive window is
    // not faded.
    g.setColour(fill.contrasting(1.0f));
    g.drawText(window.getName(), textX, 0, textW, h, juce::Justification::centredLeft, true);
}

// Places the buttons from the outer edge inwards; a null button leaves no gap. In a bar at x = 0,
// 400 wide and 24 high, buttonW is 18: on the right, close is at 378, maximise at 356 and minimise
// at 338; on the left, they start at 4, 22 and 40.
void PELMLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                                    int titleBarH, juce::Button* minimiseButton,
                                                    juce::Button* maximiseButton, juce::Button* closeButton,
                                                    bool positionTitleBarButtonsOnLeft)
{
    const int buttonW = titleBarH - titleBarH / 4;
    int x = positionTitleBarButtonsOnLeft ? titleBarX + 4 : titleBarX + titleBarW - buttonW - buttonW / 4;
    if (closeButton != nullptr)
    {
        closeButton->setBounds(x, titleBarY, buttonW, titleBarH);
        x += positionTitleBarButtonsOnLeft ? buttonW : -(buttonW + buttonW / 4);
    }
    // Swaps only the local pointers, so that on the left minimise follows close and maximise comes
    // last.
    if (positionTitleBarButtonsOnLeft)
        std::swap(minimiseButton, maximiseButton);
    if (maximiseButton != nullptr)
    {
        maximiseButton->setBounds(x, titleBarY, buttonW, titleBarH);
        x += positionTitleBarButtonsOnLeft ? buttonW : -buttonW;
    }
    if (minimiseButton != nullptr)
        minimiseButton->setBounds(x, titleBarY, buttonW, titleBarH);
}

void PELMLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool, bool)
{
    const auto fw = static_cast<float>(w);
    const auto fh = static_cast<float>(h);
    const float t = juce::jmin(fw, fh) * 0.075f;
    // Four passes, with i at about 0, 0.3, 0.6 and 0.9, each drawing a light and a dark line side
    // by side across the corner. In a 10 by 10 area the second light line runs from (3, 11) to
    // (11, 3), one pixel past the edges.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
    {
        g.setColour(juce::Colours::lightgrey);
        g.drawLine(fw * i, fh + 1.0f, fw + 1.0f, fh * i, t);
        g.setColour(juce::Colours::darkgrey);
        g.drawLine(fw * i + t, fh + 1.0f, fw + 1.0f, fh * i + t, t);
    }
}

// Both getTooltipBounds and drawTooltip use this layout, so the text breaks into the same lines
// when measured and when drawn.
juce::TextLayout PELMLookAndFeel::layoutTooltip(const juce::String& text, juce::Colour colour)
{
    juce::AttributedString tip;
    tip.setJustification(juce::Justification::centred);
    tip.append(text, juce::Font(tooltipFontHeight, juce::Font::bold), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(tip, tooltipMaxWidth);
    return layout;
}

juce::Rectangle<int> PELMLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea)
{
    // The colour does not affect the size, so any would do here.
    const auto layout = layoutTooltip(tipText, juce::Colours::black);
    const int w = static_cast<int>(layout.getWidth() + 14.0f);
    const int h = static_cast<int>(layout.getHeight() + 6.0f);
    // Beside the mouse, on the side with more room, as the base class places it.
    return juce::Rectangle<int>(screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin(parentArea);
}

void PELMLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll(findColour(juce::TooltipWindow::backgroundColourId));
    layoutTooltip(text, findColour(juce::TooltipWindow::textColourId))
        .draw(g, juce::Rectangle<float>(static_cast<float>(width), static_cast<float>(height)));
}

// A negative overlap sets neighbouring tabs 6 pixels further apart than an overlap of zero would.
int PELMLookAndFeel::getTabButtonOverlap(int)
{
    return -6;
}

// For other orientations the path stays empty, so fillTabButtonShape paints nothing. At the top,
// an 80 by 30 button gets a 74 by 21 shape, leaving space at its right and below.
void PELMLookAndFeel::createTabButtonShape(juce::TabBarButton& button, juce::Path& path, bool, bool)
{
    if (button.getTabbedButtonBar().getOrientation() != juce::TabbedButtonBar::TabsAtTop)
        return;
    path.addRoundedRectangle(0.0f, 0.0f, static_cast<float>(button.getWidth() - 6),
                             static_cast<float>(button.getHeight() - 9), 3.0f);
}

void PELMLookAndFeel::fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                         bool isMouseOver, bool isMouseDown)
{
    const bool enabled = button.isEnabled();
    const auto c = FlatShapes::shadeButtonColour(button.findColour(::ColourIds::DeviceTabButton), enabled, isMouseOver,
                                                 isMouseDown)
                       .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    // Only the fill is brightened for the front tab; the outline is derived from c for every tab.
    g.setColour(button.isFrontTab() ? c.brighter(0.4f) : c);
    g.fillPath(path);
    g.setColour(c.darker(enabled ? 1.0f : 0.25f));
    g.strokePath(path, juce::PathStrokeType(2.0f));
}

void PELMLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                        bool isMouseDown)
{
    const auto area = button.getTextArea().toFloat();
    const juce::Font font(15.0f, button.hasKeyboardFocus(false) ? juce::Font::bold : juce::Font::plain);

    juce::GlyphArrangement glyphs;
    // The text stays on one line and may be squeezed to 70% of its width before it is cut short.
    // These offsets add to the translation below: 1 + 3 across and 4 - 4 down, so the text's box
    // starts 4 pixels right of the area's corner and level with its top.
    glyphs.addFittedText(font, button.getButtonText().trim(), 1.0f, 4.0f, area.getWidth() - 6.0f,
                         area.getHeight() - 2.0f, juce::Justification::centred, 1, 0.7f);

    // Contrasting with the tab's background keeps the text readable on light and dark tabs; full
    // strength is kept for hovering and pressing.
    auto colour = button.getTabBackgroundColour().contrasting(1.0f);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.3f);
    else if (!(isMouseOver || isMouseDown))
        colour = colour.withMultipliedAlpha(0.8f);
    g.setColour(colour);
    glyphs.draw(g, juce::AffineTransform::translation(area.getX() + 3.0f, area.getY() - 4.0f));
}

// Deliberately empty, which keeps the base class from painting its own shading and line behind the
// front tab.
void PELMLookAndFeel::drawTabAreaBehindFrontButton(juce::TabbedButtonBar&, juce::Graphics&, int, int) {}
